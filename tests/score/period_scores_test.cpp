// Period scores and grades: period starts and labels (Monday weeks,
// calendar quarters named in the financial year, financial years), the
// grade bounds, usual win and loss, the tooltip text, the form over the
// last 50 trades and its ladder.
#include "score/period_scores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Return and outcome are set separately and nothing here checks that they agree, so a test can
// pair them as it likes. Every trade has the same key, so the key cannot tell them apart.
ScoredTrade scored(double return_pct, Date exit, TradeOutcome outcome) {
    ScoredTrade trade;
    trade.key = "T";
    trade.return_pct = return_pct;
    trade.exit_date = exit;
    trade.outcome = outcome;
    return trade;
}

// A return that falls in the outcome's class.
double return_of(TradeOutcome outcome) {
    // With no default case, a compiler that warns about unhandled enumerators points here when an
    // outcome is added.
    switch (outcome) {
        case TradeOutcome::BigWin:
            return 25;
        case TradeOutcome::MediumWin:
            return 10;
        case TradeOutcome::SmallWin:
            return 1;
        case TradeOutcome::SmallLoss:
            return -1;
        case TradeOutcome::MediumLoss:
            return -10;
        case TradeOutcome::BigLoss:
            return -25;
    }
    return 0;
}

// The default exit date suits tests where only the outcome counts; tests of periods or of the
// form's dates pass their own.
ScoredTrade trade(TradeOutcome outcome, Date exit = make_date(2024, 5, 10)) {
    return scored(return_of(outcome), exit, outcome);
}

// All the trades share the default exit date, and the list keeps the order given, which matters
// for the form.
std::vector<ScoredTrade> trades_of(std::vector<TradeOutcome> outcomes) {
    std::vector<ScoredTrade> list;
    for (TradeOutcome outcome : outcomes) list.push_back(trade(outcome));
    return list;
}

// Dates on and beside the edges of periods. 7 April 2024 is a Sunday and belongs to the week begun
// on 1 April, while the 8th starts a new one; the week of 1 January 2025 begins in the old year.
// February 2025 lies in the fourth quarter of the financial year begun in April 2024, and 31 March
// 2024 is the last day of 2023-24. The closing year has two digits, so 1999 gives 1999-00.
TEST(PeriodGrades, PeriodStartsAndLabels) {
    struct Case {
        PeriodKind kind;
        Date exit;
        Date start;
        const char* label;
    };
    const Case cases[] = {
        {PeriodKind::Week, make_date(2024, 4, 7), make_date(2024, 4, 1), "Week of 01 Apr 2024"},
        {PeriodKind::Week, make_date(2024, 4, 8), make_date(2024, 4, 8), "Week of 08 Apr 2024"},
        {PeriodKind::Week, make_date(2025, 1, 1), make_date(2024, 12, 30), "Week of 30 Dec 2024"},
        {PeriodKind::Day, make_date(2024, 4, 5), make_date(2024, 4, 5), "05 Apr 2024"},
        {PeriodKind::Month, make_date(2025, 2, 15), make_date(2025, 2, 1), "Feb 2025"},
        {PeriodKind::Quarter, make_date(2025, 2, 15), make_date(2025, 1, 1), "Q4 FY 2024-25"},
        {PeriodKind::Quarter, make_date(2024, 4, 1), make_date(2024, 4, 1), "Q1 FY 2024-25"},
        {PeriodKind::Quarter, make_date(2024, 9, 30), make_date(2024, 7, 1), "Q2 FY 2024-25"},
        {PeriodKind::Quarter, make_date(2024, 12, 31), make_date(2024, 10, 1), "Q3 FY 2024-25"},
        {PeriodKind::Year, make_date(2025, 2, 15), make_date(2024, 4, 1), "FY 2024-25"},
        {PeriodKind::Year, make_date(2024, 3, 31), make_date(2023, 4, 1), "FY 2023-24"},
        {PeriodKind::Year, make_date(1999, 4, 1), make_date(1999, 4, 1), "FY 1999-00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(period_start(c.kind, c.exit), c.start);
        const std::vector<ScoredTrade> one = {trade(TradeOutcome::BigWin, c.exit)};
        // The same date goes through the grouping as well, so a period's start there must agree
        // with period_start.
        const std::vector<PeriodScore> periods = build_period_scores(one, c.kind);
        ASSERT_EQ(periods.size(), 1u);
        EXPECT_EQ(periods[0].label, c.label);
        EXPECT_EQ(periods[0].start, c.start);
    }
}

TEST(PeriodGrades, TradesGroupByPeriodInStartOrderWithoutEmptyPeriods) {
    // Sunday, Monday, then a Wednesday two weeks on; the Sunday trade comes
    // last in the list, and still its week comes first.
    const std::vector<ScoredTrade> list = {
        trade(TradeOutcome::BigWin, make_date(2024, 4, 8)),
        trade(TradeOutcome::BigLoss, make_date(2024, 4, 24)),
        trade(TradeOutcome::SmallLoss, make_date(2024, 4, 7)),
    };
    // 24 April falls in the week of the 22nd. The week of the 15th had no trade and gets no entry,
    // so neighbours in the list need not be neighbours in the calendar.
    const std::vector<PeriodScore> weeks = build_period_scores(list, PeriodKind::Week);
    ASSERT_EQ(weeks.size(), 3u);
    EXPECT_EQ(weeks[0].label, "Week of 01 Apr 2024");
    EXPECT_EQ(weeks[1].label, "Week of 08 Apr 2024");
    EXPECT_EQ(weeks[2].label, "Week of 22 Apr 2024");
    // The counts are an array indexed by the outcome's numeric value, so the order of the
    // enumerators is part of its layout.
    EXPECT_EQ(weeks[0].outcome_counts[static_cast<size_t>(TradeOutcome::SmallLoss)], 1u);

    const std::vector<PeriodScore> months = build_period_scores(list, PeriodKind::Month);
    ASSERT_EQ(months.size(), 1u);
    EXPECT_EQ(months[0].trades, 3u);
    // Three points for the big win, six off for the big loss and one for the small loss: -2 in
    // all.
    EXPECT_EQ(months[0].points, 3 - 6 + 1);
    EXPECT_EQ(months[0].outcome_counts[static_cast<size_t>(TradeOutcome::BigWin)], 1u);
    EXPECT_EQ(months[0].outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)], 1u);
    EXPECT_TRUE(build_period_scores({}, PeriodKind::Day).empty());
}

