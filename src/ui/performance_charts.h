// The charts of the Trade score and Rating pages: the journey plot (dots
// of periods or reviews on axes cut into thirds, over a 3 x 3 field of
// graded zones, with a trend line and a "you are here" marker), its two
// charts, and the form history chart. Each is drawn every frame from what
// the page computed; only animation values live in the per-widget memory.
//
// Contents:
//   1. pure layout: the third-scaled axis, dots, trend, draw-in clock, form line
//   2. drawing
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "anim/anim.h"
#include "dates/date.h"
#include "rating/monthly_rating.h"
#include "score/period_scores.h"
#include "ui/theme.h"

namespace qm {

// The outcome bounds the journey axes are cut at (per cent).
inline constexpr double JOURNEY_BIG = 20;
inline constexpr double JOURNEY_SMALL = 3;

// ---- 1. Pure layout -------------------------------------------------------------

// Where a percentage lies on an axis cut into thirds at small and big:
// below small the lower third, up to big the middle one, above it the top
// third compressed by a square root and full at three times big; clamped
// to 0..1.
struct ThirdScalePosition {
    float single = 0;
    double value = 0;
};
ThirdScalePosition third_scale_position(double a, double big, double small);

// The fixed jitter of dot i, whole pixels from -5 to +5.
ImVec2 journey_jitter(size_t i);
// 3 + 6 sqrt(trades / largest), the largest counted as at least 1.
float journey_dot_radius(uint64_t trades, uint64_t largest);
// 0.12 + 0.88 ((i + 1) / n)^2: the newest dot opaque, the oldest faint.
float journey_dot_fade(size_t i, size_t n);
// 0.6 i / (n - 1), 0 for a single dot: when dot i starts falling.
float journey_fall_delay(size_t i, size_t n);

struct JourneyDot {
    ImVec2 centre;  // at rest, jitter included
    float radius = 0;
};
// The zone area of a plot rectangle: inset 22 at the left and bottom, 2
// at the top and right.
Rect journey_zone_area(const Rect& plot);
// The dots at rest in a zone area (shrunk by 10 for the dots): a larger
// usual win moves a dot up, a larger usual loss left; absent values 0.
std::vector<JourneyDot> journey_dots(std::span<const PeriodScore> scores, const Rect& zone,
                                     double big, double small);
// For each of the last (up to) ten dots, the mean of its centre and those
// of up to two dots before it.
std::vector<ImVec2> journey_trend_points(std::span<const JourneyDot> dots);

// What a journey chart shows, for its draw-in clock.
struct JourneyDrawKey {
    size_t count = 0;
    Date first_start{};
    Date last_start{};
    std::string last_label;
    uint64_t trades = 0;
};
JourneyDrawKey journey_draw_key(std::span<const PeriodScore> scores);
// A 64-bit FNV-1a hash of the key's fields.
uint64_t journey_key_hash(const JourneyDrawKey& key);

// Seconds since the chart under id first showed its current content: the
// record (frame, hash, start) under salted_id(id, "journey") keeps its
// start while it was written this frame or the last with the same hash,
// else the start becomes now. Asks for a repaint while below 4.21 s.
double chart_draw_in_start(AnimContext& context, ImGuiID id, const JourneyDrawKey& key);

// Appends the screen point of one form value: x by the days since first
// over span days, y by the value (0 at the bottom, 100 at the top).
void push_form_chart_point(std::vector<ImVec2>& points, Date date, double value, Date first,
                           int span_days, const Rect& plot);
// max(ceil(count / plot width), 1).
size_t form_line_step(size_t count, float plot_width);
// The indices the form line takes: 0, step, 2 step ... up to the last
// index, then the last index once more.
std::vector<size_t> form_line_indices(size_t count, float plot_width);
// The highest form, the latest among equals; none for no points.
std::optional<size_t> best_form_index(std::span<const FormPoint> points);

// ---- 2. Drawing -------------------------------------------------------------------

// The hover text of dot i.
using JourneyTooltip = std::function<std::string(size_t)>;

// The plot shared by the journey charts, over the available width: zones
// with TARGET and DANGER, axis labels, the falling dots (each logged as
// "journey dot {i}" at rest), the trend line and "you are here".
void draw_journey_plot(const ThemePalette& palette, std::span<const PeriodScore> scores,
                       std::span<const ImU32> colours, const JourneyTooltip& tooltip, double big,
                       double small);

// "Your journey" over the periods of one kind; period_word is "day",
// "week", "month", "quarter", "year" or "range".
void draw_score_journey_chart(const ThemePalette& palette, std::string_view period_word,
                              std::span<const PeriodScore> periods);

// "Why it moved": one dot per review with trades in its window, the
// provisional review last, coloured by the notch it gave.
void draw_rating_journey_chart(const ThemePalette& palette, std::span<const RatingReview> reviews,
                               const std::optional<RatingReview>& provisional,
                               std::span<const ScoredTrade> trades);

// The hover text of a review's dot.
std::string review_journey_tooltip(const RatingReview& review, const PeriodScore& window,
                                   bool provisional);

// "Form since the first trade": bands, financial-year ticks, the thinned
// form line drawing itself in, "★ best {}" and the end dot, and hover.
void draw_form_history_chart(const ThemePalette& palette, std::span<const FormPoint> points);

}  // namespace qm
