/*
 * Rates a series of scored trades month by month on a scale where notch 0 is best and higher
 * notches are worse. build_rating_history walks the month ends and calls rate_month_end for each,
 * handing on the notch just given and the index where the next month's trades begin. Each review
 * turns the average points of a trailing window into a target notch, moves the previous notch
 * towards it within limits, and adds a reason and an outlook. The trades must be sorted by exit
 * date, since the walk only moves forward through them.
 */
#include "rating/monthly_rating.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qm {

// ---- 1. Scale, bands, actions, outlooks -------------------------------------

RatingBand rating_band(unsigned notch) {
    // Notches 0 to 9 are investment grade, 10 to 15 speculative, 16 and up distressed.
    if (notch <= 9) return RatingBand::InvestmentGrade;
    if (notch <= 15) return RatingBand::Speculative;
    return RatingBand::Distressed;
}

std::string_view rating_band_label(RatingBand band) {
    switch (band) {
        case RatingBand::InvestmentGrade:
            return "Investment grade";
        case RatingBand::Speculative:
            return "Speculative";
        case RatingBand::Distressed:
            return "Distressed";
    }
    return "";
}

// ---- 3. Month ends, points, target notch -----------------------------------------

Date month_end(Date date) {
    using namespace std::chrono;
    // Going through the first of the next month handles month lengths and year ends: 2024-02-10
    // gives 2024-03-01, then 2024-02-29.
    const year_month next = year_month{date.year(), date.month()} + months{1};
    return add_days(Date{next / day{1}}, -1);
}

int64_t sum_trade_points(std::span<const ScoredTrade> trades) {
    int64_t sum = 0;
    // The outcome's numeric value is the index, so OUTCOME_POINTS must keep the order of the
    // TradeOutcome values.
    for (const ScoredTrade& trade : trades)
        sum += OUTCOME_POINTS[static_cast<size_t>(trade.outcome)];
    return sum;
}

unsigned target_notch_for(double points_per_trade) {
    // Each notch is worth 0.2 points, counted down from 1.8, and a part step rounds up to the
    // worse notch: 1.5 gives 1.5 steps, so notch 2. The 1e-9 keeps an average exactly on a step,
    // such as 1.6, from slipping a notch through floating-point error.
    const double raw = std::ceil((1.8 - points_per_trade) / 0.2 - 1e-9);
    // The comparison is false for NaN, which saturates to 0 with the negatives.
    if (!(raw > 0)) return 0;
    return raw >= LOWEST_NOTCH ? LOWEST_NOTCH : static_cast<unsigned>(raw);
}

namespace {

double points_per_trade_of(std::span<const ScoredTrade> slice) {
    // Avoids dividing by zero; an average of 0 is 9 steps below 1.8, so it leads to notch 9.
    if (slice.empty()) return 0;
    return static_cast<double>(sum_trade_points(slice)) / static_cast<double>(slice.size());
}

std::string big_loss_text(size_t losses) {
    return fmt::format("{} big loss{} this month", losses, losses == 1 ? "" : "es");
}

// "{:+.2}" of a double would be fmt's significant digits: 0 would print "+0".
std::string general_text(double per_trade, size_t window, unsigned target, unsigned notch) {
    // Filled only when the limits on a move left the new notch short of the target; it stays empty
    // when the two are equal.
    std::string suffix;
    if (target > notch) {
        suffix =
            fmt::format(", pointing to {} (three notches a review at most)", RATING_SCALE[target]);
    } else if (target < notch) {
        suffix = fmt::format(", earning {} (one notch a review)", RATING_SCALE[target]);
    }
    return fmt::format("{:+.2f} points a trade over the last {} trades{}", per_trade, window,
                       suffix);
}

RatingOutlook outlook_of(int notch, int target, int recent, size_t losses, RatingAction action) {
    // The recent trades count only when they point at least two notches away. The arguments are
    // signed so that notch - 2 can fall below zero, where an unsigned value would wrap.
    const bool better = target < notch || recent <= notch - 2;
    const bool worse = target > notch || recent >= notch + 2;
    if (better && worse) return RatingOutlook::Stable;
    if (worse)
        return action == RatingAction::Upgraded ? RatingOutlook::Stable : RatingOutlook::Negative;
    if (better) {
        if (losses > 0 || action == RatingAction::Downgraded) return RatingOutlook::Stable;
        return RatingOutlook::Positive;
    }
    // Neither direction stands out here. Big losses then turn the outlook negative unless the
    // rating has just moved; Assigned does not count as a move, so a first rating with a big loss
    // gets Negative.
    if (losses == 0) return RatingOutlook::Stable;
    const bool moved = action == RatingAction::Upgraded || action == RatingAction::Downgraded;
    return moved ? RatingOutlook::Stable : RatingOutlook::Negative;
}

}  // namespace

