// The monthly rating drawn: the colour of a notch and of the action and
// outlook marks, the rating badge, the 21-notch scale with its sprung
// pointer, and the step chart of the rating since the first review. Only
// animation values are kept, in the per-widget memory.
//
// Contents:
//   1. colours and the logged chart text
//   2. the badge and the scale
//   3. the history chart: its pure layout, then the drawing
#pragma once

#include <imgui.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "anim/anim.h"
#include "rating/monthly_rating.h"
#include "ui/theme.h"

namespace qm {

// ---- 1. Colours and text --------------------------------------------------------

// Notches 0-9 from good towards good blended 0.7 to warning, 10-15 from
// warning towards warning blended 0.6 to bad, 16-20 bad.
ImU32 rating_colour(const ThemePalette& palette, unsigned notch);
// Assigned accent, Upgraded good, Downgraded bad, Affirmed muted.
ImU32 rating_action_colour(const ThemePalette& palette, RatingAction action);
// Positive good, Stable muted, Negative bad.
ImU32 rating_outlook_colour(const ThemePalette& palette, RatingOutlook outlook);

// Draws text in the current font on list with its top left at pos and logs
// it with its rectangle; returns its size.
ImVec2 draw_chart_text(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view text);

// The pop with overshoot of the badge and the pointer at progress a:
// 1 - (1 - a)^3 + (1 - a) sin(pi (1 - a)).
float elastic_pop(float a);

// ---- 2. Badge and scale ---------------------------------------------------------

// A 170 s x 128 s rounded badge in the notch's colour with its label and
// band in white, popping in about its centre; logged as "rating badge
// {label}". Hover text "{label}: {:+.1f} points a trade or better", or
// "C: the lowest rating".
void draw_rating_badge(const ThemePalette& palette, unsigned notch, float scale);

// The badge's hover text.
std::string rating_badge_hover_text(unsigned notch);
// A scale cell's hover text: "{label} · {band}: {:+.1f} points a trade or
// better", for C "C · Distressed: below -2.0 points a trade".
std::string rating_scale_hover_text(unsigned notch);

// The 58-point strip of the 21 notches over the available width, C at the
// left; each cell logged under its label, the boundary between BB+ and
// BBB- as "investment grade boundary".
void draw_rating_scale(const ThemePalette& palette, unsigned notch);

// ---- 3. History chart -------------------------------------------------------------

// The points of the history chart in a plot rectangle.
struct RatingHistoryLayout {
    std::vector<ImVec2> path;                       // the stepping path
    std::vector<size_t> review_vertex;              // each review's vertex on the path
    std::vector<ImVec2> review_points;              // each month-end review at its notch
    std::optional<ImVec2> provisional;              // the provisional review's point
    std::vector<std::pair<int, float>> year_lines;  // each 1 January inside: year, x
};

// Vertical: notch 0 at the top to 20 at the bottom; horizontal: days since
// the first review over the span to the last date shown (the provisional
// review's, else the last review's), at least 1. Needs a review.
RatingHistoryLayout rating_history_layout(std::span<const RatingReview> reviews,
                                          const std::optional<RatingReview>& provisional,
                                          const Rect& plot);

// "Rating since the first review", its note and a 260-point plot; the end
// dot is logged as "rating end dot", the year labels by their years.
// Draws nothing more than the heading without a month-end review.
void draw_rating_history_chart(const ThemePalette& palette, std::span<const RatingReview> reviews,
                               const std::optional<RatingReview>& provisional);

}  // namespace qm
