// The Trade score page: its pure parts (the custom range, the last-period
// and streak texts, the strip layout, the badges) and headless frames of
// the selector and the body over scored trades.
#include "ui/pages/trade_score_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "score/score_badges.h"
#include "support/fixed_today.h"
#include "support/score_test_app.h"
#include "support/ui_harness.h"

namespace qm {
namespace {

void draw_body(App& app) {
    test::draw_in_light_window("score", [&] { draw_trade_score_page(app, 0); });
}

bool drew_text_starting(const test::HeadlessUi& ui, std::string_view prefix) {
    for (const LoggedItem& item : ui.items()) {
        if (item.label.starts_with(prefix)) return true;
    }
    return false;
}

TEST(TradeScorePage, CustomRangeDefaultsAndTexts) {
    // The default range starts on the latest 1 April and ends on the given day. February 2025
    // still belongs to the year that began in April 2024, as July 2024 does.
    EXPECT_EQ(default_custom_range(make_date(2025, 2, 15)),
              std::make_pair(std::string("01-04-2024"), std::string("15-02-2025")));
    EXPECT_EQ(default_custom_range(make_date(2024, 7, 10)),
              std::make_pair(std::string("01-04-2024"), std::string("10-07-2024")));

    std::vector<ScoredTrade> trades;
    // Exits fall on 1, 6, 11 and 16 July, with returns of 25, -30, 4 and -1 in that order.
    for (const test::TripPlan& s :
         test::trip_run("t", make_date(2024, 7, 1), 4, 5, {25, -30, 4, -1})) {
        trades.push_back({s.key, s.symbol, MoneyInBasis::Value, s.return_pct, s.exit,
                          test::outcome_of(s.return_pct)});
    }
    // Both ends count: 16 July is in and 1 July is out, which leaves three trades, with -30 as the
    // one big loss.
    const auto range = custom_range_score(trades, make_date(2024, 7, 2), make_date(2024, 7, 16));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->label, "02 Jul 2024 \u2013 16 Jul 2024");
    EXPECT_EQ(range->trades, 3u);
    EXPECT_EQ(range_summary_text(range), "3 trades, 1 big loss");
    // Only the exits of 11 and 16 July are left, returning 4 and -1.
    EXPECT_EQ(range_summary_text(
                  custom_range_score(trades, make_date(2024, 7, 10), make_date(2024, 7, 20))),
              "2 trades, no big loss");
    // A range without trades gives no score at all, not a score of zero, and the summary text has
    // its own words for that.
    EXPECT_FALSE(custom_range_score(trades, make_date(2024, 8, 1), make_date(2024, 8, 31)));
    EXPECT_EQ(range_summary_text(std::nullopt), "No closed trades in this range");

    // 15 July 2024 is a Monday and the 17th falls in its week, so the line says "current". The
    // week of 1 July is over by then and says "no trades since".
    PeriodScore week;
    week.start = make_date(2024, 7, 15);
    week.label = "Week of 15 Jul 2024";
    EXPECT_EQ(last_period_line(week, PeriodKind::Week, make_date(2024, 7, 17)).text,
              "Week of 15 Jul 2024 (current)");
    week.start = make_date(2024, 7, 1);
    week.label = "Week of 01 Jul 2024";
    EXPECT_EQ(last_period_line(week, PeriodKind::Week, make_date(2024, 7, 17)).text,
              "Week of 01 Jul 2024 \u00B7 no trades since");
    // The unit turns plural above one. A streak of zero names the period that broke it, with "in"
    // for a week and "on" for a day.
    EXPECT_EQ(streak_text(3, PeriodKind::Week, week), "3 weeks in a row with no big loss");
    EXPECT_EQ(streak_text(1, PeriodKind::Month, week), "1 month in a row with no big loss");
    EXPECT_EQ(streak_text(0, PeriodKind::Week, week),
              "Big loss in Week of 01 Jul 2024 \u2014 streak reset");
    PeriodScore day;
    day.label = "05 Apr 2024";
    EXPECT_EQ(streak_text(0, PeriodKind::Day, day), "Big loss on 05 Apr 2024 \u2014 streak reset");

