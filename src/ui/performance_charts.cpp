/*
 * Places and draws three charts: two journey charts, of scored periods and of rating reviews,
 * which share one plot routine, and the form line over time. The pure functions turn values into
 * pixel positions, sizes, fades and delays; the drawing functions scale these by pixels per point
 * and add colours, labels and tooltips. Nothing is kept between frames except the animation
 * records in the anim context's memory, found by ImGui id, so each chart needs its own id scope.
 * The scores and form points must come oldest first, since fading, trend and hover all go by
 * index.
 */
#include "ui/performance_charts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "db/book_settings.h"
#include "rating/review_texts.h"
#include "ui/cut_text.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/grade_badge.h"
#include "ui/item_log.h"
#include "ui/rating_visuals.h"
#include "ui/style.h"

namespace qm {

// ---- 1. Pure layout -------------------------------------------------------------

ThirdScalePosition third_scale_position(double a, double big, double small) {
    // Each third of the axis has its own scale. With small 2 and big 6, a value of 1 gives 1/6, 4
    // gives 1/2 and 6 gives 2/3; beyond that a square root slows the climb, and 18, three times
    // big, reaches 1.
    double p = 0;
    if (a < small) {
        p = a / small / 3;
    } else if (a < big) {
        p = 1.0 / 3 + (a - small) / (big - small) / 3;
    } else {
        p = 2.0 / 3 + std::min(std::sqrt((a - big) / (2 * big)), 1.0) / 3;
    }
    // Tested before the clamp, because std::clamp lets a NaN through. A NaN input, or 0 over 0
    // when big is zero, ends at 0.
    if (std::isnan(p)) p = 0;
    p = std::clamp(p, 0.0, 1.0);
    return {static_cast<float>(p), p};
}

// Whole offsets from -5 to 5 that part dots with equal scores. They depend on the index alone, so
// a dot keeps its place from frame to frame: index 0 gives (4, 2), index 1 gives (3, 1), and the
// pattern repeats after 11. The remainder becomes an int before 5 is taken off, as an unsigned
// value would wrap.
ImVec2 journey_jitter(size_t i) {
    const uint64_t k = static_cast<uint64_t>(i) * 7919u;
    return ImVec2(static_cast<float>(static_cast<int>((104729u + k) % 11) - 5),
                  static_cast<float>(static_cast<int>((209458u + k) % 11) - 5));
}

// The radius runs from 3 to 9 with the square root of the share of trades, so a period with a
// quarter of the largest count gets 6, not 4.5. A largest of 0 counts as 1 to avoid dividing by
// zero.
float journey_dot_radius(uint64_t trades, uint64_t largest) {
    const double ratio =
        static_cast<double>(trades) / static_cast<double>(std::max<uint64_t>(largest, 1));
    return static_cast<float>(3 + 6 * std::sqrt(std::min(ratio, 1.0)));
}

// The newest dot has full strength and older ones fall off with the square of their place: the
// fifth of ten gets 0.12 + 0.88 × 0.25 = 0.34.
float journey_dot_fade(size_t i, size_t n) {
    if (n == 0) return 1;
    const double share = static_cast<double>(i + 1) / static_cast<double>(n);
    return static_cast<float>(0.12 + 0.88 * share * share);
}

// Spreads the starts over 0.6 seconds, however many dots there are: with four, they start at 0,
// 0.2, 0.4 and 0.6. One dot starts at once, which also avoids a division by zero.
float journey_fall_delay(size_t i, size_t n) {
    if (n <= 1) return 0;
    return static_cast<float>(0.6 * static_cast<double>(i) / static_cast<double>(n - 1));
}

// The left and bottom margins of 22 leave room for the axis words. draw_journey_plot uses the same
// margins times its pixel scale, so a change here has to be made there too.
Rect journey_zone_area(const Rect& plot) {
    return {ImVec2(plot.min.x + 22, plot.min.y + 2), ImVec2(plot.max.x - 2, plot.max.y - 22)};
}

std::vector<JourneyDot> journey_dots(std::span<const PeriodScore> scores, const Rect& zone,
                                     double big, double small) {
    const Rect area = zone.expanded(-10);
    uint64_t largest = 1;
    for (const PeriodScore& s : scores) largest = std::max(largest, s.trades);
    std::vector<JourneyDot> dots;
    dots.reserve(scores.size());
    for (size_t i = 0; i < scores.size(); ++i) {
        // A period without a usual win counts as 0 and sits at the bottom; one without a usual
        // loss sits at the right, where losses are smallest.
        const float w =
            scores[i].usual_win ? third_scale_position(*scores[i].usual_win, big, small).single : 0;
        const float l = scores[i].usual_loss
                            ? third_scale_position(*scores[i].usual_loss, big, small).single
                            : 0;
        const ImVec2 j = journey_jitter(i);
        // Both shares are turned round: small losses belong on the right, and screen y grows
        // downwards while wins grow upwards. A loss share of 0.25 in an area 300 wide lands 225
        // from its left edge, before the jitter.
        dots.push_back({ImVec2(area.min.x + area.width() * (1 - l) + j.x,
                               area.min.y + area.height() * (1 - w) + j.y),
                        journey_dot_radius(scores[i].trades, largest)});
    }
    return dots;
}

// At most the last ten points, each the mean of a dot and up to two before it. With 12 dots the
// first point averages dots 0 to 2; with three dots the points average one, two and three of them.
// The means use the jittered centres, so the line follows the dots as drawn.
std::vector<ImVec2> journey_trend_points(std::span<const JourneyDot> dots) {
    std::vector<ImVec2> points;
    const size_t n = dots.size();
    // The smaller of n and 10 is taken off, since n - 10 would wrap round for a shorter list.
    for (size_t i = n - std::min<size_t>(n, 10); i < n; ++i) {
        const size_t from = i >= 2 ? i - 2 : 0;
        ImVec2 sum(0, 0);
        for (size_t k = from; k <= i; ++k) {
            sum.x += dots[k].centre.x;
            sum.y += dots[k].centre.y;
        }
        const float count = static_cast<float>(i - from + 1);
        points.emplace_back(sum.x / count, sum.y / count);
    }
    return points;
}

// Tells whether the chart shows the same set as before. Wins, losses and grades are left out, so a
// change in those alone moves the dots without replaying the animation.
JourneyDrawKey journey_draw_key(std::span<const PeriodScore> scores) {
    JourneyDrawKey key;
    key.count = scores.size();
    if (!scores.empty()) {
        key.first_start = scores.front().start;
        key.last_start = scores.back().start;
        key.last_label = scores.back().label;
    }
    for (const PeriodScore& s : scores) key.trades += s.trades;
    return key;
}

namespace {

// The 64-bit FNV-1a step: xor the byte in, then multiply, in that order. The hash is updated in
// place, so successive calls chain and their order counts.
void hash_bytes(uint64_t& hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
}

// Feeds the value low byte first by shifting, so the result doesn't depend on the machine's byte
// order.
void hash_number(uint64_t& hash, int64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
    hash_bytes(hash, bytes, 8);
}

int64_t day_number(Date date) { return std::chrono::sys_days(date).time_since_epoch().count(); }

// What one chart remembers: the frame it was last drawn in, the hash of its contents then, and
// when its animation started.
struct DrawInRecord {
    uint64_t frame = 0;
    uint64_t hash = 0;
    double start = 0;
};

// The last motion in the plot is the third pulse ring, gone at 2.9 + 3 × 0.42 = 4.16 seconds. This
// must stay above that, or repaints stop with a ring still on the screen.
constexpr double DRAW_IN_SECONDS = 4.21;

}  // namespace

uint64_t journey_key_hash(const JourneyDrawKey& key) {
    uint64_t hash = 14695981039346656037ull;
    hash_number(hash, static_cast<int64_t>(key.count));
    hash_number(hash, day_number(key.first_start));
    hash_number(hash, day_number(key.last_start));
    // The length goes in before the characters, so the label's end is fixed and its bytes can't be
    // taken for part of the number that follows.
    hash_number(hash, static_cast<int64_t>(key.last_label.size()));
    hash_bytes(hash, key.last_label.data(), key.last_label.size());
    hash_number(hash, static_cast<int64_t>(key.trades));
    return hash;
}

// Returns the seconds since the animation began, not the moment it began. It starts again from 0
// when the contents change or the chart has missed a frame, so coming back to the page replays it.
double chart_draw_in_start(AnimContext& context, ImGuiID id, const JourneyDrawKey& key) {
    const ImGuiID record_id = salted_id(id, "journey");
    const uint64_t hash = journey_key_hash(key);
    const double now = frame_time(context);
    double start = now;
    if (context.memory != nullptr) {
        const DrawInRecord* stored = context.memory->find<DrawInRecord>(record_id);
        // A record from frame 100 still counts in frame 101 but not in 102. The addition is on the
        // stored side, as taking 1 from an unsigned frame number of 0 would wrap.
        if (stored != nullptr && stored->frame + 1 >= context.frame && stored->hash == hash) {
            start = stored->start;
        }
        // Written on each call, also after the animation has ended: the fresh frame number is what
        // marks the chart as still on view.
        context.memory->insert(record_id, DrawInRecord{context.frame, hash, start});
    }
    const double t = now - start;
    if (t < DRAW_IN_SECONDS) context.repaint.request("journey draw-in");
    return t;
}

// Maps days to x and 0 to 100 to y. On a plot 300 by 200 with a span of 30 days, day 10 with value
// 75 lies 100 from the left and 150 above the bottom. Values are clamped but dates are not, so a
// date before first falls left of the plot.
void push_form_chart_point(std::vector<ImVec2>& points, Date date, double value, Date first,
                           int span_days, const Rect& plot) {
    const int span = std::max(span_days, 1);
    const double days = days_between(first, date);
    const double v = std::clamp(value, 0.0, 100.0);
    points.emplace_back(static_cast<float>(plot.min.x + days * plot.width() / span),
                        static_cast<float>(plot.max.y - plot.height() * v / 100));
}

// Thins the line to about one point per pixel: 2500 points on 1000.7 pixels give a step of 3.
// Neither the width nor the step can fall below 1, so the loop over the indices always advances.
size_t form_line_step(size_t count, float plot_width) {
    const double pixels = std::max(std::floor(static_cast<double>(plot_width)), 1.0);
    return std::max<size_t>(static_cast<size_t>(std::ceil(static_cast<double>(count) / pixels)), 1);
}

std::vector<size_t> form_line_indices(size_t count, float plot_width) {
    std::vector<size_t> indices;
    if (count == 0) return indices;
    const size_t step = form_line_step(count, plot_width);
    for (size_t i = 0; i < count; i += step) indices.push_back(i);
    // Added whatever the step, so the line ends at the newest point. The index may then appear
    // twice: one point gives 0, 0. That costs only a segment of no length.
    indices.push_back(count - 1);
    return indices;
}

std::optional<size_t> best_form_index(std::span<const FormPoint> points) {
    std::optional<size_t> best;
    for (size_t i = 0; i < points.size(); ++i) {
        // With >= the latest of equal bests wins. The result is empty only for an empty list.
        if (!best || points[i].form >= points[*best].form) best = i;
    }
    return best;
}

// ---- 2. Drawing -------------------------------------------------------------------

namespace {

// The flag keeps hover working while another item is held down. The last argument turns off
// clipping to the visible part, which the window test doesn't replace, so callers also check the
// hover of their own item.
bool pointer_in(const Rect& rect) {
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           ImGui::IsMouseHoveringRect(rect.min, rect.max, false);
}

ImVec2 text_size(std::string_view text) {
    // The end pointer is passed because a string_view need not end in a zero. The size is that of
    // the font now pushed, so measure inside the same font scope as the drawing.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

LetterGrade zone_grade(int score) {
    if (score >= 3) return LetterGrade::A;
    if (score >= 1) return LetterGrade::B;
    if (score >= -1) return LetterGrade::C;
    if (score >= -4) return LetterGrade::D;
    return LetterGrade::F;
}

// The path is built twice because PathFillConvex clears it. With y pointing down, the growing
// angle runs clockwise on the screen, the order ImGui's smoothed fill expects. The last point
// stops short of a full turn and the closed flag joins it to the first.
void add_ellipse(ImDrawList* list, ImVec2 centre, float rx, float ry, ImU32 fill, ImU32 outline,
                 float thickness) {
    constexpr int SEGMENTS = 24;
    for (int k = 0; k < SEGMENTS; ++k) {
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / SEGMENTS;
        list->PathLineTo(ImVec2(centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)));
    }
    list->PathFillConvex(fill);
    for (int k = 0; k < SEGMENTS; ++k) {
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / SEGMENTS;
        list->PathLineTo(ImVec2(centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)));
    }
    list->PathStroke(outline, ImDrawFlags_Closed, thickness);
}

// Text turned a quarter turn anticlockwise (reading upwards), centred on c,
// logged with the rectangle it covers once turned.
void draw_upright_text(ImDrawList* list, ImVec2 c, ImU32 colour, std::string_view text) {
    const ImVec2 size = text_size(text);
    const ImVec2 at(std::round(c.x - size.x / 2), std::round(c.y - size.y / 2));
    // The glyphs are clipped before they are turned: let the clip take in
    // the unturned text as well.
    const ImVec4 clip = list->_CmdHeader.ClipRect;
    // The final false stops ImGui from cutting the new clip down to the present one, which would
    // undo the widening.
    list->PushClipRect(ImVec2(std::min(clip.x, at.x), std::min(clip.y, at.y)),
                       ImVec2(std::max(clip.z, at.x + size.x), std::max(clip.w, at.y + size.y)),
                       false);
    // The mark must come before AddText, as only shapes added after it are turned. The angle is
    // negative because y points down.
    const ShapeMark mark = mark_shapes(list);
    list->AddText(at, colour, text.data(), text.data() + text.size());
    rotate_shapes_since(mark, c, -std::numbers::pi_v<float> / 2);
    list->PopClipRect();
    // Width and height change places: a text 60 by 12 centred on (10, 100) covers (4, 70) to (16,
    // 130).
    log_item(text, c.x - size.y / 2, c.y - size.x / 2, c.x + size.y / 2, c.y + size.x / 2);
}

void draw_chart_heading(const ThemePalette& palette, std::string_view title,
                        std::string_view note) {
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text(title);
    }
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        ImGui::PushTextWrapPos(0);
        // Passed through "%s" so that a percent sign in the note is printed and not read as a
        // format; the copy supplies the closing zero.
        ImGui::TextWrapped("%s", std::string(note).c_str());
        log_item(note);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    vertical_gap(8);
}

}  // namespace

