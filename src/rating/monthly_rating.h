// The monthly rating: a trader graded as an agency grades a borrower, on 21
// notches from AAA (0) down to C (20), reviewed at every month end over the
// last 50 trades, moving at most three notches down and one up a review,
// with a forced one-notch downgrade for a big loss and an outlook from the
// last 15 trades. Pure computation over the filtered scored trades in
// closing order; nothing is stored and nothing fails.
//
// Contents:
//   1. the scale, bands, actions and outlooks
//   2. the review and the history
//   3. month ends, points and the target notch
//   4. one review and the whole history
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "score/score_types.h"

namespace qm {

// ---- 1. Scale, bands, actions, outlooks -------------------------------------

// The notch labels, best first; the minus is U+2212, not a hyphen. Notch n
// stands for 1.8 - 0.2 n points a trade or better; C needs nothing.
inline constexpr std::array<std::string_view, 21> RATING_SCALE = {
    "AAA",  "AA+",     "AA",        "AA\u2212", "A+",        "A",        "A\u2212",
    "BBB+", "BBB",     "BBB\u2212", "BB+",      "BB",        "BB\u2212", "B+",
    "B",    "B\u2212", "CCC+",      "CCC",      "CCC\u2212", "CC",       "C"};
inline constexpr unsigned LOWEST_NOTCH = 20;

enum class RatingBand : uint8_t { InvestmentGrade, Speculative, Distressed };

// Notches 0-9 investment grade, 10-15 speculative, 16-20 distressed.
RatingBand rating_band(unsigned notch);
// "Investment grade", "Speculative" or "Distressed".
std::string_view rating_band_label(RatingBand band);

enum class RatingAction : uint8_t { Assigned = 0, Upgraded = 1, Downgraded = 2, Affirmed = 3 };

enum class RatingOutlook : uint8_t { Positive = 0, Stable = 1, Negative = 2 };
// The previous outlook of a first review, which has none.
inline constexpr RatingOutlook NO_OUTLOOK = static_cast<RatingOutlook>(255);

// ---- 2. Reviews -----------------------------------------------------------------

// The trades a review looks back over, and the recent trades behind its
// outlook.
inline constexpr size_t RATING_WINDOW = 50;
inline constexpr size_t OUTLOOK_WINDOW = 15;
// The trade that starts the rating.
inline constexpr size_t FIRST_RATED_TRADE = 20;

// One review. window_start = max(trades - 50, 0); trades_since = trades -
// the trades of the review before; big_losses_since = big_loss_keys' size;
// previous_* are the notch and outlook of the review before.
struct RatingReview {
    bool has_previous = false;
    unsigned previous_notch = 0;             // meaningful only with has_previous
    std::vector<std::string> big_loss_keys;  // BigLoss trades since the review before
    std::string reason;
    unsigned notch = 0;
    unsigned target_notch = 0;  // where the window's points a trade point
    double points_per_trade = 0;
    size_t window_start = 0;
    size_t trades = 0;  // trades closed on or before the review date
    size_t trades_since = 0;
    size_t big_wins_since = 0;
    size_t big_losses_since = 0;
    Date date{};  // a month end, or today for the provisional review
    RatingOutlook outlook = RatingOutlook::Stable;
    RatingOutlook previous_outlook = NO_OUTLOOK;
    RatingAction action = RatingAction::Assigned;
};

// The notch and outlook a review hands to the next.
struct PreviousRating {
    unsigned notch = 0;
    RatingOutlook outlook = RatingOutlook::Stable;
};

// The month-end reviews in date order and the review as of today, if any.
struct RatingHistory {
    std::vector<RatingReview> reviews;
    std::optional<RatingReview> provisional;
};

// ---- 3. Month ends, points, target notch -----------------------------------------

// The last day of the date's month.
Date month_end(Date date);

// OUTCOME_POINTS summed over the trades; 0 for none.
int64_t sum_trade_points(std::span<const ScoredTrade> trades);

// ceil((1.8 - p) / 0.2 - 1e-9) saturated to 0..20 (NaN gives 0): the 1e-9
// keeps exact thresholds such as 1.4 (AA, 2) on their notch.
unsigned target_notch_for(double points_per_trade);

// ---- 4. Reviews and history ---------------------------------------------------------

// The review at review_date of the first `end` trades of the list (closing
// order), `since_start` being the end of the review before and `previous`
// its notch and outlook (none for the first review). Out-of-range counts
// are clamped to since_start <= end <= the list's size.
RatingReview rate_month_end(std::span<const ScoredTrade> trades, Date review_date, size_t end,
                            size_t since_start, std::optional<PreviousRating> previous);

// Every review of a list (closing order) as of today: none below 20
// trades; else one at each month end from the 20th trade's month to the
// last trade's, strictly before today, and a provisional review dated
// today when the last trade's month has not ended before today.
RatingHistory build_rating_history(std::span<const ScoredTrade> trades, Date today);

}  // namespace qm
