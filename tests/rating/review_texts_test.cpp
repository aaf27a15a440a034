// The words of a review (its action line and hover text) and the scores of
// the trades each review rated on.
#include "rating/review_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dates/date.h"
#include "rating/monthly_rating.h"

namespace qm {
namespace {

RatingReview review_at(unsigned notch, RatingAction action, std::optional<unsigned> previous) {
    RatingReview review;
    review.notch = notch;
    review.action = action;
    // Zero is a real notch, AAA, so the flag and not the number must tell whether there was a
    // previous rating.
    review.has_previous = previous.has_value();
    review.previous_notch = previous.value_or(0);
    review.date = make_date(2024, 6, 30);
    return review;
}

TEST(RatingVisuals, ActionLinesAndHoverText) {
    struct Case {
        RatingReview review;
        std::string text;
    };
    // A lower notch is a better rating, so going from 9 to 8 is the upgrade and from 17 to 20 the
    // downgrade. An affirmed review names its notch once, while a move names the new rating first
    // and the old one after it.
    const Case cases[] = {
        {review_at(9, RatingAction::Assigned, std::nullopt), "Assigned BBB\u2212"},
        // A first review reads Assigned whatever action it carries.
        {review_at(5, RatingAction::Affirmed, std::nullopt), "Assigned A"},
        {review_at(5, RatingAction::Affirmed, 5), "Affirmed at A"},
        {review_at(8, RatingAction::Upgraded, 9), "Upgraded to BBB from BBB\u2212"},
        {review_at(20, RatingAction::Downgraded, 17), "Downgraded to C from CCC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_review_action(c.review), c.text);
    }

    // Each field gets its own value, so a swapped count or line would show in the text: date and
    // action first, then outlook, reason and counts. The zero checks that an absence of big losses
    // is still spelled out.
    RatingReview review = review_at(8, RatingAction::Upgraded, 9);
    review.outlook = RatingOutlook::Positive;
    review.reason = "Points a trade rose to +0.3";
    review.trades_since = 7;
    review.big_wins_since = 2;
    review.big_losses_since = 0;
    EXPECT_EQ(format_review_tooltip(review),
              "30 Jun 2024 \u00B7 Upgraded to BBB from BBB\u2212\nOutlook Positive\nPoints a "
              "trade rose to +0.3\n7 trades since the review before \u00B7 2 big wins \u00B7 0 "
              "big losses");

    EXPECT_EQ(rating_outlook_word(RatingOutlook::Negative), "Negative");
    EXPECT_EQ(rating_outlook_mark(RatingOutlook::Stable), "\u25CF");
    EXPECT_EQ(rating_action_mark(RatingAction::Assigned), "\u2605");
    EXPECT_EQ(rating_action_mark(RatingAction::Downgraded), "\u25BC");
    // BBB- stands for exactly zero points a trade, not a rounding of it.
    EXPECT_EQ(notch_points_per_trade(9), 0.0);
    EXPECT_EQ(rating_band_of(9), "Investment grade");
    EXPECT_EQ(rating_band_of(10), "Speculative");
    EXPECT_EQ(rating_band_of(20), "Distressed");
}

// All trades close on the same May day, so the charts' dates and labels in the next test cannot be
// mistaken for ones taken from the trades.
ScoredTrade trade(double return_pct, TradeOutcome outcome) {
    ScoredTrade t;
    t.return_pct = return_pct;
    t.outcome = outcome;
    t.exit_date = make_date(2024, 5, 10);
    return t;
}

TEST(PerformanceCharts, ReviewWindowsScoreTheTradesEachReviewRatedOn) {
    const std::vector<ScoredTrade> trades = {
        trade(25, TradeOutcome::BigWin),    trade(-4, TradeOutcome::MediumLoss),
        trade(5, TradeOutcome::MediumWin),  trade(-30, TradeOutcome::BigLoss),
        trade(-1, TradeOutcome::SmallLoss),
    };
    // A review covers the trades from window_start up to but not including trades: 0 to 3 takes
    // the first three, 3 to 5 the last two, and 3 to 3 none.
    std::vector<RatingReview> reviews(3);
    reviews[0].window_start = 0;
    reviews[0].trades = 3;
    reviews[0].date = make_date(2024, 5, 31);
    reviews[1].window_start = 3;  // an empty window yields nothing
    reviews[1].trades = 3;
    reviews[2].window_start = 3;
    reviews[2].trades = 5;
    reviews[2].date = make_date(2024, 6, 30);

    const std::vector<ReviewWindowScore> windows = review_window_scores(reviews, trades);
    // The empty window is dropped rather than scored as zero, so positions here differ from those
    // in reviews; the review field keeps the original index, which is why the second window
    // reports 2.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].review, 0u);
    EXPECT_EQ(windows[0].score.trades, 3u);
    EXPECT_EQ(windows[0].score.points, 3 - 2 + 1);
    // A big win is worth 3, a medium loss -2 and a medium win 1.
    EXPECT_EQ(windows[0].score.usual_win, 25.0);  // upper middle of 5 and 25
    // Losses are given as positive sizes: the window's only loss, -4, becomes 4.
    EXPECT_EQ(windows[0].score.usual_loss, 4.0);
    EXPECT_EQ(windows[0].score.label, "May 2024");
    EXPECT_EQ(windows[0].score.start, make_date(2024, 5, 31));
    EXPECT_EQ(windows[0].score.grade, LetterGrade::B);  // 2 / 3 a trade

    // Losses only: no usual win.
    EXPECT_EQ(windows[1].review, 2u);
    EXPECT_EQ(windows[1].score.trades, 2u);
    EXPECT_FALSE(windows[1].score.usual_win);
    // The losses are 30 and 1, and an even count takes the larger middle value, as for the wins
    // above.
    EXPECT_EQ(windows[1].score.usual_loss, 30.0);
    // A big loss and a small loss score -6 + 1 = -5 over two trades.
    EXPECT_EQ(windows[1].score.grade, LetterGrade::F);  // -5 / 2 a trade
    // The label follows the review's date; the trades themselves closed in May.
    EXPECT_EQ(windows[1].score.label, "Jun 2024");
}

}  // namespace
}  // namespace qm