// Colours run parallel to scores, and a dot without one gets the accent colour. The axis
// thresholds big and small apply to wins and losses alike.
void draw_journey_plot(const ThemePalette& palette, std::span<const PeriodScore> scores,
                       std::span<const ImU32> colours, const JourneyTooltip& tooltip, double big,
                       double small) {
    const float u = pixels_per_point();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 200 * u);
    // Half the width within limits: at scale 1 a width of 800 gives 400, 500 gives 340 and 1200
    // gives 520.
    const float height = std::clamp(width / 2, 340 * u, 520 * u);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, height));
    // Asked straight after the Dummy, since it refers to the last item. The id below depends on
    // the caller's PushID, which keeps the two journey charts' animations apart.
    const bool hovered_area = ImGui::IsItemHovered();
    const ImGuiID chart_id = ImGui::GetID("journey_plot");
    const Rect plot{origin, ImVec2(origin.x + width, origin.y + height)};
    const Rect zone{ImVec2(plot.min.x + 22 * u, plot.min.y + 2 * u),
                    ImVec2(plot.max.x - 2 * u, plot.max.y - 22 * u)};
    ImDrawList* list = ImGui::GetWindowDrawList();

    // The 3 x 3 zones: rows big, medium, small wins; columns big, medium,
    // small losses.
    constexpr int ROW_POINTS[3] = {3, 1, 0};
    constexpr int COLUMN_POINTS[3] = {-6, -2, 1};
    const float cw = zone.width() / 3;
    const float ch = zone.height() / 3;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const Rect cell{ImVec2(zone.min.x + cw * static_cast<float>(col) + 2 * u,
                                   zone.min.y + ch * static_cast<float>(row) + 2 * u),
                            ImVec2(zone.min.x + cw * static_cast<float>(col + 1) - 2 * u,
                                   zone.min.y + ch * static_cast<float>(row + 1) - 2 * u)};
            // Row and column points add up to a grade. The top row gives -3, 1 and 4, so D, B and
            // A; the middle row -5, -1 and 2, so F, C and B; the bottom row -6, -2 and 1, so F, D
            // and B.
            const ImU32 colour =
                grade_colour(palette, zone_grade(ROW_POINTS[row] + COLUMN_POINTS[col]));
            const bool target = row == 0 && col == 2;
            list->AddRectFilled(cell.min, cell.max, fade_colour(colour, target ? 0.2f : 0.08f),
                                8 * u);
            if (target) {
                list->AddRect(cell.min, cell.max, palette.good, 8 * u, 0, 2 * u);
                ScopedFont font(FontFamily::Semibold, 12);
                const ImVec2 size = text_size("TARGET");
                draw_chart_text(list, ImVec2(cell.max.x - 10 * u - size.x, cell.min.y + 8 * u),
                                palette.good, "TARGET");
            } else if (row == 2 && col == 0) {
                ScopedFont font(FontFamily::Semibold, 12);
                draw_chart_text(list, ImVec2(cell.min.x + 10 * u, cell.min.y + 8 * u), palette.bad,
                                "DANGER");
            }
        }
    }
    {
        ScopedFont font(FontFamily::Proportional, 11);
        const char* columns[3] = {"big losses", "medium losses", "small losses \u2192"};
        for (int col = 0; col < 3; ++col) {
            const ImVec2 size = text_size(columns[col]);
            draw_chart_text(list,
                            ImVec2(zone.min.x + cw * (static_cast<float>(col) + 0.5f) - size.x / 2,
                                   zone.max.y + 5 * u),
                            palette.muted, columns[col]);
        }
        const char* rows[3] = {"big wins \u2191", "medium wins", "small wins"};
        for (int row = 0; row < 3; ++row) {
            const float th = text_size(rows[row]).y;
            draw_upright_text(list,
                              ImVec2(plot.min.x + 3 * u + th / 2,
                                     zone.min.y + ch * (static_cast<float>(row) + 0.5f)),
                              palette.muted, rows[row]);
        }
    }
    // An empty list still shows the zones and axis words. The code below takes dots.back() and
    // needs at least one dot.
    if (scores.empty()) return;

    // Dots fall into place, oldest first.
    AnimContext anim = ui_anim_context();
    const float t =
        static_cast<float>(chart_draw_in_start(anim, chart_id, journey_draw_key(scores)));
    // journey_dots insets the zone by 10; the rest of that inset at a scale
    // above one point a pixel is taken here.
    const std::vector<JourneyDot> dots = [&] {
        std::vector<JourneyDot> d = journey_dots(scores, zone.expanded(-10 * (u - 1)), big, small);
        for (JourneyDot& dot : d) dot.radius *= u;
        return d;
    }();
    const size_t n = dots.size();
    for (size_t i = 0; i < n; ++i) {
        const ImU32 colour = i < colours.size() ? colours[i] : palette.accent;
        const float f = journey_dot_fade(i, n);
        const auto [h, q] = bounce_curve(t - journey_fall_delay(i, n));
        const JourneyDot& dot = dots[i];
        const float r = dot.radius;
        if (h != 0 || q != 0) {
            // At h = 1 the dot is 12 above the plot, at 0 it is at rest. The squash q widens and
            // flattens it, and the last term lowers the centre to match, so its foot stays put:
            // with r = 8 and q = 1 it is 5.2 high from the centre, which sinks by 2.8, and 5.2 +
            // 2.8 is 8 again.
            const float y =
                dot.centre.y - h * (dot.centre.y - (plot.min.y - 12 * u)) + 0.35f * q * r;
            add_ellipse(list, ImVec2(dot.centre.x, y), (1 + 0.35f * q) * r, (1 - 0.35f * q) * r,
                        fade_colour(colour, 0.7f * f), fade_colour(colour, f), 1 * u);
        } else {
            list->AddCircleFilled(dot.centre, r, fade_colour(colour, 0.7f * f));
            list->AddCircle(dot.centre, r, fade_colour(colour, f), 0, 1 * u);
        }
        // Logs the resting place even while the dot is falling, so the logged rectangle doesn't
        // vary with time.
        log_item(fmt::format("journey dot {}", i), dot.centre.x - r, dot.centre.y - r,
                 dot.centre.x + r, dot.centre.y + r);
    }

    // The trend line draws itself in.
    const std::vector<ImVec2> trend = journey_trend_points(dots);
    // The line runs from 1.3 to 2.9 seconds, slow at both ends: a quarter of the time draws 0.0625
    // of it, half draws 0.5 and three quarters 0.9375.
    const float tq = std::clamp((t - 1.3f) / 1.6f, 0.0f, 1.0f);
    const float p = tq < 0.5f ? 4 * tq * tq * tq : 1 + std::pow(2 * tq - 2, 3.0f) / 2;
    const std::vector<ImVec2> cut = trim_polyline(trend, p);
    const float K = static_cast<float>(trend.size());
    const float X = std::max(K, 2.0f);
    for (size_t k = 1; k < cut.size(); ++k) {
        const float kf = static_cast<float>(k);
        // While the line grows, segments well behind its head are dimmed, down to 0.35; the full
        // strength returns when it is complete. With ten points and p = 0.5 the head is at 4.5, so
        // segment 1 would get 0.125 and is held at 0.35.
        const float m =
            p >= 1 ? 1.0f : std::clamp(1 - 0.25f * std::max(p * (K - 1) - kf, 0.0f), 0.35f, 1.0f);
        // Later segments are stronger and thicker. In a finished line of ten points the first has
        // opacity 0.27 and width 1.7, the last 0.83 and 3.3.
        const float opacity = (0.2f + 0.7f * kf / X) * std::max(m, kf / X);
        list->AddLine(cut[k - 1], cut[k], fade_colour(palette.accent, opacity),
                      (1.5f + 2 * kf / X) * u);
    }
    if (p > 0 && p < 1 && !cut.empty()) {
        list->AddCircleFilled(cut.back(), 9 * u, fade_colour(palette.accent, 0.18f));
        list->AddCircleFilled(cut.back(), 4.5f * u, palette.accent);
    }
    if (t >= 1.95f) {
        const float ring = std::min((t - 1.95f) / 0.3f, 1.0f);
        list->AddCircle(dots.back().centre, dots.back().radius + 2 * u,
                        fade_colour(palette.text, 0.8f * ring), 0, 1.5f * u);
    }
    // 2.9 is when the trend line is complete (1.3 + 1.6); change them together. The marker sits at
    // the end of that line, the mean of the last few dots, and not on the newest dot, which has
    // the ring.
    if (t >= 2.9f && !trend.empty()) {
        const float since = t - 2.9f;
        const ImVec2 at = trend.back();
        const float e = 1 - std::min(since / 0.35f, 1.0f);
        // Grows from 0 at the start to 1 after 0.35 seconds and overshoots on the way: at e = 0.5
        // it is 1 + 0.5 - 0.125 = 1.375.
        const float S = 1 + e * std::sin(std::numbers::pi_v<float> * e) - e * e * e;
        const float wave = since / 0.42f;
        // Three rings, one after another, each widening from 11 to 27 and fading out within 0.42
        // seconds.
        if (std::floor(wave) < 3) {
            const float frac = wave - std::floor(wave);
            list->AddCircle(at, (11 + 16 * frac) * u,
                            fade_colour(palette.accent, 0.6f * (1 - frac)), 0, 2 * u);
        }
        list->AddCircleFilled(at, 11 * S * u, fade_colour(palette.accent, 0.5f));
        list->AddCircleFilled(at, 6 * S * u, palette.accent);
        list->AddCircle(at, 6 * S * u, palette.surface, 0, 2 * u);
        log_item("you are here marker", at.x - 6 * u, at.y - 6 * u, at.x + 6 * u, at.y + 6 * u);
        ScopedFont font(FontFamily::Semibold, 12);
        const ImVec2 size = text_size("you are here");
        const bool near_right = zone.max.x - at.x < 120 * u;
        const float x = near_right ? at.x - 16 * u - size.x : at.x + 16 * u;
        draw_chart_text(list, ImVec2(x, at.y - 14 * u - size.y / 2),
                        fade_colour(palette.accent, std::min(since / 0.3f, 1.0f)), "you are here");
    }

    if (hovered_area && pointer_in(plot) && tooltip) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        std::optional<size_t> hovered;
        // The loop doesn't stop at the first hit: where dots overlap the newest wins, which is
        // also the one drawn on top. The resting centres are tested, with 3 points of slack.
        for (size_t i = 0; i < n; ++i) {
            if (std::hypot(mouse.x - dots[i].centre.x, mouse.y - dots[i].centre.y) <=
                dots[i].radius + 3 * u) {
                hovered = i;
            }
        }
        if (hovered) show_whole_text_tooltip(tooltip(*hovered));
    }
}