    // The form is measured against the next level's threshold, 90 for 85; at 95 no level is left.
    EXPECT_EQ(next_level_text(85), "Next: Master at form 90");
    EXPECT_EQ(next_level_text(95), "Top level");
    EXPECT_TRUE(
        points_legend_tail().ends_with("big \u2265 20%, small < 3% \u00B7 form: last 50 trades"));
    EXPECT_EQ(score_period_word(ScoreRange::Quarter), "quarter");
    EXPECT_EQ(score_period_word(ScoreRange::Custom), "range");
}

TEST(TradeScorePage, StripCellsShrinkWithThePeriods) {
    struct Case {
        size_t periods;
        float cell, gap;
        bool letters;
    };
    // Each pair sits on both sides of a limit: the cells shrink after 60, 200 and 400 periods, and
    // the letters go after 200.
    for (const Case& c :
         {Case{60, 34, 6, true}, Case{61, 26, 6, true}, Case{200, 26, 6, true},
          Case{201, 16, 3, false}, Case{400, 16, 3, false}, Case{401, 10, 3, false}}) {
        SCOPED_TRACE(c.periods);
        const GradeStripLayout layout = grade_strip_layout(c.periods, 600);
        EXPECT_EQ(layout.cell, c.cell);
        EXPECT_EQ(layout.gap, c.gap);
        EXPECT_EQ(layout.letters, c.letters);
        // A row of n cells has n - 1 gaps, so one gap is added to the width before dividing. For
        // 60 periods, 606 / 40 gives 15 columns, and (60 + 14) / 15 rounds down to 4 rows.
        EXPECT_EQ(layout.columns, static_cast<size_t>((600 + c.gap) / (c.cell + c.gap)));
        EXPECT_EQ(layout.rows, (c.periods + layout.columns - 1) / layout.columns);
    }
    // A width of 5 is less than one cell and would divide to 0 columns; the layout keeps at least
    // one, so the row count never divides by zero.
    EXPECT_EQ(grade_strip_layout(3, 5).columns, 1u);
}

std::vector<ScoredTrade> scored_of(const std::vector<test::TripPlan>& plans) {
    std::vector<ScoredTrade> trades;
    for (const test::TripPlan& s : plans) {
        trades.push_back({s.key, s.symbol, MoneyInBasis::Value, s.return_pct, s.exit,
                          test::outcome_of(s.return_pct)});
    }
    return trades;
}

TEST(TradeScorePage, StreaksAndBadges) {
    // Nine big wins, each a week before a big loss: only the first badge.
    std::vector<test::TripPlan> plans;
    // Eighteen trips a week apart, wins on even and losses on odd indexes: nine big wins, one
    // short of the second badge.
    for (int i = 0; i < 18; ++i) {
        plans.push_back({"b" + std::to_string(i), add_days(make_date(2024, 4, 1), 7 * i),
                         i % 2 == 0 ? 25.0 : -25.0});
    }
    const std::vector<Badge> badges = score_badges(scored_of(plans));
    // The badges are read by index below, so the size check has to stop the test.
    ASSERT_EQ(badges.size(), BADGE_COUNT);
    EXPECT_EQ(badges[0].title, "First big win");
    EXPECT_EQ(badges[0].earned, make_date(2024, 4, 1));
    EXPECT_EQ(badges[1].title, "10 big wins");
    EXPECT_FALSE(badges[1].earned);
    EXPECT_EQ(badges_header_text(badges), "1 of 12");

    // Weeks with trades on either side of an empty week are consecutive.
    const std::vector<test::TripPlan> shielded = {
        {"s0", make_date(2024, 7, 1), 5},
        {"s1", make_date(2024, 7, 9), 5},
        {"s2", make_date(2024, 7, 23), 5},
        {"s3", make_date(2024, 7, 30), 5},
    };
    // The exits fall in the weeks of 1, 8, 22 and 29 July; the week of the 15th has no trades and
    // does not break the run. The badge is dated by the start of the fourth week, 29 July, not by
    // the exit on the 30th.
    const std::vector<Badge> shield = score_badges(scored_of(shielded));
    EXPECT_EQ(shield[8].title, "4-week shield");
    EXPECT_EQ(shield[8].earned, make_date(2024, 7, 29));

    // Wins and losses take turns and the last trip is a loss, so the current streak is 0 and no
    // streak gets past 1.
    const std::vector<PeriodScore> weeks = build_period_scores(scored_of(plans), PeriodKind::Week);
    const BigLossStreaks streaks = big_loss_streaks(weeks);
    EXPECT_EQ(streaks.current, 0u);
    EXPECT_EQ(streaks.best, 1u);
    const BigLossStreaks clean =
        big_loss_streaks(build_period_scores(scored_of(shielded), PeriodKind::Week));
    // The empty week neither breaks the streak nor adds to it: four weeks with trades count as 4.
    EXPECT_EQ(clean.current, 4u);
    EXPECT_EQ(clean.best, 4u);
}

TEST(TradeScorePage, NoTradesOrNoRangeShowOnlyTheirCard) {
    test::FixedToday today(make_date(2025, 2, 15));
    test::HeadlessUi ui;
    App app;
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 7, 1), 6, 3, {25, -2, 4}));
    // Filters that leave nothing win over a bad custom range.
    app.score_filters.broker = "FYERS XY0001";
    app.score_range = ScoreRange::Custom;
    app.custom_from = "bad";
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("No closed trades for these filters."));
    EXPECT_FALSE(ui.find("Enter a custom range"));
    EXPECT_FALSE(ui.find("Badges"));

    // Choosing Custom with empty fields fills them; clearing To asks for a range.
    app.score_filters.broker.clear();
    // Back to Week with both fields empty, so the dates checked below can only come from the
    // click.
    app.score_range = ScoreRange::Week;
    app.custom_from.clear();
    app.custom_to.clear();
    auto selector = [&] {
        test::draw_in_light_window("selector", [&] {
            draw_progress_by_selector(app.score_range, app.custom_from, app.custom_to);
        });
    };
    ui.frame(selector);
    // The click fills in the default range for the fixed day, 15 February 2025.
    ASSERT_TRUE(ui.click("Custom", selector));
    EXPECT_EQ(app.score_range, ScoreRange::Custom);
    EXPECT_EQ(app.custom_from, "01-04-2024");
    EXPECT_EQ(app.custom_to, "15-02-2025");
    // An empty To is enough to make the range unusable, although From still holds a good date. The
    // body then shows only its request, without badges.
    app.custom_to.clear();
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("Enter a custom range"));
    EXPECT_FALSE(ui.find("Badges"));
    // A To that does not read shows in the bad colour.
    app.custom_to = "31-02-2025";
    // February has no 31st, so To is marked bad while From, still 01-04-2024, is not.
    ui.frame(selector);
    EXPECT_TRUE(ui.find("bad To"));
    EXPECT_FALSE(ui.find("bad From"));
}

