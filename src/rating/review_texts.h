// The words and marks of a rating review as the Rating page and its charts
// show them: the action and outlook marks and words, the action line and
// the hover text of a review, and the scores of the trades each review
// looked at. Pure computation.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rating/monthly_rating.h"
#include "score/period_scores.h"

namespace qm {

// "★" Assigned, "▲" Upgraded, "▼" Downgraded, "●" Affirmed.
std::string_view rating_action_mark(RatingAction action);
// "▲" Positive, "●" Stable, "▼" Negative.
std::string_view rating_outlook_mark(RatingOutlook outlook);
// "Positive", "Stable" or "Negative".
std::string_view rating_outlook_word(RatingOutlook outlook);
// The band label of a notch: "Investment grade", "Speculative", "Distressed".
std::string_view rating_band_of(unsigned notch);
// The points a trade a notch stands for, 1.8 - 0.2 notch, computed so that
// BBB- gives exactly 0.
double notch_points_per_trade(unsigned notch);

// "Assigned {label}" for a first review (action Assigned or no review
// before), "Affirmed at {label}", else "Upgraded to {new} from {previous}"
// or "Downgraded to {new} from {previous}".
std::string format_review_action(const RatingReview& review);

// "{%d %b %Y} · {action}\nOutlook {word}\n{reason}\n{n} trades since the
// review before · {n} big wins · {n} big losses".
std::string format_review_tooltip(const RatingReview& review);

// One review with the score of its rating window.
struct ReviewWindowScore {
    size_t review = 0;  // index into the reviews given
    PeriodScore score;
};

// For each review in order, the score of the trades it rated on: the
// scored trades (closing order) from window_start up to trades, as one
// group labelled "%b %Y" of the review date and starting on it. A review
// whose window holds no trades yields nothing.
std::vector<ReviewWindowScore> review_window_scores(std::span<const RatingReview> reviews,
                                                    std::span<const ScoredTrade> trades);

}  // namespace qm
