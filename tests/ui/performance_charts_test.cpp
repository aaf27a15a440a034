// The performance charts: the third-scaled axis, the dots' jitter, size,
// fade, fall and edges, the trend line, the draw-in clock on a context of
// its own, the review journey's hover texts, and the form line's span,
// thinning and best mark.
#include "ui/performance_charts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/widget_memory.h"
#include "platform/repaint.h"
#include "rating/review_texts.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Wraps a drawing in the harness's light window, so colours and positions come from one setting.
void draw_light(const std::function<void()>& body) { test::draw_in_light_window("charts", body); }

TEST(PerformanceCharts, ThirdScaledAxis) {
    struct Case {
        double value, position;
    };
    // With bounds of 20 and 3, 0 to 3 fills the first third and 3 to 20 the second: 11.5 is 8.5 of
    // 17 past 3, so 1/3 + 1/6 = 0.5. The value 30 lies half-way through the last third, and 60 and
    // 500 both stop at 1.
    for (const Case& c : {Case{0, 0}, Case{1.5, 1.0 / 6}, Case{3, 1.0 / 3}, Case{11.5, 0.5},
                          Case{20, 2.0 / 3}, Case{30, 5.0 / 6}, Case{60, 1}, Case{500, 1}}) {
        SCOPED_TRACE(c.value);
        const ThirdScalePosition p = third_scale_position(c.value, 20, 3);
        EXPECT_NEAR(p.value, c.position, 1e-12);
        EXPECT_FLOAT_EQ(p.single, static_cast<float>(c.position));
    }
}

// Makes a score with just the fields the charts need. A missing win or loss means that the period
// had no such trade; the label comes from the start date.
PeriodScore period(std::optional<double> win, std::optional<double> loss, uint64_t trades,
                   Date start = make_date(2024, 7, 1)) {
    PeriodScore p;
    p.usual_win = win;
    p.usual_loss = loss;
    p.trades = trades;
    p.start = start;
    p.label = format_date(start, "%d %b %Y");
    return p;
}