TEST(TradeScorePage, ARangeWithoutTradesKeepsTheBadges) {
    test::FixedToday today(make_date(2025, 2, 15));
    test::HeadlessUi ui;
    App app;
    // The exits run from 1 to 16 July 2024, three days apart, so the range set below, in 2025,
    // holds none of them.
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 7, 1), 6, 3, {25, -2, 4}));
    app.score_range = ScoreRange::Custom;
    app.custom_from = "01-01-2025";
    app.custom_to = "15-02-2025";
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("No closed trades in this range"));
    EXPECT_FALSE(ui.find("CUSTOM RANGE"));
    EXPECT_TRUE(ui.find("The range"));
    EXPECT_FALSE(ui.find("strip cell 0"));
    // Badges are earned over all the filtered trades, not just those in the range, so the win of 1
    // July still shows.
    EXPECT_TRUE(ui.find("First big win: 01 Jul 2024"));
    EXPECT_TRUE(ui.find("10 big wins: locked"));

    // Moving the start to 1 July takes in the first exit too, so all six trades count. The worst
    // return is -2, hence no big loss.
    app.custom_from = "01-07-2024";
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("CUSTOM RANGE"));
    EXPECT_TRUE(ui.find("01 Jul 2024 \u2013 15 Feb 2025"));
    EXPECT_TRUE(ui.find("strip cell 0"));
    EXPECT_TRUE(ui.find("6 trades, no big loss"));
}

