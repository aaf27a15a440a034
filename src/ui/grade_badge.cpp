/*
 * Derives grade colours from the palette and draws the badge that shows one. A grade picks a
 * palette role or a blend of two, a form value is first turned into a grade, and draw_grade_badge
 * paints the square and its letter over a reserved item.
 */
#include "ui/grade_badge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"

namespace qm {

namespace {

int channel(ImU32 colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// Rounds to the nearest whole: from 0 to 100 with t 0.45 gives 45. The clamp matters for t outside
// 0 to 1.
int mix(int a, int b, double t) {
    const double value = std::round(static_cast<double>(b - a) * t + static_cast<double>(a));
    return static_cast<int>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

ImU32 blend_colour(ImU32 a, ImU32 b, double t) {
    return IM_COL32(mix(channel(a, IM_COL32_R_SHIFT), channel(b, IM_COL32_R_SHIFT), t),
                    mix(channel(a, IM_COL32_G_SHIFT), channel(b, IM_COL32_G_SHIFT), t),
                    mix(channel(a, IM_COL32_B_SHIFT), channel(b, IM_COL32_B_SHIFT), t), 0xFF);
}

ImU32 grade_colour(const ThemePalette& palette, LetterGrade grade) {
    switch (grade) {
        case LetterGrade::A:
            return palette.good;
        case LetterGrade::B:
            return blend_colour(palette.good, palette.warn, 0.45);
        case LetterGrade::C:
            return palette.warn;
        case LetterGrade::D:
            return blend_colour(palette.warn, palette.bad, 0.55);
        case LetterGrade::F:
            return palette.bad;
    }
    return palette.warn;
}

ImU32 grade_colour_for_form(const ThemePalette& palette, double form) {
    // A form of 50 stands for 0 points per trade and 75 for 1.
    return grade_colour(palette, grade_for_points_per_trade((form - 50) / 25));
}

void draw_grade_badge(const ThemePalette& palette, LetterGrade grade) {
    const float ppp = pixels_per_point();
    const float side = GRADE_BADGE_SIZE * ppp;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + side, min.y + side);
    // Reserves the space as an item; the painting below goes straight to the draw list and adds
    // none, so the caller's hover test covers the whole square.
    ImGui::Dummy(ImVec2(side, side));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, max, grade_colour(palette, grade), GRADE_BADGE_ROUNDING * ppp);
    const std::string letter(grade_letter(grade));
    {
        ScopedFont font(FontFamily::Semibold, GRADE_BADGE_LETTER_SIZE);
        // Measured while the semibold font is active, or the centring would use another font's
        // width.
        const ImVec2 extent = ImGui::CalcTextSize(letter.c_str());
        list->AddText(ImVec2(std::round(min.x + (side - extent.x) / 2),
                             std::round(min.y + (side - extent.y) / 2)),
                      IM_COL32(0xFF, 0xFF, 0xFF, 0xFF), letter.c_str());
    }
    log_item(fmt::format("grade {}", letter));
}

}  // namespace qm
