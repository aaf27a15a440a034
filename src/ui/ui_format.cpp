/*
 * Turns amounts, dates and timestamps into short screen texts and draws two small text widgets.
 * The amount texts rest on one trimming routine, and both timestamp overloads end in the same
 * local-time format. Both widgets register their text with log_item after drawing.
 */
#include "ui/ui_format.h"

#include <fmt/format.h>
#include <time.h>

#include <cmath>

#include "gdrive/drive_types.h"
#include "text/text.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

std::string format_float_trimmed(double value) {
    // Two decimals are always written first, so the zero loop stops at the point: 100 becomes
    // "100.00", then "100.", then "100", and its own zeros survive.
    std::string text = fmt::format("{:.2f}", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string format_rupees_compact(double amount) {
    const char* sign = amount < 0 ? "-" : "";
    const double a = std::fabs(amount);
    // Since the unit is picked from the unrounded amount, 99,999 stays in thousands and reads "₹
    // 100 K", not "₹ 1 L".
    if (a >= 10'000'000) return fmt::format("₹ {}{} Cr", sign, format_float_trimmed(a / 1e7));
    if (a >= 100'000) return fmt::format("₹ {}{} L", sign, format_float_trimmed(a / 1e5));
    if (a >= 1'000) return fmt::format("₹ {}{} K", sign, format_float_trimmed(a / 1e3));
    return fmt::format("₹ {}{}", sign, format_float_trimmed(a));
}

std::optional<Date> parse_user_date(std::string_view text) {
    const std::string_view trimmed = trim(text);
    for (std::string_view format : {"%d-%m-%Y", "%d/%m/%Y", "%Y-%m-%d", "%d.%m.%Y"}) {
        // The first pattern that fits wins.
        if (auto date = parse_date(trimmed, format)) return *date;
    }
    return std::nullopt;
}

std::string format_timestamp_short(const DateTime& utc) {
    return format_date_time(utc_to_local(utc), "%d %b %Y, %H:%M");
}

std::string format_timestamp_short(const DriveFile& file) {
    return format_timestamp_short(file.created);
}

void draw_section_caption(const char* text) {
    ScopedFont font(FontFamily::Semibold, 12);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    log_item(text);
}

void draw_card_frame(const char* text, ImU32 text_colour, ImU32 fill_colour) {
    const float ppp = pixels_per_point();
    ScopedFont font(FontFamily::Proportional, 12);
    const ImVec2 extent = ImGui::CalcTextSize(text);
    const ImVec2 margin(8 * ppp, 2 * ppp);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(extent.x + 2 * margin.x, extent.y + 2 * margin.y);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), fill_colour, 10 * ppp);
    list->AddText(ImVec2(min.x + margin.x, min.y + margin.y), text_colour, text);
    // Draw-list calls do not move the layout cursor; this reserves the pill's area so the next
    // item does not land on it.
    ImGui::Dummy(size);
    log_item(text);
}

}  // namespace qm