TEST(PerformanceCharts, DotsJitterFadeAndSitOnTheirEdges) {
    EXPECT_EQ(journey_jitter(0).x, 4);
    EXPECT_EQ(journey_jitter(0).y, 2);
    EXPECT_EQ(journey_jitter(1).x, 3);
    EXPECT_EQ(journey_jitter(1).y, 1);
    EXPECT_EQ(journey_jitter(2).x, 2);
    EXPECT_EQ(journey_jitter(2).y, 0);
    // Down by one each dot, wrapping from -5 to +5.
    for (size_t i = 1; i < 40; ++i) {
        // Each axis runs through the eleven offsets from +5 to -5 and starts over. The axes start
        // at different values, so they wrap at different dots.
        SCOPED_TRACE(i);
        const ImVec2 a = journey_jitter(i - 1), b = journey_jitter(i);
        EXPECT_EQ(b.x, a.x == -5 ? 5 : a.x - 1);
        EXPECT_EQ(b.y, a.y == -5 ? 5 : a.y - 1);
    }
    EXPECT_FLOAT_EQ(journey_dot_radius(4, 16), 6);
    EXPECT_FLOAT_EQ(journey_dot_radius(3, 0), 9);  // the largest counts as at least 1
    EXPECT_FLOAT_EQ(journey_dot_fade(3, 4), 1);
    // The older of two dots comes to 0.12 + 0.22 = 0.34, so old periods fade but stay visible; the
    // newest is fully opaque.
    EXPECT_FLOAT_EQ(journey_dot_fade(0, 2), 0.12f + 0.88f / 4);
    // A lone dot falls at once, and the last of three waits 0.6.
    EXPECT_FLOAT_EQ(journey_fall_delay(0, 1), 0);
    EXPECT_FLOAT_EQ(journey_fall_delay(2, 3), 0.6f);

    const Rect plot{ImVec2(0, 0), ImVec2(622, 364)};
    const Rect zone = journey_zone_area(plot);
    // The zone leaves 22 points on the left and at the bottom and 2 on the other two sides.
    EXPECT_EQ(zone, (Rect{ImVec2(22, 2), ImVec2(620, 342)}));
    const std::vector<PeriodScore> scores = {
        period(12, std::nullopt, 5),  // no losing trade: the right edge
        period(std::nullopt, 8, 5),   // no winning trade: the bottom edge
        period(60, 60, 5),            // the top left corner
    };
    // Centres stay 10 points inside the zone before jitter: x from 32 to 610 and y from 12 to 332.
    // A bigger usual win is higher and a bigger usual loss further left. Dot 0 lands at 610 + 4 =
    // 614, dot 1 at 332 + 1 = 333.
    const std::vector<JourneyDot> dots = journey_dots(scores, zone, 20, 3);
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_FLOAT_EQ(dots[0].centre.x, 610 + 4);
    EXPECT_FLOAT_EQ(dots[1].centre.y, 332 + 1);
    EXPECT_FLOAT_EQ(dots[2].centre.x, 32 + 2);
    EXPECT_FLOAT_EQ(dots[2].centre.y, 12 + 0);

    // A single period: one trend point, on the dot.
    const std::vector<JourneyDot> single = journey_dots(std::vector{period(5, 2, 3)}, zone, 20, 3);
    const std::vector<ImVec2> trend = journey_trend_points(single);
    ASSERT_EQ(trend.size(), 1u);
    EXPECT_FLOAT_EQ(trend[0].x, single[0].centre.x);
    EXPECT_FLOAT_EQ(trend[0].y, single[0].centre.y);
    // Twelve dots: the last ten, each the mean of up to three.
    std::vector<JourneyDot> twelve;
    // The x of each dot is its index, so a mean of x tells which dots went into it.
    for (int i = 0; i < 12; ++i) twelve.push_back({ImVec2(static_cast<float>(i), 0), 3});
    const std::vector<ImVec2> t12 = journey_trend_points(twelve);
    // Twelve dots have ten full groups of three; the last is (9 + 10 + 11) / 3 = 10.
    ASSERT_EQ(t12.size(), 10u);
    EXPECT_FLOAT_EQ(t12[0].x, 1);  // (0 + 1 + 2) / 3
    EXPECT_FLOAT_EQ(t12[9].x, 10);
}

TEST(PerformanceCharts, DrawInClockRestartsOnNewContentOrAFrameAway) {
    WidgetMemory memory;
    // The queue's own clock stands still at 0, so a request is due at once when it asks for no
    // delay.
    auto queue = std::make_shared<RepaintQueue>([] { return 0.0; });
    AnimContext ctx{0, 1.0f / 60, 1, &memory, RepaintHandle(queue)};
    // Moves to the next frame and throws away pending repaint requests, so a later take_due
    // reports just what was asked for since.
    auto next = [&](double dt) {
        ctx.time += dt;
        ++ctx.frame;
        queue->take_due();
    };
    const ImGuiID chart = 42;
    const std::vector<PeriodScore> weeks = {period(4, 2, 3, make_date(2024, 7, 1)),
                                            period(9, 1, 2, make_date(2024, 7, 8))};
    std::vector<PeriodScore> months = weeks;
    // The numbers stay equal and one label differs, so the label must be part of the key for a
    // switch of period kind to replay the drawing.
    months[1].label = "Jul 2024";
    const JourneyDrawKey week_key = journey_draw_key(weeks);
    EXPECT_EQ(week_key.count, 2u);
    EXPECT_EQ(week_key.trades, 5u);
    EXPECT_NE(journey_key_hash(week_key), journey_key_hash(journey_draw_key(months)));

    ctx.time = 10;
    // The value returned is the time since the drawing began, not a point in time: 0 here although
    // the context stands at 10.
    EXPECT_DOUBLE_EQ(chart_draw_in_start(ctx, chart, week_key), 0);
    EXPECT_TRUE(queue->take_due());
    // The same data every frame: the clock runs on, then stops asking.
    for (int i = 0; i < 300; ++i) {
        next(1.0 / 60);
        chart_draw_in_start(ctx, chart, week_key);
    }
    next(0.5);
    // 300 frames of 1/60 are 5 seconds, and 0.5 more make 5.5. The animation is over by then, so
    // no further repaint is asked for and the app can go idle.
    EXPECT_NEAR(chart_draw_in_start(ctx, chart, week_key), 5.5, 1e-6);
    EXPECT_FALSE(queue->take_due());
    // Another period kind: from the start.
    next(1.0 / 60);
    EXPECT_DOUBLE_EQ(chart_draw_in_start(ctx, chart, journey_draw_key(months)), 0);
    next(1.0);
    EXPECT_NEAR(chart_draw_in_start(ctx, chart, journey_draw_key(months)), 1.0, 1e-6);
    // One second in, the drawing is still running and must ask for its next frame.
    EXPECT_TRUE(queue->take_due());
    // A frame without the chart: from the start again.
    next(1.0 / 60);
    next(1.0 / 60);
    EXPECT_DOUBLE_EQ(chart_draw_in_start(ctx, chart, journey_draw_key(months)), 0);
    // Each chart keeps its own record.
    next(0.5);
    // A neighbouring id with the same key starts at 0, while the first chart goes on at 0.5.
    EXPECT_DOUBLE_EQ(chart_draw_in_start(ctx, chart + 1, journey_draw_key(months)), 0);
    EXPECT_NEAR(chart_draw_in_start(ctx, chart, journey_draw_key(months)), 0.5, 1e-6);
}