void draw_score_journey_chart(const ThemePalette& palette, std::string_view period_word,
                              std::span<const PeriodScore> periods) {
    ImGui::PushID("score_journey");
    draw_chart_heading(
        palette, "Your journey",
        fmt::format("Each dot is a {}, placed by its usual win (up) and usual loss "
                    "(smaller to the right). Older dots fade; the line is where your "
                    "last few have been heading. Aim for the top right.",
                    period_word));
    std::vector<ImU32> colours;
    colours.reserve(periods.size());
    for (const PeriodScore& p : periods) colours.push_back(grade_colour(palette, p.grade));
    // The tooltip callback captures periods by reference and is called only during this call, so
    // nothing outlives the span.
    draw_journey_plot(
        palette, periods, colours, [&](size_t i) { return format_period_tooltip(periods[i]); },
        JOURNEY_BIG, JOURNEY_SMALL);
    ImGui::PopID();
}

std::string review_journey_tooltip(const RatingReview& review, const PeriodScore& window,
                                   bool provisional) {
    return fmt::format("{}{}\nLast {} trades: usual win {} \u00B7 usual loss {}",
                       provisional ? "If reviewed today\n" : "", format_review_tooltip(review),
                       window.trades, format_optional_percent(window.usual_win),
                       format_optional_percent(window.usual_loss));
}

