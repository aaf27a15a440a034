/*
 * Runs Dear ImGui frames in memory for tests: input is written straight into the context's IO
 * fields, a frame is drawn, and its draw data and logged items stay available for questions. The
 * input setters only store state that the next frame() reads, so a test sets input first and draws
 * after. find() searches the items kept from the last frame, and the colour lookups match their
 * rectangles against the vertices of the last draw data.
 */
#include "support/ui_harness.h"

#include <imgui.h>

#include <algorithm>
#include <map>

#include "app_main.h"
#include "platform/gui/widget_memory.h"
#include "platform/repaint.h"
#include "ui/theme.h"

namespace qm::test {

// The context and text styles in force before are saved here and put back by the destructor, so
// nested harnesses must go in reverse order of their making.
HeadlessUi::HeadlessUi(const std::filesystem::path& font_folder)
    : previous_(ImGui::GetCurrentContext()), previous_styles_(text_styles()) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from reading or writing its settings and log files, so no window state
    // carries over between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 820);
    configure_ui(1.0f, font_folder);
    styles_ = text_styles();
    // Headless: the atlas is built but never uploaded.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    set_item_logging(true);
    // The queue reads now_ through this, so repaint times follow the injected clock and not real
    // time.
    repaint_ = std::make_shared<RepaintQueue>([this] { return now_; });
    widget_memory().set_repaint(RepaintHandle(repaint_));
}

HeadlessUi::~HeadlessUi() {
    set_item_logging(false);
    forget_widget_memory(context_);
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
    set_text_styles(previous_styles_);
}

void HeadlessUi::frame(const std::function<void()>& draw, double step) {
    ImGui::SetCurrentContext(context_);
    now_ += step;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui needs a positive DeltaTime, so a step of 0 is passed on as 0.0001 s while now_ stays
    // where it is.
    io.DeltaTime = static_cast<float>(step > 0 ? step : 1e-4);
    // Both logs are emptied first, so that what is taken after Render comes from this frame alone.
    take_logged_items();
    repaint_->take_due();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    items_ = take_logged_items();
    asked_repaint_ = repaint_->take_due();
}

void HeadlessUi::move_pointer(float x, float y) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = ImVec2(x, y);
}

void HeadlessUi::press_pointer(bool down) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MouseDown[0] = down;
}

void HeadlessUi::press_key(int key, bool down) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[key] = down;
}

void HeadlessUi::turn_wheel(float lines) {
    ImGui::SetCurrentContext(context_);
    // Added, not set: turns of 1 and 2 before one frame scroll by 3. ImGui clears the sum when the
    // frame ends.
    ImGui::GetIO().MouseWheel += lines;
}

void HeadlessUi::hold_ctrl(bool down) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = down;
}

void HeadlessUi::set_display_size(float width, float height) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().DisplaySize = ImVec2(width, height);
}

std::optional<unsigned> HeadlessUi::colour_of(std::string_view label) const {
    auto item = find(label);
    ImGui::SetCurrentContext(context_);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!item || data == nullptr) return std::nullopt;
    std::map<unsigned, int> counts;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.x >= item->min_x && v.pos.x <= item->max_x && v.pos.y >= item->min_y &&
                v.pos.y <= item->max_y) {
                ++counts[v.col];
            }
        }
    }
    if (counts.empty()) return std::nullopt;
    // On a tie the smallest colour value wins, since the map is ordered and max_element keeps the
    // first maximum.
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

bool HeadlessUi::drew_colour(unsigned colour, std::string_view within) const {
    std::optional<LoggedItem> item;
    if (!within.empty()) {
        item = find(within);
        // An unknown label gives false; it does not widen the search to the whole frame.
        if (!item) return false;
    }
    ImGui::SetCurrentContext(context_);
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return false;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            const bool inside = !item || (v.pos.x >= item->min_x && v.pos.x <= item->max_x &&
                                          v.pos.y >= item->min_y && v.pos.y <= item->max_y);
            if (inside && v.col == colour) return true;
        }
    }
    return false;
}

std::optional<LoggedItem> HeadlessUi::find(std::string_view label) const {
    for (const LoggedItem& item : items_) {
        if (item.label == label) return item;
    }
    return std::nullopt;
}

// Needs an earlier frame that drew the item. ImGui sees a press and a release as changes between
// frames, hence two. The pointer stays on the item afterwards.
bool HeadlessUi::click(std::string_view label, const std::function<void()>& draw) {
    auto item = find(label);
    if (!item) return false;
    move_pointer((item->min_x + item->max_x) / 2, (item->min_y + item->max_y) / 2);
    press_pointer(true);
    frame(draw);
    press_pointer(false);
    frame(draw);
    return true;
}

void draw_in_light_window(const char* name, const std::function<void()>& body) {
    sync_theme(THEME_LIGHT, nullptr);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}

}  // namespace qm::test