// ---- 4. Reviews and history ---------------------------------------------------------

RatingReview rate_month_end(std::span<const ScoredTrade> trades, Date review_date, size_t end,
                            size_t since_start, std::optional<PreviousRating> previous) {
    // end is clamped first because since_start is clamped to it. This keeps the subspans below in
    // range and end - since_start from wrapping.
    end = std::min(end, trades.size());
    since_start = std::min(since_start, end);

    RatingReview review;
    review.date = review_date;
    review.trades = end;
    review.window_start = end > RATING_WINDOW ? end - RATING_WINDOW : 0;
    const auto window = trades.subspan(review.window_start, end - review.window_start);
    review.points_per_trade = points_per_trade_of(window);
    review.target_notch = target_notch_for(review.points_per_trade);
    const unsigned target = review.target_notch;

    // These are the trades new since the last review. They supply the big wins and losses, while
    // the average comes from the trailing window, which can reach further back.
    const auto since = trades.subspan(since_start, end - since_start);
    review.trades_since = since.size();
    for (const ScoredTrade& trade : since) {
        if (trade.outcome == TradeOutcome::BigWin) ++review.big_wins_since;
        if (trade.outcome == TradeOutcome::BigLoss) review.big_loss_keys.push_back(trade.key);
    }
    const size_t losses = review.big_loss_keys.size();
    review.big_losses_since = losses;

    if (!previous) {
        // Big losses do not change a first rating; they only colour its outlook.
        review.notch = target;
        review.action = RatingAction::Assigned;
        review.reason = fmt::format("first rating, on {:+.2f} points a trade over {} trades",
                                    review.points_per_trade, window.size());
    } else {
        const unsigned before = previous->notch;
        review.has_previous = true;
        review.previous_notch = before;
        review.previous_outlook = previous->outlook;
        // Down at most three notches a review, up exactly one.
        unsigned notch = before;
        // From notch 5, a target of 10 gives 8 and a target of 3 gives 4. The step up cannot wrap,
        // since a target below before means before is at least 1.
        if (target > before) notch = before + std::min(target - before, 3u);
        if (target < before) notch = before - 1;
        // A big loss forces one notch down unless the move already is a
        // downgrade, the target is two or more notches better, or the rating
        // is at C.
        const bool forced =
            losses > 0 && notch <= before && before < target + 2 && before < LOWEST_NOTCH;
        if (forced) notch = before + 1;
        review.notch = notch;
        review.action = notch < before   ? RatingAction::Upgraded
                        : notch > before ? RatingAction::Downgraded
                                         : RatingAction::Affirmed;
        if (forced) {
            review.reason = big_loss_text(losses);
        } else if (review.trades_since == 0 && notch == before) {
            review.reason = "no trades this month";
        } else {
            review.reason = general_text(review.points_per_trade, window.size(), target, notch);
            if (losses > 0)
                review.reason = fmt::format("{}; {}", big_loss_text(losses), review.reason);
        }
    }

    // Both windows end at the same trade; comparing before subtracting keeps the unsigned start
    // from wrapping when there are few trades.
    const size_t recent_start = end > OUTLOOK_WINDOW ? end - OUTLOOK_WINDOW : 0;
    const unsigned recent =
        target_notch_for(points_per_trade_of(trades.subspan(recent_start, end - recent_start)));
    review.outlook = outlook_of(static_cast<int>(review.notch), static_cast<int>(target),
                                static_cast<int>(recent), losses, review.action);
    return review;
}

RatingHistory build_rating_history(std::span<const ScoredTrade> trades, Date today) {
    RatingHistory history;
    // With too few trades the history has neither reviews nor a provisional rating.
    if (trades.size() < FIRST_RATED_TRADE) return history;
    const Date first = month_end(trades[FIRST_RATED_TRADE - 1].exit_date);
    const Date last = month_end(trades.back().exit_date);

    std::optional<PreviousRating> previous;
    size_t since = 0;
    size_t end = 0;
    // The day after a month end lies in the next month, so 2024-01-31 steps to 2024-02-29. Months
    // without trades are reviewed too, and a month ending today is not yet final.
    for (Date m = first; m <= last && m < today; m = month_end(add_days(m, 1))) {
        while (end < trades.size() && trades[end].exit_date <= m) ++end;
        RatingReview review = rate_month_end(trades, m, end, since, previous);
        previous = PreviousRating{review.notch, review.outlook};
        // The next review counts its new trades from here, so each trade is new in just one of the
        // final reviews.
        since = end;
        history.reviews.push_back(std::move(review));
    }
    // The current month's trades are reviewed as of today until its end passes.
    if (last >= today) {
        history.provisional = rate_month_end(trades, today, trades.size(), since, previous);
    }
    return history;
}

}  // namespace qm
