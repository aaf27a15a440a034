/*
 * Tests the run chart of profit and loss in two layers. The first calls the plain functions on
 * fixed dates and amounts in paise: a zoom and today's date give a range, the range is cut into
 * buckets, day sums are added to the buckets, and running totals and an axis scale follow. The
 * second draws the whole card frame by frame through CardFrames, moving the pointer, wheel and
 * buttons and then looking for text on screen. There the PnlRunView is the state carried from
 * frame to frame, so a test may read it or set it between draws.
 */
#include "ui/pnl_run_chart.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/ui_harness.h"
#include "ui/pages/pnl_run_card.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Lists the years newest first, the order in which the tests hand them to the range function and
// the card. Equal arguments give a single year; an oldest above newest gives an empty list.
std::vector<FinancialYear> years_from(int newest, int oldest) {
    std::vector<FinancialYear> years;
    for (int y = newest; y >= oldest; --y)
        years.push_back(financial_year_bounds(make_date(y, 4, 1)));
    return years;
}

// A range ends yesterday, so 15 June gives 14 June. Zoom 0 is the newest listed year, and each
// step above it adds one earlier year: zoom 2 from 2025 starts on 1 April 2023. Below zero come
// six months, three months and the month of yesterday, counting that month as the first: six
// months back from June start on 1 January. The start is held at the earliest listed year, and the
// end is lifted to the start when the year has not begun.
TEST(PnlRunChart, RangeAndLabelFromTheZoom) {
    const auto five = years_from(2025, 2021);
    const auto one = years_from(2025, 2025);
    const auto past = years_from(2023, 2023);
    struct Case {
        const char* name;
        std::vector<FinancialYear> years;
        Date today;
        int32_t zoom;
        Date start, end;
        std::string label;
        int32_t used, max;
    } cases[] = {
        {"first frame", five, make_date(2025, 6, 15), INT32_MAX, make_date(2021, 4, 1),
         make_date(2025, 6, 14), "Since the books began", 4, 4},
        {"zoom 2", five, make_date(2025, 6, 15), 2, make_date(2023, 4, 1), make_date(2025, 6, 14),
         "FY 2023-24 to FY 2025-26", 2, 4},
        {"zoom 0", five, make_date(2025, 6, 15), 0, make_date(2025, 4, 1), make_date(2025, 6, 14),
         "FY 2025-26", 0, 4},
        {"six months", five, make_date(2025, 6, 15), -1, make_date(2025, 1, 1),
         make_date(2025, 6, 14), "Last 6 months", -1, 4},
        {"three months", five, make_date(2025, 6, 15), -2, make_date(2025, 4, 1),
         make_date(2025, 6, 14), "Last 3 months", -2, 4},
        {"this month", five, make_date(2025, 6, 15), -9, make_date(2025, 6, 1),
         make_date(2025, 6, 14), "This month", -3, 4},
        {"yesterday in May", five, make_date(2025, 6, 1), -3, make_date(2025, 5, 1),
         make_date(2025, 5, 31), "This month", -3, 4},
        {"one day", five, make_date(2025, 4, 2), 0, make_date(2025, 4, 1), make_date(2025, 4, 1),
         "FY 2025-26", 0, 4},
        {"year not begun", five, make_date(2025, 3, 10), 0, make_date(2025, 4, 1),
         make_date(2025, 4, 1), "FY 2025-26", 0, 4},
        {"earliest year caps six months", one, make_date(2025, 6, 15), -1, make_date(2025, 4, 1),
         make_date(2025, 6, 14), "Last 6 months", -1, 0},
        {"single year widest", one, make_date(2025, 6, 15), INT32_MAX, make_date(2025, 4, 1),
         make_date(2025, 6, 14), "FY 2025-26", 0, 0},
        {"past year ends 31 March", past, make_date(2025, 6, 15), 0, make_date(2023, 4, 1),
         make_date(2024, 3, 31), "FY 2023-24", 0, 0},
        {"no years",
         {},
         make_date(2025, 6, 15),
         5,
         make_date(2025, 4, 1),
         make_date(2025, 6, 14),
         "FY 2025-26",
         0,
         0},
    };
    // The expectations below do not stop the loop, so the trace is what ties a failure to its row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PnlRunRange range = pnl_run_range(c.years, c.today, c.zoom);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
        EXPECT_EQ(range.label, c.label);
        // The range reports the zoom it used, not the one asked for: INT32_MAX comes back as 4
        // with five years, and -9 as -3. The maximum is one less than the number of years, and 0
        // for an empty list.
        EXPECT_EQ(range.zoom, c.used);
        EXPECT_EQ(range.max_zoom, c.max);
    }
}

