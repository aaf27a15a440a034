/*
 * Sorts scored trades into periods, grades each period by its average points per trade, and turns
 * recent results into a form figure from 0 to 100 with a named level. period_start gives the date
 * that identifies a period; build_period_scores groups by it and hands each group to
 * score_trade_group with a label from period_label. form_series works on the trades directly, by
 * position and not by date, so its input has to be in exit order. Its last point is the current
 * form, which form_level can place between the level bounds. Years start on 1 April throughout.
 */
#include "score/period_scores.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "score/trade_scoring.h"

namespace qm {

namespace {

int year_of(Date date) { return static_cast<int>(date.year()); }
unsigned month_of(Date date) { return static_cast<unsigned>(date.month()); }

// The start year of the financial year holding the date.
int financial_year_start(Date date) {
    // February 2025 belongs to the year that began in 2024, April 2025 to the one that began in
    // 2025.
    return month_of(date) >= 4 ? year_of(date) : year_of(date) - 1;
}

}  // namespace

// ---- 1. Periods and grades --------------------------------------------------

std::string_view period_kind_label(PeriodKind kind) {
    switch (kind) {
        case PeriodKind::Day:
            return "Day";
        case PeriodKind::Week:
            return "Week";
        case PeriodKind::Month:
            return "Month";
        case PeriodKind::Quarter:
            return "Quarter";
        case PeriodKind::Year:
            return "Year";
    }
    return "";
}

std::string_view grade_letter(LetterGrade grade) {
    switch (grade) {
        case LetterGrade::A:
            return "A";
        case LetterGrade::B:
            return "B";
        case LetterGrade::C:
            return "C";
        case LetterGrade::D:
            return "D";
        case LetterGrade::F:
            return "F";
    }
    return "";
}

LetterGrade grade_for_points_per_trade(double x) {
    // Each bound belongs to the better grade, and the tests must run from high to low: 2 points
    // over 5 trades is 0.4, a B.
    if (x >= 1) return LetterGrade::A;
    if (x >= 0.4) return LetterGrade::B;
    if (x >= -0.2) return LetterGrade::C;
    if (x >= -1) return LetterGrade::D;
    return LetterGrade::F;
}

Date period_start(PeriodKind kind, Date date) {
    switch (kind) {
        case PeriodKind::Day:
            return date;
        case PeriodKind::Week: {
            // iso_encoding: Monday 1 .. Sunday 7.
            const std::chrono::weekday day{std::chrono::sys_days{date}};
            // A Wednesday is 3 and goes back 2 days; a Monday stays put. The result may fall in
            // the previous month or year.
            return add_days(date, -static_cast<int>(day.iso_encoding() - 1));
        }
        case PeriodKind::Month:
            return make_date(year_of(date), month_of(date), 1);
        case PeriodKind::Quarter:
            // Integer division finds the quarter's first month: for August, 7 / 3 * 3 + 1 = 7, so
            // 1 July. Quarters counted from April have these same boundaries.
            return make_date(year_of(date), (month_of(date) - 1) / 3 * 3 + 1, 1);
        case PeriodKind::Year:
            return make_date(financial_year_start(date), 4, 1);
    }
    return date;
}

// ---- 2. Period scores ---------------------------------------------------------

PeriodScore score_trade_group(std::span<const ScoredTrade> trades, std::string label, Date start) {
    PeriodScore score;
    score.label = std::move(label);
    score.start = start;
    score.trades = trades.size();
    for (const ScoredTrade& trade : trades) {
        // The outcome's numeric value indexes both arrays, so the enumerators must stay in step
        // with the order of OUTCOME_POINTS.
        const auto outcome = static_cast<size_t>(trade.outcome);
        ++score.outcome_counts[outcome];
        score.points += OUTCOME_POINTS[outcome];
    }
    score.usual_win = median_of(collect_abs_returns(trades, true));
    score.usual_loss = median_of(collect_abs_returns(trades, false));
    // An empty group counts as 0 points per trade, which avoids dividing by zero and grades as C.
    const double per_trade =
        trades.empty() ? 0.0
                       : static_cast<double>(score.points) / static_cast<double>(trades.size());
    score.grade = grade_for_points_per_trade(per_trade);
    return score;
}

std::string period_label(PeriodKind kind, Date start) {
    const int fy = financial_year_start(start);
    // Only the last two digits are shown: a year starting in 1999 ends in 00 and reads "FY
    // 1999-00".
    const int fy_end = (fy + 1) % 100;
    switch (kind) {
        case PeriodKind::Day:
            return format_date(start, "%d %b %Y");
        case PeriodKind::Week:
            return fmt::format("Week of {}", format_date(start, "%d %b %Y"));
        case PeriodKind::Month:
            return format_date(start, "%b %Y");
        case PeriodKind::Quarter: {
            // April to June is the first quarter of the financial year.
            const unsigned quarter = (month_of(start) + 8) % 12 / 3 + 1;
            // For 1 January 2025, (1 + 8) % 12 / 3 + 1 is 4 and fy is 2024, so the label is "Q4 FY
            // 2024-25".
            return fmt::format("Q{} FY {}-{:02}", quarter, fy, fy_end);
        }
        case PeriodKind::Year:
            return fmt::format("FY {}-{:02}", fy, fy_end);
    }
    return {};
}

std::vector<PeriodScore> build_period_scores(std::span<const ScoredTrade> trades, PeriodKind kind) {
    // Trades in exit order fall into runs of one period each; the map keeps
    // the groups in start order even when the input is not sorted.
    std::map<Date, std::vector<ScoredTrade>> groups;
    for (const ScoredTrade& trade : trades) {
        // Trades keep their input order within a group. A period without trades gets no entry, so
        // the result can have gaps.
        groups[period_start(kind, trade.exit_date)].push_back(trade);
    }
    std::vector<PeriodScore> scores;
    scores.reserve(groups.size());
    for (const auto& [start, group] : groups) {
        scores.push_back(score_trade_group(group, period_label(kind, start), start));
    }
    return scores;
}

// ---- 3. Form ------------------------------------------------------------------

std::vector<FormPoint> form_series(std::span<const ScoredTrade> trades) {
    std::vector<FormPoint> series;
    series.reserve(trades.size());
    int64_t sum = 0;
    for (size_t j = 0; j < trades.size(); ++j) {
        sum += OUTCOME_POINTS[static_cast<size_t>(trades[j].outcome)];
        // Takes off the trade that has just left the window, so sum covers at most the last
        // FORM_WINDOW trades without adding them up again.
        if (j >= FORM_WINDOW)
            sum -= OUTCOME_POINTS[static_cast<size_t>(trades[j - FORM_WINDOW].outcome)];
        const double n = static_cast<double>(std::min(j + 1, FORM_WINDOW));
        // An average of 0 points sits at 50; a sum of 3 over 6 trades gives 50 + 25 * 3 / 6 =
        // 62.5. Until the window is full, n is the number of trades so far.
        const double form = 50.0 + 25.0 * static_cast<double>(sum) / n;
        series.push_back({trades[j].exit_date, std::clamp(form, 0.0, 100.0)});
    }
    return series;
}

double current_form(std::span<const FormPoint> series) {
    // Without trades the form is the neutral 50, the same as an average of 0 points.
    return series.empty() ? 50.0 : series.back().form;
}

FormLevel form_level(double form) {
    // Level i begins where level i - 1 ends; Rebuilding begins at 0.
    size_t index = 0;
    while (index < FORM_LEVELS.size() && form >= FORM_LEVELS[index].upper) ++index;
    // A form equal to an upper bound already belongs to the next level. Past the last bound, index
    // equals FORM_LEVELS.size(), which stands for the top level. The search relies on the bounds
    // rising.
    FormLevel level;
    level.index = index;
    level.lower = index == 0 ? 0.0 : FORM_LEVELS[index - 1].upper;
    if (index == FORM_LEVELS.size()) {
        level.name = FORM_TOP_LEVEL;
        // Nothing lies above the top level, so next_name and next_threshold keep their defaults
        // and progress is full.
        level.progress = 1;
        return level;
    }
    level.name = FORM_LEVELS[index].name;
    level.next_name = index + 1 < FORM_LEVELS.size() ? FORM_LEVELS[index + 1].name : FORM_TOP_LEVEL;
    level.next_threshold = FORM_LEVELS[index].upper;
    // The share of the level already covered: if a level ran from 40 to 60, a form of 45 would
    // give 5 / 20 = 0.25. The clamp holds a form below 0 at no progress.
    level.progress =
        std::clamp((form - level.lower) / (*level.next_threshold - level.lower), 0.0, 1.0);
    return level;
}

// ---- 4. Texts -------------------------------------------------------------------

std::string format_optional_percent(std::optional<double> percent) {
    // "{:.0}" would be fmt's significant digits: 30 would print as 3e+01.
    return percent ? fmt::format("{:.0f}%", *percent) : std::string("—");
}

std::string format_period_tooltip(const PeriodScore& period) {
    // Only the two big outcomes are listed, so their counts need not add up to the number of
    // trades.
    return fmt::format(
        "{} · grade {}\n{} trades · {} big wins · {} big losses\nusual win {} · usual loss {}",
        period.label, grade_letter(period.grade), period.trades,
        period.outcome_counts[static_cast<size_t>(TradeOutcome::BigWin)],
        period.outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)],
        format_optional_percent(period.usual_win), format_optional_percent(period.usual_loss));
}

}  // namespace qm
