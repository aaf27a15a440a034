/*
 * Keeps one shared list of labelled rectangles, which drawing code appends to while the flag is on
 * and the taker empties; nothing here locks it, so drawing and taking belong on one thread.
 */
#include "ui/item_log.h"

#include <imgui.h>

#include <utility>

namespace qm {

namespace {
bool logging = false;
std::vector<LoggedItem> items;
}  // namespace

void log_item(std::string_view label) {
    if (!logging) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    log_item(label, min.x, min.y, max.x, max.y);
}

void log_item(std::string_view label, float min_x, float min_y, float max_x, float max_y) {
    if (!logging) return;
    items.push_back({std::string(label), min_x, min_y, max_x, max_y});
}

void set_item_logging(bool on) {
    logging = on;
    if (!on) items.clear();
}

std::vector<LoggedItem> take_logged_items() { return std::exchange(items, {}); }

void label_text(std::string_view text, ImFont* font) {
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (font != nullptr) ImGui::PopFont();
    // The rectangle is read from ImGui's last item, so nothing may be drawn between the text and
    // this call.
    log_item(text);
}

}  // namespace qm
