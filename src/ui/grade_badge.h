// The colours of the letter grades, taken from the look's good, warning and
// bad roles with two blends between them, and the grade badge the
// performance pages draw. The colour functions are pure; only the badge
// draws.
#pragma once

#include <imgui.h>

#include "score/period_scores.h"
#include "ui/theme.h"

namespace qm {

// Each of red, green and blue mixed as round((b - a) t + a), clamped to
// 0..255; fully opaque.
ImU32 blend_colour(ImU32 a, ImU32 b, double t);

// A good; B good blended 0.45 toward warning; C warning; D warning blended
// 0.55 toward bad; F bad.
ImU32 grade_colour(const ThemePalette& palette, LetterGrade grade);

// The colour of the grade that the form's points per trade, (form - 50) /
// 25, would earn: a form and the points of the same trades agree.
ImU32 grade_colour_for_form(const ThemePalette& palette, double form);

// The badge's side and corner radius, and the letter's size, in points.
inline constexpr float GRADE_BADGE_SIZE = 54;
inline constexpr float GRADE_BADGE_ROUNDING = 10;
inline constexpr float GRADE_BADGE_LETTER_SIZE = 29.7f;

// A 54 x 54 rounded square in the grade's colour with the letter centred
// in white semibold; one item (logged as "grade {letter}"), so that the
// caller can ask whether it is hovered.
void draw_grade_badge(const ThemePalette& palette, LetterGrade grade);

}  // namespace qm
