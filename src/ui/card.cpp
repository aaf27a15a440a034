/*
 * Draws the card, the text styles and link used on it, and the single-line field. A card's height
 * depends on its contents, so draw_card runs the body first and then paints fill and border into a
 * slot reserved beneath it. The text helpers set font and colour for one text and restore them
 * before returning; those that wrap follow the wrap position draw_card has set, when called from
 * its body.
 */
#include "ui/card.h"

#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "anim/anim.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// Example at one pixel per point: a card at y 100 with a margin of 18 whose contents end at 150
// gets its bottom at 168; with min_height 80 it is at 180. A width of 300 leaves the body 264.
void draw_card(const char* id, float opacity, const std::function<void(float)>& body,
               float min_height, float margin, float card_width, float margin_y, bool warning) {
    const float ppp = pixels_per_point();
    const float inset = margin * ppp;
    const float inset_y = (margin_y < 0 ? margin : margin_y) * ppp;
    const ThemePalette& palette = palette_for();
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    ImGui::PushID(id);
    // Fades what the body draws, and multiplies with the alpha in force, so a card within a card
    // fades with its parent. Colours given straight to the draw list ignore this alpha, which is
    // why fill and border go through fade_colour.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * opacity);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width =
        std::max(1.0f, card_width > 0 ? card_width * ppp : ImGui::GetContentRegionAvail().x);
    const float inner = std::max(1.0f, width - 2 * inset);
    {
        // Reserved before the body draws, so that the fill ends up behind the contents.
        DrawSlot slot(ImGui::GetWindowDrawList());
        ImGui::SetCursorScreenPos(ImVec2(min.x + inset, min.y + inset_y));
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
        // What fills the width left (scroll areas, wrapped text, widths
        // counted from the right) stops at the card's inner edge.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const float work_max = window->WorkRect.Max.x;
        const float content_max = window->ContentRegionRect.Max.x;
        const float inner_max = min.x + inset + inner;
        // The smaller limit is taken so that a nested card cannot reach past the edge its parent
        // set. Both limits belong to the window and are put back after the body; otherwise
        // everything drawn later would stop at this card's edge.
        window->WorkRect.Max.x = std::min(work_max, inner_max);
        window->ContentRegionRect.Max.x = std::min(content_max, inner_max);
        body(inner);
        window->WorkRect.Max.x = work_max;
        window->ContentRegionRect.Max.x = content_max;
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        const float bottom =
            std::max(ImGui::GetItemRectMax().y + inset_y, min.y + min_height * ppp);
        const ImVec2 max(min.x + width, bottom);
        const ImU32 fill = warning ? palette.warn_soft : palette.surface;
        const ImU32 edge = warning ? palette.warn : palette.border;
        slot.fill([&](ImDrawList* list) {
            list->AddRectFilled(min, max, fade_colour(fill, opacity), 10 * ppp);
            list->AddRect(min, max, fade_colour(edge, opacity), 10 * ppp, 0, 1 * ppp);
        });
        // The cursor goes back to the corner and one item claims the whole card, margins included.
        // Without it the next item would start right after the contents, inside the bottom margin.
        ImGui::SetCursorScreenPos(min);
        ImGui::Dummy(ImVec2(width, bottom - min.y));
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

bool text_link(std::string_view text) {
    const ImU32 accent = palette_for().accent;
    ImGui::PushStyleColor(ImGuiCol_Text, accent);
    // A link stays on one line, also inside wrapped text.
    ImGui::PushTextWrapPos(-1.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    log_item(text);
    if (ImGui::IsItemHovered()) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, accent,
                                            1 * pixels_per_point());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // True in the frame the mouse button goes down, not when it is released.
    return ImGui::IsItemClicked();
}

// The text is passed as an argument with its length: a view need not end in a zero, and a percent
// sign in it must not be read as a format.
void wrapped_text(std::string_view text) {
    // Wraps at the card's edge, or at the window's when no wrap is set.
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    log_item(text);
}

// Both tests of colour must agree, so that each push has its pop.
void styled_text(std::string_view text, FontFamily family, float size,
                 std::optional<ImU32> colour) {
    ScopedFont font(family, size);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    label_text(text);
    if (colour) ImGui::PopStyleColor();
}

void wrapped_styled_text(std::string_view text, FontFamily family, float size,
                         std::optional<ImU32> colour) {
    ScopedFont font(family, size);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    wrapped_text(text);
    if (colour) ImGui::PopStyleColor();
}

void muted_card_note(std::string_view text) {
    ScopedFont font(FontFamily::Proportional, 12);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    wrapped_text(text);
    ImGui::PopStyleColor();
}

namespace {

// The toolkit calls this when the edited text changes its length. Resizing may move the string's
// storage, so the toolkit must be handed the new address, or it would write to the old one.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

// With a limit the toolkit edits a fixed buffer, without one the string itself, which grows
// through resize_string. The "##" keeps the id from being shown as a label.
bool text_field(const char* id, std::string& value, const char* hint, float width, size_t max_bytes,
                ImGuiInputTextFlags flags) {
    ImGui::SetNextItemWidth(width * pixels_per_point());
    bool changed = false;
    const std::string label = std::string("##") + id;
    if (max_bytes > 0) {
        std::vector<char> buffer(max_bytes + 1, '\0');
        // A longer value is cut in the buffer only: with max_bytes 4, "abcdef" shows as "abcd",
        // and value keeps all six until the user edits the field.
        std::copy_n(value.begin(), std::min(value.size(), max_bytes), buffer.begin());
        changed =
            ImGui::InputTextWithHint(label.c_str(), hint, buffer.data(), buffer.size(), flags);
        if (changed) value = buffer.data();
    } else {
        // The size given includes the terminating zero, for which a string has room beyond its
        // capacity.
        changed = ImGui::InputTextWithHint(label.c_str(), hint, value.data(), value.capacity() + 1,
                                           flags | ImGuiInputTextFlags_CallbackResize,
                                           resize_string, &value);
    }
    log_item(id);
    return changed;
}

}  // namespace qm