TEST(TradeScorePage, LastWeekGradeTrendAndStrip) {
    test::FixedToday today(make_date(2024, 7, 17));
    test::HeadlessUi ui;
    App app;
    // One week only: no trend.
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 7, 15), 2, 1, {25, 4}));
    // The exits on 15 and 16 July share one week, so there is no earlier week to compare with.
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("Week of 15 Jul 2024 (current)"));
    EXPECT_TRUE(ui.find("LAST WEEK TRADED"));
    EXPECT_TRUE(ui.find("Week by week"));
    EXPECT_FALSE(drew_text_starting(ui, "\u25B2 better") || drew_text_starting(ui, "= same") ||
                 drew_text_starting(ui, "\u25BC worse"));
    EXPECT_TRUE(ui.find("1 week in a row with no big loss"));

    // Two weeks, the last one past: its line says so, and the trend shows.
    test::set_score_trips(app,
                          {{"a", make_date(2024, 6, 25), -25}, {"b", make_date(2024, 7, 2), 25}});
    // The loss of 25 June belongs to the week of 24 June and the win of 2 July to the week of 1
    // July, so the grade rises from F.
    ui.frame([&] { draw_body(app); });
    EXPECT_TRUE(ui.find("Week of 01 Jul 2024 \u00B7 no trades since"));
    EXPECT_TRUE(ui.find("\u25B2 better than the one before"));
    EXPECT_TRUE(ui.find("before that (Week of 24 Jun 2024): F"));
    // The last week holds a big win and nothing else, yet the points of the other outcomes are
    // drawn as well.
    EXPECT_TRUE(ui.find("Big win +3"));
    EXPECT_TRUE(ui.find("Small win +0"));
    EXPECT_TRUE(ui.find("Big loss -6"));
}

TEST(TradeScorePage, StripOfManyPeriodsDropsTheLetters) {
    test::FixedToday today(make_date(2025, 6, 30));
    struct Case {
        int days;
        float cell;
        bool letters;
    };
    // One trip a day makes as many periods as days, each count just past a limit of the strip
    // layout. The longest run ends on 4 February 2025, before the fixed day.
    for (const Case& c : {Case{61, 26, true}, Case{201, 16, false}, Case{401, 10, false}}) {
        SCOPED_TRACE(c.days);
        test::HeadlessUi ui;
        App app;
        app.score_range = ScoreRange::Day;
        test::set_score_trips(app, test::trip_run("d", make_date(2024, 1, 1), c.days, 1, {4}));
        ui.frame([&] { draw_body(app); });
        const auto first = ui.find("strip cell 0");
        const auto second = ui.find("strip cell 1");
        // Both cells are dereferenced next, so a missing one has to stop the test.
        ASSERT_TRUE(first && second);
        EXPECT_FLOAT_EQ(first->max_x - first->min_x, c.cell);
        // The distance between neighbours in the same row is the gap: 6 with letters, 3 without.
        EXPECT_FLOAT_EQ(second->min_x - first->max_x, c.letters ? 6 : 3);
        // Medium wins grade A: letters only on big cells (the legend has one).
        size_t letters = 0;
        for (const LoggedItem& item : ui.items()) letters += item.label == "A" ? 1 : 0;
        // The legend's own A always adds one to the count, so only more than one shows that the
        // cells carry letters.
        EXPECT_EQ(letters > 1, c.letters);
    }
}

}  // namespace
}  // namespace qm
