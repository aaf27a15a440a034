#include "ui/cut_text.h"

#include <imgui.h>

#include <vector>

#include "ui/item_log.h"
#include "ui/style.h"

namespace qm {

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string with_mark(std::string_view start) {
    while (!start.empty() && (start.back() == ' ' || start.back() == '\t')) start.remove_suffix(1);
    std::string cut(start);
    cut += CUT_MARK;
    return cut;
}

constexpr float TOOLTIP_WRAP = 480;

}  // namespace

std::string cut_to_width(std::string_view text, float max_width,
                         const std::function<float(std::string_view)>& width_of) {
    if (width_of(text) <= max_width) return std::string(text);
    // The byte ends of the text's first 1, 2, ... characters.
    std::vector<size_t> ends;
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || !continuation_byte(text[i])) ends.push_back(i);
    }
    // The most characters that fit with the mark, found by halving: the
    // whole text does not fit, so the answer lies below ends.size().
    auto fits = [&](size_t count) {
        const size_t bytes = count == 0 ? 0 : ends[count - 1];
        return width_of(with_mark(text.substr(0, bytes))) <= max_width;
    };
    size_t low = 0, high = ends.size();  // fits(low) is assumed, high never fits
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return with_mark(text.substr(0, low == 0 ? 0 : ends[low - 1]));
}

void show_whole_text_tooltip(std::string_view text) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(TOOLTIP_WRAP * pixels_per_point());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    log_item(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool draw_cut_text(std::string_view text, float max_width, std::optional<ImU32> colour) {
    auto width_of = [](std::string_view part) {
        return ImGui::CalcTextSize(part.data(), part.data() + part.size()).x;
    };
    const bool cut = width_of(text) > max_width;
    const std::string shown = cut ? cut_to_width(text, max_width, width_of) : std::string();
    const std::string_view drawn = cut ? std::string_view(shown) : text;
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::TextUnformatted(drawn.data(), drawn.data() + drawn.size());
    if (colour) ImGui::PopStyleColor();
    log_item(drawn);
    if (cut && ImGui::IsItemHovered()) {
        // The tooltip keeps the text colour of the look, not the cell's.
        show_whole_text_tooltip(text);
    }
    return cut;
}

}  // namespace qm
