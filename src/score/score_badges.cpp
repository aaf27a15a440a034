/*
 * Turns trades in exit order, and the period scores built from them, into streaks and dated
 * badges. For the badges the trades are grouped once per period kind, then each badge is settled
 * by one forward scan that stops at the first match: over the trades when it counts an outcome,
 * over the periods when it tests one period or a run of them. The scan's date goes straight into
 * the badge, and no match leaves it locked. Both inputs must be in ascending date order, because
 * the first match is taken as the earliest. No state is kept between calls.
 */
#include "score/score_badges.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace qm {

// One pass with a single counter: a big loss resets it and best keeps its peak. Big-loss counts of
// 0, 0, 1, 0 give runs of 1, 2, 0, 1, so best is 2 and current is 1. No periods give 0 for both.
BigLossStreaks big_loss_streaks(std::span<const PeriodScore> periods) {
    BigLossStreaks streaks;
    size_t run = 0;
    for (const PeriodScore& p : periods) {
        const bool clean = p.outcome_counts[static_cast<size_t>(TradeOutcome::BigLoss)] == 0;
        run = clean ? run + 1 : 0;
        streaks.best = std::max(streaks.best, run);
    }
    // What is left of the run after the last period is the current streak, 0 when that period had
    // a big loss.
    streaks.current = run;
    return streaks;
}

namespace {

uint64_t count_of(const PeriodScore& p, TradeOutcome outcome) {
    return p.outcome_counts[static_cast<size_t>(outcome)];
}

// The exit date of the n-th trade (1-based) with the outcome.
std::optional<Date> nth_outcome(std::span<const ScoredTrade> trades, TradeOutcome outcome,
                                size_t n) {
    size_t seen = 0;
    for (const ScoredTrade& t : trades) {
        // The order within the test matters: seen goes up only for trades with the outcome, so the
        // n-th of them is returned and not the n-th trade.
        if (t.outcome == outcome && ++seen == n) return t.exit_date;
    }
    return std::nullopt;
}

// The date given is the first day of the matching period, not the day of the trade that made it
// match.
std::optional<Date> first_period(std::span<const PeriodScore> periods,
                                 const std::function<bool(const PeriodScore&)>& test) {
    for (const PeriodScore& p : periods) {
        if (test(p)) return p.start;
    }
    return std::nullopt;
}

bool clean_of_medium_and_big_losses(const PeriodScore& p) {
    return count_of(p, TradeOutcome::MediumLoss) == 0 && count_of(p, TradeOutcome::BigLoss) == 0;
}

// The start of the period that completes the first run of `length`
// consecutive periods without a big loss.
std::optional<Date> shield(std::span<const PeriodScore> periods, size_t length) {
    size_t run = 0;
    for (const PeriodScore& p : periods) {
        run = count_of(p, TradeOutcome::BigLoss) == 0 ? run + 1 : 0;
        // The run grows by one at a time, so equality catches the moment it reaches the length.
        // Four such weeks from 1, 8, 15 and 22 April 2024 give 22 April.
        if (run == length) return p.start;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Badge> score_badges(std::span<const ScoredTrade> trades) {
    const std::vector<PeriodScore> weeks = build_period_scores(trades, PeriodKind::Week);
    const std::vector<PeriodScore> months = build_period_scores(trades, PeriodKind::Month);
    const std::vector<PeriodScore> quarters = build_period_scores(trades, PeriodKind::Quarter);
    const std::vector<PeriodScore> years = build_period_scores(trades, PeriodKind::Year);
    auto big_wins = [](size_t n) { return fmt::format("Close {} trades up 20% or more", n); };
    std::vector<Badge> badges;
    // The pushes below set the order of the badges, and their number has to agree with
    // BADGE_COUNT: 1 + 3 + 1 + 3 + 2 + 2 = 12.
    badges.push_back({"First big win", "Close a trade up 20% or more",
                      nth_outcome(trades, TradeOutcome::BigWin, 1)});
    for (size_t n : {10u, 50u, 100u}) {
        badges.push_back({fmt::format("{} big wins", n), big_wins(n),
                          nth_outcome(trades, TradeOutcome::BigWin, n)});
    }
    badges.push_back({"Quick cutter", "Cut 25 losses while still small",
                      nth_outcome(trades, TradeOutcome::SmallLoss, 25)});
    badges.push_back({"Clean week", "A week of 3+ trades with no medium or big loss",
                      first_period(weeks, [](const PeriodScore& p) {
                          // The minimum keeps a week of one or two trades from earning the badge;
                          // small losses do not spoil it.
                          return p.trades >= 3 && clean_of_medium_and_big_losses(p);
                      })});
    badges.push_back({"Clean month", "A month of 5+ trades with no medium or big loss",
                      first_period(months, [](const PeriodScore& p) {
                          return p.trades >= 5 && clean_of_medium_and_big_losses(p);
                      })});
    badges.push_back({"Clean quarter", "A quarter of 10+ trades with no medium or big loss",
                      first_period(quarters, [](const PeriodScore& p) {
                          return p.trades >= 10 && clean_of_medium_and_big_losses(p);
                      })});
    badges.push_back(
        {"4-week shield", "4 trading weeks in a row with no big loss", shield(weeks, 4)});
    badges.push_back(
        {"3-month shield", "3 trading months in a row with no big loss", shield(months, 3)});
    badges.push_back({"A month", "Grade A in a month of 5+ trades",
                      first_period(months, [](const PeriodScore& p) {
                          // Grade A starts at 1 point a trade, so five trades need 5 points: one
                          // big win (3), two medium wins (1 each) and two small wins (0) are just
                          // enough.
                          return p.trades >= 5 && p.grade == LetterGrade::A;
                      })});
    badges.push_back({"A year", "Grade A over a whole year of 20+ trades",
                      first_period(years, [](const PeriodScore& p) {
                          return p.trades >= 20 && p.grade == LetterGrade::A;
                      })});
    return badges;
}

}  // namespace qm