// A bucket may not cross 1 April. The seven calendar weeks here become eight buckets, because the
// week from Monday 31 March to Sunday 6 April is cut into one day of the old year and six of the
// new.
TEST(PnlRunChart, BucketsSplitAtTheYearEnd) {
    // Weeks from Monday 3 March to Sunday 20 April 2025.
    const auto weeks =
        pnl_run_buckets(make_date(2025, 3, 3), make_date(2025, 4, 20), PnlRunGranularity::Week);
    // An ASSERT, since the lines below index up to weeks[7] and would read past the end of a
    // shorter result.
    ASSERT_EQ(weeks.size(), 8u);
    EXPECT_EQ(weeks[0].axis_label, "Mar");
    // The month name goes only on the first bucket that starts in a month, so 10 March stays blank
    // after 3 March.
    EXPECT_EQ(weeks[1].axis_label, "");
    EXPECT_FALSE(weeks[0].fy_marker);
    EXPECT_EQ(weeks[4].start, make_date(2025, 3, 31));
    EXPECT_EQ(weeks[4].end, make_date(2025, 3, 31));
    EXPECT_EQ(weeks[4].long_label, "31 Mar \u2013 31 Mar 2025");
    EXPECT_FALSE(weeks[4].fy_marker);
    EXPECT_EQ(weeks[5].start, make_date(2025, 4, 1));
    EXPECT_EQ(weeks[5].end, make_date(2025, 4, 6));
    // The marker is an optional that belongs to the bucket opening the new year. The one-day
    // bucket before it, 31 March, must stay without one.
    EXPECT_EQ(weeks[5].fy_marker, "FY 2025-26");
    EXPECT_EQ(weeks[5].axis_label, "Apr");
    EXPECT_EQ(weeks[5].long_label, "01 Apr \u2013 06 Apr 2025");
    EXPECT_EQ(weeks[7].end, make_date(2025, 4, 20));

    // A range that opens on 1 April carries no marker on its first bucket;
    // a range end cuts the last bucket short.
    const auto months =
        pnl_run_buckets(make_date(2025, 4, 1), make_date(2025, 6, 14), PnlRunGranularity::Month);
    ASSERT_EQ(months.size(), 3u);
    EXPECT_FALSE(months[0].fy_marker);
    EXPECT_EQ(months[0].long_label, "April 2025");
    EXPECT_EQ(months[2].end, make_date(2025, 6, 14));

    // Three days across a month end show the label rule by days: 31 May opens the range and 1 June
    // opens a month, so both are named, while 2 June is blank.
    const auto days =
        pnl_run_buckets(make_date(2025, 5, 31), make_date(2025, 6, 2), PnlRunGranularity::Day);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[2].long_label, "Mon 02 Jun 2025");
    EXPECT_EQ(days[0].axis_label, "May");
    EXPECT_EQ(days[1].axis_label, "Jun");
    EXPECT_EQ(days[2].axis_label, "");

    // Month labels gain the year once the range is 367 days or longer.
    const Date start = make_date(2024, 6, 1);
    // The limit is on the gap between the two dates. A gap of 366 days, to 2 June 2025, keeps the
    // bare month; one more day, to 3 June 2025, adds the year.
    EXPECT_EQ(pnl_run_buckets(start, add_days(start, 366), PnlRunGranularity::Month)[0].axis_label,
              "Jun");
    EXPECT_EQ(pnl_run_buckets(start, add_days(start, 367), PnlRunGranularity::Month)[0].axis_label,
              "Jun 24");
}

