/*
 * Draws a rating, a notch from 0 at the best end to LOWEST_NOTCH at the worst, in three forms: a
 * badge, a row of cells with a pointer, and a stepped history chart. Each drawing function
 * reserves its space with a Dummy item, takes its animation IDs inside a PushID scope, then paints
 * through the window's draw list in screen coordinates. The colour functions and draw_chart_text
 * are shared by the three, so a notch keeps its colour everywhere and each text drawn also reaches
 * the item log. The history chart's geometry is computed apart from its drawing, in
 * rating_history_layout, and both divide the plot height by the same 20 notch steps.
 */
#include "ui/rating_visuals.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "rating/review_texts.h"
#include "ui/cut_text.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/grade_badge.h"
#include "ui/item_log.h"
#include "ui/style.h"

namespace qm {

// ---- 1. Colours and text --------------------------------------------------------

ImU32 rating_colour(const ThemePalette& palette, unsigned notch) {
    // The blend weight runs from 0 at notch 0 to 9/9 = 1 at notch 9, and the far end is itself a
    // mixture, so notch 9 stops short of the full warn colour. Notch 10 then starts at plain warn,
    // which leaves a visible jump between 9 and 10.
    if (notch <= 9) {
        return blend_colour(palette.good, blend_colour(palette.good, palette.warn, 0.7),
                            static_cast<double>(notch) / 9);
    }
    // The weight is (notch - 10) / 5: 0 at notch 10, 0.4 at 12, 1 at 15. From 16 on the colour is
    // flat, so larger values need no clamping here.
    if (notch <= 15) {
        return blend_colour(palette.warn, blend_colour(palette.warn, palette.bad, 0.6),
                            static_cast<double>(notch - 10) / 5);
    }
    return palette.bad;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// action; the return after it covers a value outside the listed ones.
ImU32 rating_action_colour(const ThemePalette& palette, RatingAction action) {
    switch (action) {
        case RatingAction::Assigned:
            return palette.accent;
        case RatingAction::Upgraded:
            return palette.good;
        case RatingAction::Downgraded:
            return palette.bad;
        case RatingAction::Affirmed:
            return palette.muted;
    }
    return palette.muted;
}

ImU32 rating_outlook_colour(const ThemePalette& palette, RatingOutlook outlook) {
    switch (outlook) {
        case RatingOutlook::Positive:
            return palette.good;
        case RatingOutlook::Stable:
            return palette.muted;
        case RatingOutlook::Negative:
            return palette.bad;
    }
    return palette.muted;
}

// Measures and draws with whatever font is current, so callers that centre text must measure it
// under the same ScopedFont. The position is rounded to whole pixels to keep glyphs sharp, and the
// logged rectangle starts from the rounded position. Both ends of the text are passed on because a
// string_view need not end in a null character.
ImVec2 draw_chart_text(ImDrawList* list, ImVec2 pos, ImU32 colour, std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    pos = ImVec2(std::round(pos.x), std::round(pos.y));
    list->AddText(pos, colour, begin, end);
    log_item(text, pos.x, pos.y, pos.x + size.x, pos.y + size.y);
    return size;
}

// Eases 0..1 with an overshoot: with r = 1 - a the result is 1 - r³ + r·sin(πr). It starts at
// about 0, reaches 1 - 0.125 + 0.5 = 1.375 at a = 0.5 and settles at exactly 1. Callers must
// therefore expect values above 1, and rounding in the sine can leave the start a hair below 0.
float elastic_pop(float a) {
    const float r = 1 - std::clamp(a, 0.0f, 1.0f);
    return 1 - r * r * r + r * std::sin(std::numbers::pi_v<float> * r);
}

namespace {

constexpr ImU32 WHITE = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);

// Clamps before indexing, so a notch past the end of the scale reads as the lowest rating instead
// of running off RATING_SCALE.
std::string_view notch_label(unsigned notch) {
    return RATING_SCALE[std::min<unsigned>(notch, LOWEST_NOTCH)];
}

// The rectangle test is pure geometry, with clipping to the window turned off by the last
// argument, so the window test is what stops a hit through another window lying on top. The flag
// lets hovering go on while some item is held active.
bool pointer_in(const Rect& rect) {
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           ImGui::IsMouseHoveringRect(rect.min, rect.max, false);
}

}  // namespace

// ---- 2. Badge and scale ---------------------------------------------------------

std::string rating_badge_hover_text(unsigned notch) {
    if (notch >= LOWEST_NOTCH) return fmt::format("{}: the lowest rating", notch_label(notch));
    return fmt::format("{}: {:+.1f} points a trade or better", notch_label(notch),
                       notch_points_per_trade(notch));
}

// The lowest notch has no floor, so it is described by a ceiling, printed as "-2.0" by the signed
// format. That number is a literal here and does not come from notch_points_per_trade.
std::string rating_scale_hover_text(unsigned notch) {
    if (notch >= LOWEST_NOTCH) {
        return fmt::format("{} \u00B7 {}: below {:+.1f} points a trade", notch_label(notch),
                           rating_band_of(notch), -2.0);
    }
    return fmt::format("{} \u00B7 {}: {:+.1f} points a trade or better", notch_label(notch),
                       rating_band_of(notch), notch_points_per_trade(notch));
}

// Works in pixels: s scales the whole badge and u turns points into pixels, while the font sizes
// carry only s. The hover test must directly follow the Dummy, since ImGui answers it for the last
// item submitted.
void draw_rating_badge(const ThemePalette& palette, unsigned notch, float s) {
    notch = std::min<unsigned>(notch, LOWEST_NOTCH);
    const float u = pixels_per_point();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(170 * s * u, 128 * s * u);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    ImGui::PushID("rating_badge");
    ImGui::Dummy(size);
    const bool hovered = ImGui::IsItemHovered();
    const std::string label(notch_label(notch));
    log_item(fmt::format("rating badge {}", label));
    const ImGuiID id = ImGui::GetID("pop");
    ImGui::PopID();

    AnimContext anim = ui_anim_context();
    const float a = appear_progress(anim, id, 0.1f, 0.55f);
    // The pop starts at about zero, possibly just under it; the floor keeps the scale factor
    // positive, so the badge is never collapsed to a point or mirrored.
    const float pop = std::max(elastic_pop(a), 0.01f);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // The mark has to be taken before the first shape is added, because scale_shapes_since works
    // on what was added after it. Text is logged while being drawn, so the log holds its full-size
    // rectangles, not the animated ones.
    const ShapeMark mark = mark_shapes(list);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    list->AddRectFilled(min, max, rating_colour(palette, notch), 16 * s * u);
    {
        ScopedFont font(FontFamily::Semibold, 52 * s);
        const ImVec2 extent = ImGui::CalcTextSize(label.c_str());
        draw_chart_text(list, ImVec2(centre.x - extent.x / 2, centre.y - 10 * s * u - extent.y / 2),
                        WHITE, label);
    }
    {
        // The floor of 9 takes over once s falls below about 0.82, so the band name stays legible
        // on small badges.
        ScopedFont font(FontFamily::Semibold, std::max(11 * s, 9.0f));
        const std::string_view band = rating_band_of(notch);
        const ImVec2 extent = ImGui::CalcTextSize(band.data(), band.data() + band.size());
        draw_chart_text(list, ImVec2(centre.x - extent.x / 2, centre.y + 36 * s * u - extent.y / 2),
                        fade_colour(WHITE, 0.85f), band);
    }
    scale_shapes_since(mark, centre, pop);
    if (hovered) show_whole_text_tooltip(rating_badge_hover_text(notch));
}

// Lays the cells out from the worst rating at the left to the best at the right. The literals 20
// and 21 are the gaps and cells of a scale whose LOWEST_NOTCH is 20 and must change together with
// it.
void draw_rating_scale(const ThemePalette& palette, unsigned notch) {
    notch = std::min<unsigned>(notch, LOWEST_NOTCH);
    const float u = pixels_per_point();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The minimum of 126 points keeps cells from vanishing in a narrow column: less 20 gaps of 2,
    // it leaves 86 / 21, about 4.1 points a cell.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 21 * 6 * u);
    ImGui::PushID("rating_scale");
    ImGui::Dummy(ImVec2(width, 58 * u));
    const ImGuiID spring_id = ImGui::GetID("pointer_x");
    const ImGuiID drop_id = ImGui::GetID("pointer_drop");
    ImGui::PopID();
    ImDrawList* list = ImGui::GetWindowDrawList();

    const float gap = 2 * u;
    const float cell = (width - 20 * gap) / 21;
    const float cells_top = origin.y + 14 * u;
    const float cells_bottom = cells_top + 16 * u;
    // The index is reversed: notch 20 starts at origin.x, and notch 0 lies 20 cells and gaps
    // further right, its right edge meeting origin.x + width.
    auto cell_rect = [&](unsigned n) {
        const float x = origin.x + static_cast<float>(LOWEST_NOTCH - n) * (cell + gap);
        return Rect{ImVec2(x, cells_top), ImVec2(x + cell, cells_bottom)};
    };
    std::optional<unsigned> hovered;
    for (unsigned n = 0; n <= LOWEST_NOTCH; ++n) {
        const Rect r = cell_rect(n);
        const ImU32 colour = rating_colour(palette, n);
        list->AddRectFilled(r.min, r.max, n == notch ? colour : fade_colour(colour, 0.45f), 3 * u);
        log_item(notch_label(n), r.min.x, r.min.y, r.max.x, r.max.y);
        if (pointer_in(r)) hovered = n;
    }

    // Labels under the cells: a few for orientation, the current one bold.
    const float labels_top = cells_bottom + 4 * u;
    {
        ScopedFont font(FontFamily::Proportional, 11);
        for (unsigned n : {0u, 2u, 5u, 8u, 11u, 14u, 17u, 20u}) {
            // Leaves out the current notch and its direct neighbours, whose labels would run into
            // the bold one: for notch 9, label 8 is dropped and 11 stays. Adding on either side
            // instead of subtracting avoids unsigned wrap-around at notch 0.
            if (n == notch || (n + 1 == notch || n == notch + 1)) continue;
            const Rect r = cell_rect(n);
            const std::string_view text = notch_label(n);
            const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
            draw_chart_text(list, ImVec2(r.centre().x - extent.x / 2, labels_top), palette.muted,
                            text);
        }
    }
    {
        ScopedFont font(FontFamily::Semibold, 12);
        const Rect r = cell_rect(notch);
        const std::string_view text = notch_label(notch);
        const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        // Keeps the bold label within the row at the two end cells, where centring it could push
        // it past the edge.
        const float x =
            std::clamp(r.centre().x - extent.x / 2, origin.x, origin.x + width - extent.x);
        draw_chart_text(list, ImVec2(x, labels_top), palette.text, text);
    }

    // The boundary between BB+ (notch 10) and BBB- (notch 9).
    const float boundary = cell_rect(10).max.x + gap / 2;
    list->AddLine(ImVec2(boundary, origin.y + 1 * u), ImVec2(boundary, cells_bottom + 2 * u),
                  fade_colour(palette.text, 0.6f), 2 * u);
    log_item("investment grade boundary", boundary - 1 * u, origin.y, boundary + 1 * u,
             cells_bottom);
    // The pointer: sprung across, dropped in from above.
    AnimContext anim = ui_anim_context();
    const float x =
        spring_value(anim, spring_id, cell_rect(notch).centre().x, QUICK_STIFFNESS, QUICK_DAMPING);
    const float drop = appear_progress(anim, drop_id, 0.35f, 0.5f);
    // The tip starts 11 points above the cells and comes to rest 1 point above them. The overshoot
    // carries it into the cells on the way: at drop = 0.5 it is 2.75 points below their top.
    const float tip = cells_top - 1 * u - 10 * u * (1 - elastic_pop(drop));
    list->AddTriangleFilled(ImVec2(x - 6 * u, tip - 8 * u), ImVec2(x + 6 * u, tip - 8 * u),
                            ImVec2(x, tip), fade_colour(palette.text, drop));

    {
        // The words beside the line give way to the pointer when it comes
        // near them.
        ScopedFont font(FontFamily::Proportional, 10.5f);
        const std::string_view left = "\u25C0 speculative";
        const std::string_view right = "investment grade \u25B6";
        const float left_width = ImGui::CalcTextSize(left.data(), left.data() + left.size()).x;
        const float right_width = ImGui::CalcTextSize(right.data(), right.data() + right.size()).x;
        float left_end = boundary - 6 * u;
        float right_start = boundary + 6 * u;
        // The test uses the pointer's sprung x, so the words move while it travels. In points,
        // with the boundary at 100 and a left text 50 wide, the text spans 44 to 94; a pointer at
        // 60 pulls its end to 52, while one at 30 leaves it alone. The right side mirrors this.
        if (x < boundary && x + 8 * u > left_end - left_width)
            left_end = std::min(left_end, x - 8 * u);
        if (x > boundary && x - 8 * u < right_start + right_width)
            right_start = std::max(right_start, x + 8 * u);
        draw_chart_text(list, ImVec2(left_end - left_width, origin.y - 1 * u), palette.muted, left);
        draw_chart_text(list, ImVec2(right_start, origin.y - 1 * u), palette.muted, right);
    }

    if (hovered) show_whole_text_tooltip(rating_scale_hover_text(*hovered));
}

// ---- 3. History chart -------------------------------------------------------------

RatingHistoryLayout rating_history_layout(std::span<const RatingReview> reviews,
                                          const std::optional<RatingReview>& provisional,
                                          const Rect& plot) {
    // Expects the reviews in date order, oldest first, since the front and back give the time
    // axis. With no reviews the layout comes back empty, even if there is a provisional one.
    RatingHistoryLayout layout;
    if (reviews.empty()) return layout;
    const Date first = reviews.front().date;
    const Date last = provisional ? provisional->date : reviews.back().date;
    // At least one day, so that a single review, or several on one date, does not divide by zero;
    // such points land on the left edge.
    const int span = std::max(days_between(first, last), 1);
    auto x_of = [&](Date date) {
        const int days = std::clamp(days_between(first, date), 0, span);
        return plot.min.x + plot.width() * static_cast<float>(days) / static_cast<float>(span);
    };
    auto y_of = [&](unsigned notch) {
        return plot.min.y +
               plot.height() * static_cast<float>(std::min<unsigned>(notch, LOWEST_NOTCH)) / 20;
    };
    for (size_t i = 0; i < reviews.size(); ++i) {
        const ImVec2 point(x_of(reviews[i].date), y_of(reviews[i].notch));
        // Each review after the first adds a corner at its own x on the previous height, which
        // makes the path a staircase. Three reviews give five vertices, so review_vertex holds 0,
        // 2, 4; it must be recorded after the corner and before the point itself is pushed.
        if (i > 0) layout.path.emplace_back(point.x, y_of(reviews[i - 1].notch));
        layout.review_vertex.push_back(layout.path.size());
        layout.path.push_back(point);
        layout.review_points.push_back(point);
    }
    if (provisional) layout.provisional = ImVec2(x_of(provisional->date), y_of(provisional->notch));
    const int first_year = static_cast<int>(first.year());
    const int last_year = static_cast<int>(last.year());
    // Starting a year after the first review keeps each 1 January within the axis: reviews from
    // November 2023 to February 2025 give lines for 2024 and 2025.
    for (int year = first_year + 1; year <= last_year; ++year) {
        layout.year_lines.emplace_back(year, x_of(make_date(year, 1, 1)));
    }
    return layout;
}

namespace {

// The point `at` is the middle of the flat side, and the tip lies 7 points beyond it. Both
// branches list the corners clockwise on screen, the winding ImGui's anti-aliased fills expect.
void draw_mark_triangle(ImDrawList* list, ImVec2 at, bool up, ImU32 colour, float u) {
    const float w = 4 * u;
    if (up) {
        list->AddTriangleFilled(ImVec2(at.x, at.y - 7 * u), ImVec2(at.x + w, at.y),
                                ImVec2(at.x - w, at.y), colour);
    } else {
        list->AddTriangleFilled(ImVec2(at.x - w, at.y), ImVec2(at.x + w, at.y),
                                ImVec2(at.x, at.y + 7 * u), colour);
    }
}

}  // namespace

void draw_rating_history_chart(const ThemePalette& palette, std::span<const RatingReview> reviews,
                               const std::optional<RatingReview>& provisional) {
    const float u = pixels_per_point();
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text("Rating since the first review");
    }
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text("One step a month end. Above the line is investment grade.");
        ImGui::PopStyleColor();
    }
    // The headings are already out at this point, so an empty history shows them alone and
    // reserves no chart area. Code below relies on at least one review, for instance when it takes
    // back().
    if (reviews.empty()) return;

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 120 * u);
    ImGui::PushID("rating_history");
    ImGui::Dummy(ImVec2(width, 260 * u));
    const bool hovered_area = ImGui::IsItemHovered();
    const ImGuiID draw_id = ImGui::GetID("draw");
    const ImGuiID end_id = ImGui::GetID("end");
    ImGui::PopID();
    // The margins inside the reserved area hold the notch labels at the left and the year labels
    // below.
    const Rect plot{ImVec2(origin.x + 44 * u, origin.y + 6 * u),
                    ImVec2(origin.x + width - 10 * u, origin.y + 260 * u - 20 * u)};
    const RatingHistoryLayout layout = rating_history_layout(reviews, provisional, plot);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Takes a fraction so that edges can fall between two notches: 9.5 and 15.5 are the places
    // where rating_colour changes its range. The formula must stay the same as in
    // rating_history_layout, or bands and labels would drift from the path.
    auto y_of = [&](float notch) { return plot.min.y + plot.height() * notch / 20; };

    // Bands, the investment-grade line and the notch labels.
    list->AddRectFilled(ImVec2(plot.min.x, y_of(0)), ImVec2(plot.max.x, y_of(9.5f)),
                        fade_colour(palette.good, 0.07f));
    list->AddRectFilled(ImVec2(plot.min.x, y_of(9.5f)), ImVec2(plot.max.x, y_of(15.5f)),
                        fade_colour(palette.warn, 0.07f));
    list->AddRectFilled(ImVec2(plot.min.x, y_of(15.5f)), ImVec2(plot.max.x, y_of(20)),
                        fade_colour(palette.bad, 0.07f));
    const ImVec2 line[2] = {ImVec2(plot.min.x, y_of(9.5f)), ImVec2(plot.max.x, y_of(9.5f))};
    add_dashed_polyline(list, line, 2, fade_colour(palette.muted, 0.7f), 1 * u, 6 * u, 4 * u);
    {
        ScopedFont font(FontFamily::Proportional, 11);
        for (unsigned n : {0u, 2u, 5u, 8u, 11u, 14u, 17u, 20u}) {
            const std::string_view text = notch_label(n);
            const ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
            draw_chart_text(
                list,
                ImVec2(plot.min.x - 8 * u - extent.x, y_of(static_cast<float>(n)) - extent.y / 2),
                palette.muted, text);
        }
        for (const auto& [year, x] : layout.year_lines) {
            list->AddLine(ImVec2(x, plot.min.y), ImVec2(x, plot.max.y),
                          fade_colour(palette.border, 0.5f), 1 * u);
            const std::string text = fmt::format("{}", year);
            const ImVec2 extent = ImGui::CalcTextSize(text.c_str());
            draw_chart_text(list, ImVec2(x - extent.x / 2, plot.max.y + 4 * u), palette.muted,
                            text);
        }
    }

    // The path draws itself in; the up and down marks follow its tip.
    AnimContext anim = ui_anim_context();
    const float p = appear_progress(anim, draw_id, 0.2f, 1.1f);
    const std::vector<ImVec2> drawn = trim_polyline(layout.path, p);
    if (drawn.size() >= 2) {
        list->AddPolyline(drawn.data(), static_cast<int>(drawn.size()), palette.accent, 0,
                          2.5f * u);
    }
    // Starts at 1, so the first review gets no mark whatever its action.
    for (size_t i = 1; i < reviews.size(); ++i) {
        const RatingAction action = reviews[i].action;
        if (action != RatingAction::Upgraded && action != RatingAction::Downgraded) continue;
        // A mark waits until the drawn part of the path reaches its review's vertex. The small
        // tolerance keeps rounding from holding back a mark at the very end when p is 1.
        if (polyline_fraction_at(layout.path, layout.review_vertex[i]) > p + 1e-6f) continue;
        const ImVec2 at = layout.review_points[i];
        if (action == RatingAction::Upgraded) {
            draw_mark_triangle(list, ImVec2(at.x, at.y - 9 * u), true, palette.good, u);
        } else {
            draw_mark_triangle(list, ImVec2(at.x, at.y + 9 * u), false, palette.bad, u);
        }
    }
    // The end dot and the provisional leg have their own progress, first asked for once the path
    // is complete, so they follow it.
    if (p >= 1) {
        const float e = appear_progress(anim, end_id, 0, 0.4f);
        const ImVec2 end = layout.review_points.back();
        if (layout.provisional) {
            // The same horizontal-then-vertical step as the path, dashed because this review is
            // kept out of layout.path.
            const ImVec2 leg[3] = {end, ImVec2(layout.provisional->x, end.y), *layout.provisional};
            add_dashed_polyline(list, leg, 3, fade_colour(palette.accent, 0.7f * e), 1.5f * u,
                                4 * u, 3 * u);
            list->AddCircle(*layout.provisional, std::max(4 * u * e, 0.5f), palette.accent, 0,
                            1.5f * u);
        }
        const float r = 6 * u * elastic_pop(e);
        // The radius starts at about zero, so a floor of half a pixel keeps the circle drawable.
        list->AddCircleFilled(end, std::max(r, 0.5f), rating_colour(palette, reviews.back().notch));
        list->AddCircle(end, std::max(r, 0.5f), palette.surface, 0, 2 * u);
        log_item("rating end dot", end.x - r, end.y - r, end.x + r, end.y + r);
    }

    // Hover: the nearest review in x, or the provisional one close by.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The margin of 6 points lets marks on the plot's edge, such as the first and last review, be
    // reached from just outside.
    if (hovered_area && pointer_in(plot.expanded(6 * u))) {
        std::string text;
        float guide_x = 0;
        // The provisional point is tested first and by true distance, since a search by x alone
        // covers only the reviews. It is set only when `provisional` is, so the dereference below
        // holds.
        if (layout.provisional && std::hypot(mouse.x - layout.provisional->x,
                                             mouse.y - layout.provisional->y) <= 12 * u) {
            guide_x = layout.provisional->x;
            text = fmt::format("If reviewed today\n{}", format_review_tooltip(*provisional));
        } else {
            size_t best = 0;
            for (size_t i = 1; i < layout.review_points.size(); ++i) {
                // The strict comparison keeps the earlier review on a tie. The index found here
                // serves both review_points and reviews, which rating_history_layout fills one for
                // one.
                if (std::abs(layout.review_points[i].x - mouse.x) <
                    std::abs(layout.review_points[best].x - mouse.x)) {
                    best = i;
                }
            }
            guide_x = layout.review_points[best].x;
            text = format_review_tooltip(reviews[best]);
        }
        list->AddLine(ImVec2(guide_x, plot.min.y), ImVec2(guide_x, plot.max.y),
                      fade_colour(palette.muted, 0.5f), 1 * u);
        show_whole_text_tooltip(text);
    }
}

}  // namespace qm