void draw_rating_journey_chart(const ThemePalette& palette, std::span<const RatingReview> reviews,
                               const std::optional<RatingReview>& provisional,
                               std::span<const ScoredTrade> trades) {
    ImGui::PushID("rating_journey");
    draw_chart_heading(
        palette, "Why it moved",
        fmt::format("Each dot is a review, placed by the usual win (up) and usual "
                    "loss (smaller to the right) of the last {} trades it rated on, "
                    "and coloured by the rating it gave. Older dots fade; the line is "
                    "where your last few reviews have been heading. The top right "
                    "earns upgrades.",
                    RATING_WINDOW));
    std::vector<RatingReview> all(reviews.begin(), reviews.end());
    // The provisional review goes last, as the newest dot; provisional_index below relies on that
    // place.
    if (provisional) all.push_back(*provisional);
    const std::vector<ReviewWindowScore> windows = review_window_scores(all, trades);
    std::vector<PeriodScore> scores;
    std::vector<ImU32> colours;
    for (const ReviewWindowScore& w : windows) {
        // Scores and colours are filled together, so dot i, score i and colour i all belong to
        // windows[i].
        scores.push_back(w.score);
        colours.push_back(rating_colour(palette, all[w.review].notch));
    }
    // Without a provisional review this is one past the end, which no review index equals.
    const size_t provisional_index = provisional ? all.size() - 1 : all.size();
    draw_journey_plot(
        palette, scores, colours,
        [&](size_t i) {
            // A dot's index counts windows, not reviews, so the review is looked up through the
            // window and never as all[i].
            const size_t r = windows[i].review;
            return review_journey_tooltip(all[r], windows[i].score, r == provisional_index);
        },
        JOURNEY_BIG, JOURNEY_SMALL);
    ImGui::PopID();
}