TEST(PeriodGrades, GradesFromPointsPerTradeAtEveryBound) {
    using O = TradeOutcome;
    struct Case {
        const char* what;
        std::vector<O> outcomes;
        int64_t points;
        LetterGrade grade;
    };
    const std::vector<Case> cases = {
        {"a big win and a medium loss: 0.5", {O::BigWin, O::MediumLoss}, 1, LetterGrade::B},
        {"only small wins: 0", {O::SmallWin, O::SmallWin, O::SmallWin}, 0, LetterGrade::C},
        {"only small losses: 1", {O::SmallLoss, O::SmallLoss}, 2, LetterGrade::A},
        {"exactly 0.4",
         {O::SmallLoss, O::SmallLoss, O::SmallWin, O::SmallWin, O::SmallWin},
         2,
         LetterGrade::B},
        {"just under 0.4", {O::SmallLoss, O::SmallWin, O::SmallWin}, 1, LetterGrade::C},
        {"exactly -0.2",
         {O::MediumLoss, O::SmallLoss, O::SmallWin, O::SmallWin, O::SmallWin},
         -1,
         LetterGrade::C},
        {"-0.5", {O::MediumLoss, O::SmallLoss}, -1, LetterGrade::D},
        {"exactly -1", {O::MediumLoss, O::SmallWin}, -2, LetterGrade::D},
        {"-2.5", {O::BigLoss, O::SmallLoss}, -5, LetterGrade::F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The group need not be a calendar period: label and start are the caller's and come back
        // unchanged.
        const PeriodScore score =
            score_trade_group(trades_of(c.outcomes), "range", make_date(2024, 5, 1));
        EXPECT_EQ(score.points, c.points);
        EXPECT_EQ(score.trades, c.outcomes.size());
        EXPECT_EQ(score.grade, c.grade);
        EXPECT_EQ(score.label, "range");
        EXPECT_EQ(score.start, make_date(2024, 5, 1));
    }
}

TEST(PeriodGrades, UsualWinAndLossAreUpperMediansShownWholeOrAsADash) {
    std::vector<ScoredTrade> list;
    // The wins come unsorted: 40, 5, 30, 9. In order they are 5, 9, 30, 40, and of the two in the
    // middle the upper one, 30, is the usual win, not their mean of 19.5.
    for (double r : {40.0, 5.0, 30.0, 9.0, -2.0}) {
        list.push_back(scored(r, make_date(2024, 5, 10),
                              r > 20 ? TradeOutcome::BigWin : TradeOutcome::MediumWin));
    }
    // The loop gives -2 a medium win, as it only asks whether the return is above 20; this makes
    // it the loss it is.
    list.back().outcome = TradeOutcome::SmallLoss;
    const PeriodScore score = score_trade_group(list, "May 2024", make_date(2024, 5, 1));
    ASSERT_TRUE(score.usual_win);
    EXPECT_EQ(*score.usual_win, 30.0);
    ASSERT_TRUE(score.usual_loss);
    // Losses are given by their size, without the sign.
    EXPECT_EQ(*score.usual_loss, 2.0);
    EXPECT_EQ(format_period_tooltip(score),
              "May 2024 · grade A\n5 trades · 2 big wins · 0 big losses\n"
              "usual win 30% · usual loss 2%");

    // No winning trade: no usual win, a dash in the tooltip.
    const PeriodScore losing =
        score_trade_group(trades_of({TradeOutcome::BigLoss, TradeOutcome::SmallLoss}),
                          "Week of 06 May 2024", make_date(2024, 5, 6));
    // An absent value, not 0: a usual win of 0 % would be a result. The two losses of 25 and 1
    // give 25 by the same upper median.
    EXPECT_FALSE(losing.usual_win);
    EXPECT_EQ(format_period_tooltip(losing),
              "Week of 06 May 2024 · grade F\n2 trades · 0 big wins · 1 big losses\n"
              "usual win — · usual loss 25%");

    struct Case {
        std::optional<double> value;
        const char* text;
    };
    // Rounded to whole percents, so 0.4 becomes 0%. A zero is still shown as a number; only a
    // missing value becomes the dash.
    for (const Case& c : {Case{30.0, "30%"}, Case{0.0, "0%"}, Case{29.6, "30%"},
                          Case{100.0, "100%"}, Case{0.4, "0%"}, Case{std::nullopt, "—"}}) {
        EXPECT_EQ(format_optional_percent(c.value), c.text);
    }
}

// The form is 50 plus 25 times the average points of the last 50 trades, or of all so far when
// there are fewer, held between 0 and 100. With no trades it is the middle, 50.
TEST(PeriodGrades, FormOverTheLastFiftyTradesClampedToTheScale) {
    EXPECT_EQ(current_form({}), 50.0);

    std::vector<ScoredTrade> list(60, trade(TradeOutcome::BigWin));
    list.push_back(trade(TradeOutcome::BigLoss, make_date(2024, 6, 3)));
    const std::vector<FormPoint> series = form_series(list);
    // One point for each trade, not only once 50 are there.
    ASSERT_EQ(series.size(), 61u);
    EXPECT_EQ(series[59].form, 100.0);
    // 50 + 25 x (49 x 3 - 6) / 50 = 120.5, clamped.
    EXPECT_EQ(series[60].form, 100.0);
    EXPECT_EQ(series[60].date, make_date(2024, 6, 3));
    EXPECT_EQ(current_form(series), 100.0);

    // Fifty small losses (+1 each) give 75; a big loss next drops the oldest.
    std::vector<ScoredTrade> steady(50, trade(TradeOutcome::SmallLoss));
    steady.push_back(trade(TradeOutcome::BigLoss));
    const std::vector<FormPoint> steady_series = form_series(steady);
    EXPECT_EQ(steady_series[49].form, 75.0);
    // The window now holds 49 small losses and the big loss: 49 - 6 = 43 points over 50 trades, so
    // 71.5.
    EXPECT_DOUBLE_EQ(steady_series[50].form, 50 + 25.0 * 43 / 50);

    // A first trade that is a big loss: 50 - 150, clamped to 0; then a big
    // win: 50 + 25 x -3 / 2.
    const std::vector<FormPoint> start =
        form_series(trades_of({TradeOutcome::BigLoss, TradeOutcome::BigWin}));
    EXPECT_EQ(start[0].form, 0.0);
    // The average is -3 / 2 = -1.5, which gives 50 - 37.5. It comes from the trades' points and
    // not from the clamped 0 before it, so clamping one value does not shift the next.
    EXPECT_EQ(start[1].form, 12.5);
}

// A level starts at its lower bound: 25 is already Rookie, with no progress yet. Progress is the
// share of the way to the next threshold, so 79.5 between 70 and 80 gives 0.95. The top level has
// no next name or threshold, and its progress is 1 even at exactly 90.
TEST(PeriodGrades, FormLevelsAndProgressWithinALevel) {
    struct Case {
        double form;
        size_t index;
        const char* name;
        double lower;
        std::optional<std::string_view> next;
        std::optional<double> threshold;
        double progress;
    };
    const Case cases[] = {
        {90, 7, "Master", 90, std::nullopt, std::nullopt, 1},
        {100, 7, "Master", 90, std::nullopt, std::nullopt, 1},
        {89.99, 6, "Pro", 80, "Master", 90, 0.999},
        {0, 0, "Rebuilding", 0, "Rookie", 25, 0},
        {25, 1, "Rookie", 25, "Apprentice", 40, 0},
        {55, 3, "Steady hand", 50, "Disciplined", 60, 0.5},
        {79.5, 5, "Sharp", 70, "Pro", 80, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const FormLevel level = form_level(c.form);
        EXPECT_EQ(level.index, c.index);
        EXPECT_EQ(level.name, c.name);
        EXPECT_EQ(level.lower, c.lower);
        EXPECT_EQ(level.next_name, c.next);
        EXPECT_EQ(level.next_threshold, c.threshold);
        // A tolerance is needed because values such as 89.99 have no exact binary form.
        EXPECT_NEAR(level.progress, c.progress, 1e-9);
    }
}

}  // namespace
}  // namespace qm
