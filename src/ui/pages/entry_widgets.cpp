/*
 * Gives the entry pages a card that wraps whatever is drawn during its lifetime, along with text
 * boxes and labels. PageCard opens a group in its constructor; only its destructor knows the
 * height, and it then paints the background into a place reserved beforehand. Both kinds of box
 * edit the caller's string in place through string_input.
 */
#include "ui/pages/entry_widgets.h"

#include <imgui_internal.h>

#include <algorithm>

#include "anim/anim.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

struct PageCard::Slot {
    explicit Slot(ImDrawList* list) : slot(list) {}
    DrawSlot slot;
};

PageCard::PageCard(float margin, bool fade) {
    const float ppp = pixels_per_point();
    margin_ = margin * ppp;
    start_ = ImGui::GetCursorScreenPos();
    width_ = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    if (fade) {
        AnimContext context = ui_anim_context();
        alpha_ = staggered_block_progress(context);
    }
    // Reserved before any content, so that the background filled in later lies beneath it.
    slot_ = new Slot(ImGui::GetWindowDrawList());
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * alpha_);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + margin_, start_.y + margin_));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width_ - 2 * margin_);
    // Scroll areas and other widths counted from the space left stop at the
    // card's inner edge, not at the window's.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    work_max_ = window->WorkRect.Max.x;
    content_max_ = window->ContentRegionRect.Max.x;
    const float inner_max = start_.x + width_ - margin_;
    // The smaller value wins, so the card can narrow the window's limits but not widen them. The
    // old ones are kept for the destructor.
    window->WorkRect.Max.x = std::min(work_max_, inner_max);
    window->ContentRegionRect.Max.x = std::min(content_max_, inner_max);
}

// Undoes the constructor's pushes in reverse order, so whatever the content pushed must be popped
// by then, and the same window must be current.
PageCard::~PageCard() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    window->WorkRect.Max.x = work_max_;
    window->ContentRegionRect.Max.x = content_max_;
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // The group is the last item here, so its rectangle gives the height of the content.
    const float bottom = ImGui::GetItemRectMax().y + margin_;
    ImGui::PopStyleVar();
    const ThemePalette& palette = palette_for();
    const ImVec2 end(start_.x + width_, bottom);
    const float radius = 10 * pixels_per_point();
    const float alpha = alpha_;
    const ImVec2 start = start_;
    slot_->slot.fill([&](ImDrawList* list) {
        // Colours given straight to a draw list ignore the style's alpha, so the fade is applied
        // by hand.
        list->AddRectFilled(start, end, fade_colour(palette.surface, alpha), radius);
        list->AddRect(start, end, fade_colour(palette.border, alpha), radius, 0, 1);
    });
    delete slot_;
    // Goes back and claims the whole card as one item, margins included, so the next widget starts
    // below it.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, bottom - start_.y));
}

namespace {

struct StringBox {
    std::string* text;
};

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* box = static_cast<StringBox*>(data->UserData);
        box->text->resize(static_cast<size_t>(data->BufTextLen));
        // Resizing may move the string's storage, so the toolkit must be given the new address.
        data->Buf = box->text->data();
    }
    return 0;
}

bool string_input(const char* id, std::string& text, const char* hint) {
    StringBox box{&text};
    ImGui::PushID(id);
    // The inner label is the same for every box; the pushed id tells them apart. The size passed
    // counts the terminating zero, which capacity leaves out.
    const bool changed =
        ImGui::InputTextWithHint("##box", hint, text.data(), text.capacity() + 1,
                                 ImGuiInputTextFlags_CallbackResize, resize_string, &box);
    ImGui::PopID();
    log_item(id);
    return changed;
}

}  // namespace

bool text_box(const char* id, std::string& text, const char* hint, float width) {
    ImGui::SetNextItemWidth(width * pixels_per_point());
    return string_input(id, text, hint);
}

bool amount_box(const char* id, std::string& text, float width) {
    // The toolkit's boxes only align left: a left padding that leaves the
    // text's own width before the right padding puts it against the right.
    const float w = width * pixels_per_point();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float text_width = ImGui::CalcTextSize(text.c_str()).x;
    // With w 120, padding 8 and text 40 wide, the left padding is 71. Text too long for the box
    // falls back to the normal padding.
    const float left = std::max(padding.x, w - padding.x - text_width - 1);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(left, padding.y));
    ImGui::SetNextItemWidth(w);
    const bool changed = string_input(id, text, "");
    ImGui::PopStyleVar();
    return changed;
}

void vertical_space(float points) { vertical_gap(points); }

void coloured_label(std::string_view text, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label_text(text);
    ImGui::PopStyleColor();
}

void column_heading(const char* text, float size) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    {
        ScopedFont font(FontFamily::Semibold, size);
        label_text(text);
    }
    ImGui::PopStyleColor();
}

}  // namespace qm