void draw_form_history_chart(const ThemePalette& palette, std::span<const FormPoint> points) {
    const float u = pixels_per_point();
    ImGui::PushID("form_history");
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text("Form since the first trade");
    }
    vertical_gap(8);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 120 * u);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 200 * u));
    const bool hovered_area = ImGui::IsItemHovered();
    // Both ids are taken inside the pushed scope, which closes before the drawing. Two are needed
    // because the line and its end dot are timed separately.
    const ImGuiID draw_id = ImGui::GetID("draw");
    const ImGuiID end_id = ImGui::GetID("end");
    ImGui::PopID();
    const Rect plot{ImVec2(origin.x + 30 * u, origin.y + 4 * u),
                    ImVec2(origin.x + width - 8 * u, origin.y + 200 * u - 20 * u)};
    ImDrawList* list = ImGui::GetWindowDrawList();
    auto y_of = [&](double v) { return static_cast<float>(plot.max.y - plot.height() * v / 100); };
    list->AddRectFilled(ImVec2(plot.min.x, y_of(40)), ImVec2(plot.max.x, y_of(0)),
                        fade_colour(palette.bad, 0.07f));
    list->AddRectFilled(ImVec2(plot.min.x, y_of(60)), ImVec2(plot.max.x, y_of(40)),
                        fade_colour(palette.warn, 0.07f));
    list->AddRectFilled(ImVec2(plot.min.x, y_of(100)), ImVec2(plot.max.x, y_of(60)),
                        fade_colour(palette.good, 0.07f));
    {
        ScopedFont font(FontFamily::Proportional, 11);
        for (double v : {0.0, 50.0, 100.0}) {
            const std::string text = fmt::format("{:.0f}", v);
            const ImVec2 size = text_size(text);
            draw_chart_text(list, ImVec2(plot.min.x - 6 * u - size.x, y_of(v) - size.y / 2),
                            palette.muted, text);
        }
    }
    if (points.empty()) return;

    const Date first = points.front().date;
    const Date last = points.back().date;
    // A history within a single day would give a span of 0; 1 keeps the divisions for x and for
    // the hovered day valid.
    const int span = std::max(days_between(first, last), 1);
    auto x_of = [&](Date date) {
        return plot.min.x + static_cast<float>(days_between(first, date)) * plot.width() /
                                static_cast<float>(span);
    };
    // Starts at the first 1 April after the financial year holding the first point, so no line
    // falls left of the plot. The break is the loop's only way out, and a history within one
    // financial year draws none.
    for (int year = static_cast<int>(financial_year_bounds(first).start.year()) + 1;; ++year) {
        const Date april = make_date(year, 4, 1);
        if (april > last) break;
        const float x = x_of(april);
        list->AddLine(ImVec2(x, plot.min.y), ImVec2(x, plot.max.y),
                      fade_colour(palette.border, 0.6f), 1 * u);
        ScopedFont font(FontFamily::Proportional, 11);
        const std::string text = financial_year_label(year);
        const ImVec2 size = text_size(text);
        draw_chart_text(list, ImVec2(x - size.x / 2, plot.max.y + 4 * u), palette.muted, text);
    }

    std::vector<ImVec2> line;
    const std::vector<size_t> indices = form_line_indices(points.size(), plot.width());
    line.reserve(indices.size());
    for (size_t i : indices)
        push_form_chart_point(line, points[i].date, points[i].form, first, span, plot);
    AnimContext anim = ui_anim_context();
    const float p = appear_progress(anim, draw_id, 0.2f, 1.0f);
    const std::vector<ImVec2> drawn = trim_polyline(line, p);
    if (drawn.size() >= 2)
        list->AddPolyline(drawn.data(), static_cast<int>(drawn.size()), palette.accent, 0, 2 * u);

    // The end id is first used once the line is complete, which is what makes the dot and the best
    // label wait for it.
    if (p >= 1) {
        const float e = appear_progress(anim, end_id, 0, 0.4f);
        const float G = elastic_pop(e);
        // Searched over all the points, not the thinned ones, so the label gives the true best
        // even where the line skips that point. The list isn't empty here, so there is a value to
        // take.
        const size_t best = *best_form_index(points);
        std::vector<ImVec2> at;
        push_form_chart_point(at, points[best].date, points[best].form, first, span, plot);
        {
            ScopedFont font(FontFamily::Semibold, 11.5f);
            const std::string text = fmt::format("\u2605 best {:.0f}", points[best].form);
            const ImVec2 size = text_size(text);
            // Keeps the label inside the plot at either end. std::clamp needs its low limit at or
            // below its high one, so the text must be narrower than the narrowest plot, 120 - 30 -
            // 8 = 82 points.
            const float x = std::clamp(at[0].x - size.x / 2, plot.min.x, plot.max.x - size.x);
            draw_chart_text(list, ImVec2(x, at[0].y - 4 * u - size.y),
                            fade_colour(palette.good, std::min(G, 1.0f)), text);
        }
        // Pushed second, so at[1] is the end of the line and at[0] stays the best point.
        push_form_chart_point(at, last, points.back().form, first, span, plot);
        const float r = std::max(5 * G * u, 0.5f);
        list->AddCircleFilled(at[1], r, grade_colour_for_form(palette, points.back().form));
        list->AddCircle(at[1], r, palette.surface, 0, 2 * u);
        log_item("form end dot", at[1].x - r, at[1].y - r, at[1].x + r, at[1].y + r);
    }

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (hovered_area && pointer_in(plot)) {
        // The inverse of x_of, rounded down: 105 pixels into a plot 300 wide with a span of 30
        // days is day 10.
        const int day = static_cast<int>(
            std::floor((mouse.x - plot.min.x) / plot.width() * static_cast<float>(span)));
        const Date hovered = add_days(first, std::max(day, 0));
        size_t chosen = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            // Picks the last point on or before the hovered day, so a gap shows the form that held
            // then and several points on one day give the latest. This needs the points in date
            // order.
            if (points[i].date <= hovered) chosen = i;
        }
        list->AddLine(ImVec2(mouse.x, plot.min.y), ImVec2(mouse.x, plot.max.y),
                      fade_colour(palette.muted, 0.5f), 1 * u);
        show_whole_text_tooltip(
            fmt::format("{} \u00B7 form {:.0f} ({})", format_date(points[chosen].date, "%d %b %Y"),
                        points[chosen].form, form_level(points[chosen].form).name));
    }
}

}  // namespace qm