// Fills the aggregate in its member order: date, category, broker, totals. The strings come in by
// value so that they can be moved into place.
PnlDailyEntry entry(Date date, std::string category, std::string broker, PnlTotals totals) {
    return {date, std::move(category), std::move(broker), totals};
}

// Follows amounts from entries to day sums, then to buckets and running totals. The nets are 9,500
// on 31 March, 2,000 - 2,000 = 0 on 2 April and 250 on 20 April.
TEST(PnlRunChart, DaySumsFillTheirBucketsAndRun) {
    const std::vector<PnlDailyEntry> daily = {
        entry(make_date(2025, 3, 31), "F&O", "Zerodha Z1", {10'000, -500, 0}),
        entry(make_date(2025, 4, 2), "Equity delivery", "Zerodha Z1", {2'000, 0, 0}),
        entry(make_date(2025, 4, 2), "F&O", "Fyers F1", {-2'000, 0, 0}),
        entry(make_date(2025, 4, 20), "F&O", "Fyers F1", {300, -100, 50}),
        entry(make_date(2025, 6, 15), "F&O", "Fyers F1", {99'999, 0, 0}),  // after the end
    };
    const Date start = make_date(2025, 3, 1), end = make_date(2025, 6, 14);

    const auto all = pnl_day_sums(daily, start, end, "", "");
    // Five entries make three days: the two of 2 April merge, and 15 June lies one day past the
    // end.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].date, make_date(2025, 4, 2));
    // A day that nets to zero must stay in the list, because its presence is what later marks the
    // bucket as having data.
    EXPECT_EQ(all[1].totals.net(), 0);
    EXPECT_EQ(pnl_day_sums(daily, start, end, "F&O", "Fyers F1").size(), 2u);
    EXPECT_TRUE(pnl_day_sums(daily, start, end, "Commodity", "").empty());

    auto buckets = pnl_run_buckets(start, end, PnlRunGranularity::Month);
    // Adds into the buckets in place, so they must be cut first and the totals read afterwards.
    add_day_sums(buckets, all);
    // March to June, the last cut at the range end.
    ASSERT_EQ(buckets.size(), 4u);
    EXPECT_TRUE(buckets[0].has_data);
    EXPECT_TRUE(buckets[1].has_data);  // sums to 300 - 100 + 50
    EXPECT_FALSE(buckets[2].has_data);
    // A month without entries carries the last value forward: April lifts 9,500 to 9,750, and May
    // and June repeat it.
    EXPECT_EQ(pnl_running_totals(buckets), (std::vector<Paise>{9'500, 9'750, 9'750, 9'750}));

    // A day whose entries sum to zero still marks its bucket.
    auto days =
        pnl_run_buckets(make_date(2025, 4, 1), make_date(2025, 4, 3), PnlRunGranularity::Day);
    // The sums also hold 31 March and 20 April, which lie outside these three days. The first
    // bucket staying empty shows that 31 March is not pushed into it.
    add_day_sums(days, all);
    EXPECT_FALSE(days[0].has_data);
    EXPECT_TRUE(days[1].has_data);
    EXPECT_EQ(days[1].totals.net(), 0);
}

// Amounts go in as paise and the scale comes out in rupees. The range is widened to include zero,
// and the target is a fifth of it, but at least 0.2: from -1,234.56 to 5,000 is 6,234.56, so the
// target is 1,246.912. That is rounded up to a step of 2,000, and the ends move out to whole
// steps, -2,000 and 6,000. An empty list still gets one step.
TEST(PnlRunChart, NiceScale) {
    struct Case {
        std::vector<Paise> running;
        double target, step, bottom, top;
    } cases[] = {
        {{0, 40, 12}, 0.2, 0.2, 0, 0.4},
        {{}, 0.2, 0.2, 0, 0.2},
        {{-123'456, 500'000}, 1246.912, 2000, -2000, 6000},
        {{1'234'567}, 2469.134, 2500, 0, 12'500},
        {{-5'000'00}, 1000, 1000, -5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const PnlRunScale scale = pnl_run_scale(c.running);
        EXPECT_NEAR(scale.target, c.target, 1e-9);
        EXPECT_NEAR(scale.step, c.step, 1e-9);
        EXPECT_NEAR(scale.bottom, c.bottom, 1e-9);
        EXPECT_NEAR(scale.top, c.top, 1e-9);
        ASSERT_FALSE(scale.values.empty());
        // The listed values must include both ends of the axis.
        EXPECT_NEAR(scale.values.front(), c.bottom, 1e-9);
        EXPECT_NEAR(scale.values.back(), c.top, 1e-6);
    }
    // Amounts at the ends of 64-bit paise give a finite scale.
    const PnlRunScale wide = pnl_run_scale(std::vector<Paise>{INT64_MIN + 1, INT64_MAX});
    // The difference between these two amounts does not fit in 64 bits, so subtracting them as
    // integers would overflow.
    EXPECT_TRUE(std::isfinite(wide.step));
    // Bounds the number of axis values, which a step too small for the range would blow up.
    EXPECT_LT(wide.values.size(), 20u);
}

// One call gives at most one step, and taking it drops what is left over, so three lines still
// count as one. A positive delta lowers the zoom and a negative one raises it. Small movements add
// up across calls: 25 points are not enough, but 20 more on top of a kept 25 are.
TEST(PnlRunChart, WheelStep) {
    struct Case {
        const char* name;
        std::vector<WheelDelta> deltas;
        float kept_before;
        int step;
        float kept_after;
    } cases[] = {
        {"two 25-point deltas", {{25, WheelUnit::Points}, {25, WheelUnit::Points}}, 0, -1, 0},
        {"three lines drop the rest",
         {{1, WheelUnit::Lines}, {1, WheelUnit::Lines}, {1, WheelUnit::Lines}},
         0,
         -1,
         0},
        {"short of a step", {{25, WheelUnit::Points}}, 0, 0, 25},
        {"kept from before", {{20, WheelUnit::Points}}, 25, -1, 0},
        {"towards the user zooms out", {{-1, WheelUnit::Lines}}, 0, 1, 0},
        {"a page", {{-0.5f, WheelUnit::Pages}}, 0, 1, 0},
        {"no events keep the rest", {}, 30, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied out of the const case because the function both reads and updates the remainder.
        float kept = c.kept_before;
        EXPECT_EQ(pnl_wheel_step(c.deltas, kept), c.step);
        EXPECT_FLOAT_EQ(kept, c.kept_after);
    }
}

// Groups are keyed by year, category and broker, and the rows gather them by category. F&O over
// both years is 1,000 - 300, -100 - 10 and 0 + 5, that is 700, -110 and 5, net 595; with 200 of
// equity the total is 795.
TEST(PnlRunChart, BreakdownRowsAndColours) {
    std::map<std::tuple<std::string, std::string, std::string>, PnlTotals> groups = {
        {{"FY 2024-25", "F&O", "Zerodha Z1"}, {1'000, -100, 0}},
        {{"FY 2025-26", "F&O", "Fyers F1"}, {-300, -10, 5}},
        {{"FY 2025-26", "Equity delivery", "Fyers F1"}, {200, 0, 0}},
    };
    const std::vector<std::string> categories = {"Equity delivery", "F&O"};
    const PnlBreakdown all = pnl_breakdown(groups, categories, "", "");
    ASSERT_EQ(all.rows.size(), 2u);
    // The first key in the map is an F&O one, so this order follows the categories list and not
    // the map.
    EXPECT_EQ(all.rows[0].category, "Equity delivery");
    EXPECT_EQ(all.rows[1].totals, (PnlTotals{700, -110, 5}));
    EXPECT_EQ(all.total.net(), 795);
    const PnlBreakdown fyers = pnl_breakdown(groups, categories, "FY 2025-26", "Fyers F1");
    ASSERT_EQ(fyers.rows.size(), 2u);
    EXPECT_EQ(fyers.total, (PnlTotals{-100, -10, 5}));
    EXPECT_TRUE(pnl_breakdown(groups, categories, "FY 2019-20", "").rows.empty());

    // A loss is Bad whatever the flag. The flag matters only for a gain, which is Good with it and
    // plain text without; zero is plain text.
    EXPECT_EQ(breakdown_amount_tone(-1, false), AmountTone::Bad);
    EXPECT_EQ(breakdown_amount_tone(-1, true), AmountTone::Bad);
    EXPECT_EQ(breakdown_amount_tone(1, true), AmountTone::Good);
    EXPECT_EQ(breakdown_amount_tone(1, false), AmountTone::Text);
    EXPECT_EQ(breakdown_amount_tone(0, true), AmountTone::Text);
    EXPECT_EQ(pnl_run_line_colour(false), IM_COL32(0x2A, 0x78, 0xD6, 0xFF));
    EXPECT_EQ(pnl_run_line_colour(true), IM_COL32(0x39, 0x87, 0xE5, 0xFF));
}

// ---- Frames -------------------------------------------------------------------

// The card in a window whose content runs far below it, so the wheel could
// scroll it.
struct CardFrames {
    test::HeadlessUi ui;
    GlobalPnlData data;
    std::vector<FinancialYear> years = years_from(2025, 2021);
    // Tests may change this between frames to move the range, as the range ends the day before.
    Date today = make_date(2025, 6, 15);
    PnlRunView view;
    float scroll = 0;

    // The daily entries and the grouped totals describe the same trades by hand, so a change to
    // one must be made in the other. In paise the nets are 49,000, 25,000 and -5,000, which is the
    // 690.00 rupees the table test expects.
    CardFrames() {
        auto daily = std::make_shared<std::vector<PnlDailyEntry>>();
        daily->push_back(entry(make_date(2024, 5, 10), "F&O", "Zerodha Z1", {50'000, -1'000, 0}));
        daily->push_back(entry(make_date(2025, 5, 10), "F&O", "Fyers F1", {20'000, 0, 0}));
        daily->push_back(entry(make_date(2025, 5, 12), "F&O", "Fyers F1", {5'000, 0, 0}));
        // Cancels the 5,000 gain of the same day, giving the tooltip test a day with entries that
        // sums to zero.
        daily->push_back(
            entry(make_date(2025, 5, 12), "Equity delivery", "Zerodha Z1", {-5'000, 0, 0}));
        data.daily = daily;
        data.categories = {"Equity delivery", "F&O"};
        data.broker_labels = {"Fyers F1", "Zerodha Z1"};
        data.fy_labels = {"FY 2024-25", "FY 2025-26"};
        data.by_fy_category_broker = {
            {{"FY 2024-25", "F&O", "Zerodha Z1"}, {50'000, -1'000, 0}},
            {{"FY 2025-26", "F&O", "Fyers F1"}, {25'000, 0, 0}},
            {{"FY 2025-26", "Equity delivery", "Zerodha Z1"}, {-5'000, 0, 0}},
        };
    }
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 820));
        ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_pnl_run_card(1, palette_for(false), data, years, today, view);
        ImGui::Dummy(ImVec2(10, 3000));
        // Must come before End, since ImGui reports the scroll of the current window.
        scroll = ImGui::GetScrollY();
        ImGui::End();
    }
    void frames(int count = 1) {
        for (int i = 0; i < count; ++i) ui.frame([&] { draw(); });
    }
    bool shows(std::string_view text) const { return ui.find(text).has_value(); }
    // The card must have been drawn already, or there is no chart to find. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    void point_at_chart(float dx = 0) {
        auto chart = ui.find("pnl_run_chart");
        ASSERT_TRUE(chart);
        ui.move_pointer((chart->min_x + chart->max_x) / 2 + dx, (chart->min_y + chart->max_y) / 2);
    }
};

TEST(PnlRunChart, CtrlWheelZoomsFromTheNextFrameAndLeavesThePageStill) {
    CardFrames f;
    f.frames(3);
    EXPECT_TRUE(f.shows("Running net profit  \u00B7  Since the books began"));
    EXPECT_EQ(f.view.zoom, 4);
    EXPECT_TRUE(f.shows("\u20B9 0")) << "the zero line's label";
    f.point_at_chart();
    f.frames(1);

    f.ui.hold_ctrl(true);
    f.ui.turn_wheel(1);
    f.frames(1);
    // The zoom changes within this frame, but the heading was made from the range as it stood
    // before the wheel was read. The next frame shows zoom 3, which starts three years before
    // 2025, in FY 2022-23.
    EXPECT_EQ(f.view.zoom, 3);
    EXPECT_TRUE(f.shows("Running net profit  \u00B7  Since the books began"));
    EXPECT_FLOAT_EQ(f.scroll, 0);
    f.frames(1);
    EXPECT_TRUE(f.shows("Running net profit  \u00B7  FY 2022-23 to FY 2025-26"));
    EXPECT_FALSE(f.shows("Ctrl + scroll to zoom"));
    f.ui.hold_ctrl(false);

    // A plain wheel scrolls the page and says how to zoom.
    f.ui.turn_wheel(-1);
    f.frames(1);
    EXPECT_TRUE(f.shows("Ctrl + scroll to zoom"));
    EXPECT_EQ(f.view.zoom, 3);
    f.frames(2);
    EXPECT_GT(f.scroll, 0);
    // The hint goes away by itself, without another input.
    f.frames(100);
    EXPECT_FALSE(f.shows("Ctrl + scroll to zoom"));

    // The header's buttons: "This year" goes to zoom 0, "+" in from there.
    ASSERT_TRUE(f.ui.click("This year", [&] { f.draw(); }));
    EXPECT_EQ(f.view.zoom, 0);
    f.frames(2);  // the controls' row settles at the right edge
    EXPECT_TRUE(f.shows("Running net profit  \u00B7  FY 2025-26"));
    // The button is offered only away from zoom 0, so it is gone once its own click has taken
    // effect.
    EXPECT_FALSE(f.shows("This year"));
    ASSERT_TRUE(f.ui.click("+", [&] { f.draw(); }));
    EXPECT_EQ(f.view.zoom, -1);
}

TEST(PnlRunChart, TooltipTellsTheBucket) {
    CardFrames f;
    f.view.zoom = -3;  // June 2025 by days: 1 to 14 June, nothing in it
    f.view.granularity = PnlRunGranularity::Day;
    f.frames(2);
    EXPECT_TRUE(f.shows("No profit and loss entries in this range for these filters."));
    EXPECT_TRUE(f.shows(
        "Ctrl + scroll on the chart, or use \u2212 and +, to zoom out to earlier years or in to "
        "recent months."));

    // May by days: the 12th sums to zero, the 11th has nothing.
    f.today = make_date(2025, 6, 1);
    f.frames(60);
    auto chart = f.ui.find("pnl_run_chart");
    ASSERT_TRUE(chart);
    // Must be used after a frame has drawn the May range, as it works from the positions on
    // screen.
    auto hover_day = [&](int day) {
        // The plot's slots are even: find the day's by its centre between
        // the first and last day labels' run.
        const auto first = f.ui.find("May");
        ASSERT_TRUE(first);
        const float slot_centre_1 = (first->min_x + first->max_x) / 2;
        const float right = chart->max_x - 12;
        // From the centre of the first of 31 slots to the plot's right edge is 30 and a half
        // slots. If that were 610 pixels, a slot would be 20 and the 12th would lie 11 slots, or
        // 220 pixels, to the right of the first.
        const float slot = (right - slot_centre_1) / 30.5f;
        f.ui.move_pointer(slot_centre_1 + slot * static_cast<float>(day - 1),
                          (chart->min_y + chart->max_y) / 2);
        f.frames(2);
    };
    hover_day(12);
    EXPECT_TRUE(f.shows("Mon 12 May 2025"));
    EXPECT_TRUE(f.shows("This day"));
    EXPECT_TRUE(f.shows("\u20B9 0.00"));
    // The 200.00 earned on 10 May plus a zero day. The total starts with the range, so the gain of
    // May 2024 is not in it.
    EXPECT_TRUE(f.shows("\u20B9 200.00")) << "the running total";
    hover_day(11);
    EXPECT_TRUE(f.shows("Sun 11 May 2025"));
    // Unlike the 12th, this day has no entries, and the tooltip says so instead of showing a zero
    // amount.
    EXPECT_TRUE(f.shows("no entries"));
}

// The broker filter chosen in the table also narrows the chart, while the year filter does not:
// the chart's range comes from the zoom.
TEST(PnlRunChart, FiltersAreSharedAndClearedApart) {
    CardFrames f;
    f.frames(2);
    ASSERT_TRUE(f.ui.click("Table", [&] { f.draw(); }));
    f.frames(1);
    EXPECT_TRUE(f.shows("Gross P&L"));
    EXPECT_TRUE(f.shows("Total"));
    EXPECT_TRUE(f.shows("690.00")) << "the grand net";
    ASSERT_TRUE(f.ui.click("pnl_f_broker", [&] { f.draw(); }));
    f.frames(1);  // the list is placed once it has been measured
    ASSERT_TRUE(f.ui.click("Fyers F1", [&] { f.draw(); }));
    // Applied within the frame of the click.
    EXPECT_EQ(f.view.broker, "Fyers F1");
    EXPECT_TRUE(f.shows("250.00"));
    // The only equity entries belong to the other broker, so the row disappears instead of showing
    // zeros.
    EXPECT_FALSE(f.shows("Equity delivery"));
    ASSERT_TRUE(f.ui.click("pnl_f_fy", [&] { f.draw(); }));
    f.frames(1);
    ASSERT_TRUE(f.ui.click("FY 2025-26", [&] { f.draw(); }));

    ASSERT_TRUE(f.ui.click("Chart", [&] { f.draw(); }));
    f.frames(60);
    // The heading names the broker but still covers the full range, although FY 2025-26 was just
    // picked in the table.
    EXPECT_TRUE(f.shows("Running net profit  \u00B7  Since the books began  \u00B7  Fyers F1"));
    EXPECT_TRUE(f.shows("\u20B9 250.00")) << "the final value, Fyers only";
    ASSERT_TRUE(f.ui.click("Clear filters", [&] { f.draw(); }));
    EXPECT_TRUE(f.view.broker.empty());
    EXPECT_TRUE(f.view.segment.empty());
    // Clearing from the chart leaves the year alone, so it is still set when the table is shown
    // again.
    EXPECT_EQ(f.view.fy, "FY 2025-26");

    // A filter no option matches keeps filtering: the empty notices.
    f.view.broker = "Gone Broker G1";
    f.frames(2);
    EXPECT_TRUE(f.shows("No profit and loss entries in this range for these filters."));
    f.view.chart = false;
    f.frames(2);
    EXPECT_TRUE(f.shows("Nothing matches these filters."));
}

}  // namespace
}  // namespace qm