// Derives the action from the two notches, where a lower notch is the better rating: 9 to 12 is a
// downgrade, 9 to 9 is affirmed, and no previous notch means a first rating.
RatingReview review(Date date, unsigned notch, size_t window_start, size_t trades,
                    std::optional<unsigned> previous) {
    RatingReview r;
    r.date = date;
    r.notch = notch;
    r.window_start = window_start;
    r.trades = trades;
    r.has_previous = previous.has_value();
    r.previous_notch = previous.value_or(0);
    r.action = !previous            ? RatingAction::Assigned
               : *previous == notch ? RatingAction::Affirmed
               : notch < *previous  ? RatingAction::Upgraded
                                    : RatingAction::Downgraded;
    r.reason = "From the window";
    return r;
}

// Gives the outcome that fits the return, so the two fields agree. The bounds belong to the larger
// class: 20 is a big win, 3 a medium win, -3 a medium loss and -20 a big loss. Zero falls under
// small loss.
ScoredTrade trade(double pct) {
    ScoredTrade t;
    t.return_pct = pct;
    t.outcome = pct >= 20   ? TradeOutcome::BigWin
                : pct >= 3  ? TradeOutcome::MediumWin
                : pct > 0   ? TradeOutcome::SmallWin
                : pct > -3  ? TradeOutcome::SmallLoss
                : pct > -20 ? TradeOutcome::MediumLoss
                            : TradeOutcome::BigLoss;
    return t;
}

TEST(PerformanceCharts, ReviewJourneyHoverTexts) {
    std::vector<ScoredTrade> trades;
    // Every third trade loses, from the first on: 7 losses and 13 wins, so the first window has
    // both a usual win and a usual loss.
    for (int i = 0; i < 20; ++i) trades.push_back(trade(i % 3 == 0 ? -4 : 6));
    for (int i = 0; i < 4; ++i) trades.push_back(trade(-5));
    const std::vector<RatingReview> reviews = {
        review(make_date(2024, 5, 31), 9, 0, 20, std::nullopt)};
    // This window covers the four trades from index 20 up to 24, the losses added last, and moves
    // the notch from 9 to 12.
    const RatingReview provisional = review(make_date(2024, 6, 12), 12, 20, 24, 9);

    // Losses only: the usual win is "—".
    const PeriodScore losses =
        score_trade_group(std::span(trades).subspan(20), "Jun 2024", provisional.date);
    // The dash replaces a number where no winning trade exists; a 0% would read as a real result.
    EXPECT_EQ(review_journey_tooltip(provisional, losses, true),
              "If reviewed today\n" + format_review_tooltip(provisional) +
                  "\nLast 4 trades: usual win \u2014 \u00B7 usual loss 5%");

    test::HeadlessUi ui;
    auto draw = [&] {
        draw_light(
            [&] { draw_rating_journey_chart(palette_for(false), reviews, provisional, trades); });
    };
    ui.frame(draw);
    ui.frame(draw, 5.0);
    ASSERT_TRUE(ui.find("Why it moved"));
    // Dot 0 is the stored review, so dot 1 is the provisional one added after it.
    const auto newest = ui.find("journey dot 1");
    ASSERT_TRUE(newest);
    ASSERT_TRUE(ui.find("you are here"));
    ui.move_pointer((newest->min_x + newest->max_x) / 2, (newest->min_y + newest->max_y) / 2);
    ui.frame(draw);
    ui.frame(draw);
    bool found = false;
    for (const LoggedItem& item : ui.items()) {
        // Searches by the opening words, because the hover text goes on over several lines in one
        // item.
        if (item.label.starts_with("If reviewed today\n")) {
            found = true;
            EXPECT_NE(item.label.find("usual win \u2014"), std::string::npos) << item.label;
        }
    }
    EXPECT_TRUE(found);
}

