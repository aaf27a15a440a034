/*
 * Turns rating reviews into display text and rescores the trades behind them. Enum values become
 * marks and words through switches, and notches go through the scale and band functions of
 * monthly_rating. The hover text is built on the action line and the outlook word, so a wording
 * change in either shows there too. No state is kept and no failure is reported.
 */
#include "rating/review_texts.h"

#include <fmt/format.h>

#include <algorithm>

namespace qm {

std::string_view rating_action_mark(RatingAction action) {
    switch (action) {
        case RatingAction::Assigned:
            return "\u2605";
        case RatingAction::Upgraded:
            return "\u25B2";
        case RatingAction::Downgraded:
            return "\u25BC";
        case RatingAction::Affirmed:
            return "\u25CF";
    }
    return "";
}

std::string_view rating_outlook_mark(RatingOutlook outlook) {
    switch (outlook) {
        case RatingOutlook::Positive:
            return "\u25B2";
        case RatingOutlook::Stable:
            return "\u25CF";
        case RatingOutlook::Negative:
            return "\u25BC";
    }
    // NO_OUTLOOK (255) matches no case and ends here, so the missing outlook before a first review
    // gets an empty mark.
    return "";
}

std::string_view rating_outlook_word(RatingOutlook outlook) {
    switch (outlook) {
        case RatingOutlook::Positive:
            return "Positive";
        case RatingOutlook::Stable:
            return "Stable";
        case RatingOutlook::Negative:
            return "Negative";
    }
    return "";
}

std::string_view rating_band_of(unsigned notch) { return rating_band_label(rating_band(notch)); }

double notch_points_per_trade(unsigned notch) {
    // The cast to int matters because 18 - 2n is negative from notch 10 on and would wrap as
    // unsigned. A single division keeps round values exact: notch 9 gives 0 / 10 = 0, notch 2
    // gives 1.4, notch 20 gives -2.2.
    return static_cast<double>(18 - 2 * static_cast<int>(notch)) / 10.0;
}

namespace {

std::string_view label_of(unsigned notch) {
    // A notch above 20 reads as C instead of indexing past the scale.
    return RATING_SCALE[std::min<unsigned>(notch, LOWEST_NOTCH)];
}

}  // namespace

std::string format_review_action(const RatingReview& review) {
    // Without a review before, previous_notch is just its default 0 and would read as AAA, so
    // has_previous is tested besides the action.
    if (review.action == RatingAction::Assigned || !review.has_previous) {
        return fmt::format("Assigned {}", label_of(review.notch));
    }
    if (review.action == RatingAction::Affirmed) {
        return fmt::format("Affirmed at {}", label_of(review.notch));
    }
    return fmt::format("{} to {} from {}",
                       review.action == RatingAction::Upgraded ? "Upgraded" : "Downgraded",
                       label_of(review.notch), label_of(review.previous_notch));
}

std::string format_review_tooltip(const RatingReview& review) {
    return fmt::format(
        "{} \u00B7 {}\nOutlook {}\n{}\n{} trades since the review before \u00B7 {} big wins "
        "\u00B7 {} big losses",
        format_date(review.date, "%d %b %Y"), format_review_action(review),
        rating_outlook_word(review.outlook), review.reason, review.trades_since,
        review.big_wins_since, review.big_losses_since);
}

std::vector<ReviewWindowScore> review_window_scores(std::span<const RatingReview> reviews,
                                                    std::span<const ScoredTrade> trades) {
    std::vector<ReviewWindowScore> out;
    for (size_t i = 0; i < reviews.size(); ++i) {
        const RatingReview& review = reviews[i];
        const size_t end = std::min(review.trades, trades.size());
        // Clamped after end, so begin <= end holds and the subtraction below cannot wrap. A review
        // of trades 10 to 60 over a list of 40 scores 10 to 40.
        const size_t begin = std::min(review.window_start, end);
        if (begin == end) continue;
        // The index is stored because skipped reviews make positions in the result differ from
        // those in reviews.
        out.push_back({i, score_trade_group(trades.subspan(begin, end - begin),
                                            format_date(review.date, "%b %Y"), review.date)});
    }
    return out;
}

}  // namespace qm