TEST(PerformanceCharts, FormLineSpanThinningAndBest) {
    const Rect plot{ImVec2(30, 4), ImVec2(730, 184)};
    // All on one date: a span of one day, every point at the left edge.
    std::vector<ImVec2> points;
    // The plot is 180 points high for a form of 0 to 100: 20 lies 36 points above the bottom edge
    // at 184, and 100 reaches the top at 4.
    for (double v : {20.0, 50.0, 100.0}) {
        push_form_chart_point(points, make_date(2024, 7, 1), v, make_date(2024, 7, 1), 1, plot);
    }
    for (const ImVec2& p : points) EXPECT_FLOAT_EQ(p.x, 30);
    EXPECT_FLOAT_EQ(points[0].y, 184 - 36);
    EXPECT_FLOAT_EQ(points[2].y, 4);

    // 5000 points over 700 of width is a little more than 7, rounded up to 8. Indices 0 to 4992 in
    // eights are 625, and the final point 4999 is added so that the line ends on the latest form:
    // 626.
    EXPECT_EQ(form_line_step(5000, 700), 8u);
    const std::vector<size_t> indices = form_line_indices(5000, 700);
    EXPECT_EQ(indices.size(), 626u);
    EXPECT_EQ(indices[624], 4992u);
    EXPECT_EQ(indices.back(), 4999u);
    EXPECT_EQ(form_line_step(3, 700), 1u);
    // The last index is added even when the steps already reached it, which gives the 2 twice; the
    // line then ends in a segment of no length.
    EXPECT_EQ(form_line_indices(3, 700), (std::vector<size_t>{0, 1, 2, 2}));

    const std::vector<FormPoint> form = {{make_date(2024, 3, 4), 60},
                                         {make_date(2024, 5, 2), 90},
                                         {make_date(2024, 8, 9), 72},
                                         {make_date(2024, 11, 20), 90},
                                         {make_date(2025, 1, 6), 84}};
    // Two dates share the best form of 90, and the later one gets the mark.
    EXPECT_EQ(best_form_index(form), 3u);
    // An empty history has no best point, so the result is empty, not index 0.
    EXPECT_FALSE(best_form_index({}));

    test::HeadlessUi ui;
    auto draw = [&] { draw_light([&] { draw_form_history_chart(palette_for(false), form); }); };
    ui.frame(draw);
    ui.frame(draw, 2.0);
    const auto best = ui.find("\u2605 best 90");
    const auto fy = ui.find("FY 2024-25");
    ASSERT_TRUE(best && fy);
    // The financial year starts on 1 April, so the year's label sits close to the May point, and
    // the mark has to be clear to its right.
    EXPECT_GT(best->min_x, fy->max_x);  // over 20 November, not 2 May
    EXPECT_TRUE(ui.find("form end dot"));
    EXPECT_TRUE(ui.find("100"));

    // The marked point lies just under its label, so the pointer goes 10 points below it to hover
    // over that point.
    ui.move_pointer((best->min_x + best->max_x) / 2 + 2, best->max_y + 10);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(ui.find("20 Nov 2024 \u00B7 form 90 (Master)"));
}

}  // namespace
}  // namespace qm
