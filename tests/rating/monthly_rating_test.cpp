// The monthly rating: the target notch of a points-per-trade figure, the
// moves of one review (three down, one up, the big-loss rule) with their
// reasons and outlooks, and the month-end history with its provisional
// review.
#include "rating/monthly_rating.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

using O = TradeOutcome;

// Sets only what these tests vary, the key, exit date and outcome; the trade's other fields keep
// their defaults.
ScoredTrade scored(std::string key, Date exit, O outcome) {
    ScoredTrade trade;
    trade.key = std::move(key);
    trade.exit_date = exit;
    trade.outcome = outcome;
    return trade;
}

// Trades of the given outcomes and counts, keyed K0, K1, ..., all closed
// on one day.
std::vector<ScoredTrade> trades_of(std::vector<std::pair<O, int>> runs,
                                   Date exit = make_date(2024, 5, 10)) {
    std::vector<ScoredTrade> list;
    for (const auto& [outcome, count] : runs) {
        for (int i = 0; i < count; ++i) {
            // Numbering by the list's size rather than by i keeps keys unique across runs: two big
            // losses followed by six big wins give K0 and K1, then K2 to K7. The big-loss key
            // checks below rely on this.
            list.push_back(scored(fmt::format("K{}", list.size()), exit, outcome));
        }
    }
    return list;
}

// Trades closed one a day from `first`.
std::vector<ScoredTrade> daily(size_t count, Date first, O outcome = O::SmallLoss) {
    std::vector<ScoredTrade> list;
    for (size_t i = 0; i < count; ++i) {
        // The index serves as both key and day offset, so 20 trades from 5 April run from D0 to
        // D19 and end on 24 April. The month-end cases depend on where the last one falls.
        list.push_back(
            scored(fmt::format("D{}", i), add_days(first, static_cast<int>(i)), outcome));
    }
    return list;
}

TEST(MonthlyRating, ScaleBandsAndMonthEnds) {
    // Notches are indexes into this scale, with 0 the best and 20 the worst, so a larger number
    // means a lower rating. A downgrade therefore adds to the notch and an upgrade subtracts from
    // it.
    ASSERT_EQ(RATING_SCALE.size(), 21u);
    EXPECT_EQ(RATING_SCALE[0], "AAA");
    EXPECT_EQ(RATING_SCALE[9], "BBB\xE2\x88\x92");  // U+2212, not a hyphen
    EXPECT_EQ(RATING_SCALE[10], "BB+");
    EXPECT_EQ(RATING_SCALE[20], "C");
    // Both sides of each band edge are tried: investment grade ends at 9, speculative covers 10 to
    // 15 and distressed starts at 16.
    EXPECT_EQ(rating_band_label(rating_band(9)), "Investment grade");
    EXPECT_EQ(rating_band_label(rating_band(10)), "Speculative");
    EXPECT_EQ(rating_band_label(rating_band(15)), "Speculative");
    EXPECT_EQ(rating_band_label(rating_band(16)), "Distressed");
    // A leap February, a date already on its month end, which must stay put, and December, where
    // the following month lies in another year.
    EXPECT_EQ(month_end(make_date(2024, 2, 3)), make_date(2024, 2, 29));
    EXPECT_EQ(month_end(make_date(2023, 2, 28)), make_date(2023, 2, 28));
    EXPECT_EQ(month_end(make_date(2024, 12, 1)), make_date(2024, 12, 31));
    EXPECT_EQ(sum_trade_points({}), 0);
    // A big win scores 3, a medium win 1 and a big loss -6, so 2 * 3 - 6 + 1 leaves 1. In the
    // fixtures below a small win scores 0, a small loss 1 and a medium loss -2, so a small loss
    // counts for more than a small win.
    EXPECT_EQ(sum_trade_points(trades_of({{O::BigWin, 2}, {O::BigLoss, 1}, {O::MediumWin, 1}})), 1);
}

TEST(MonthlyRating, TargetNotchesFromPointsPerTrade) {
    struct Case {
        double points;
        unsigned notch;
        const char* label;
    };
    // Zero points sits on notch 9 and each 0.2 points moves one notch: 1.0 is five steps better, 9
    // - 5 = 4, and -0.2 is one step worse, 10. Results are held between 0 and 20, so 3.0 stays at
    // AAA and -6.0 at C. NaN, which fails every ordered comparison, is expected to land on notch
    // 0.
    const Case cases[] = {
        {1.8, 0, "AAA"},
        {3.0, 0, "AAA"},
        {1.6, 1, "AA+"},
        {1.4, 2, "AA"},
        {1.0, 4, "A+"},
        {0.0, 9, "BBB\u2212"},
        {-0.2, 10, "BB+"},
        {-2.0, 19, "CC"},
        {-2.2, 20, "C"},
        {-6.0, 20, "C"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "AAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        EXPECT_EQ(target_notch_for(c.points), c.notch);
        EXPECT_EQ(RATING_SCALE[c.notch], c.label);
    }
    // 7 points over 5 trades is 1.4 a trade: AA, through a review's window.
    const auto list = trades_of({{O::BigWin, 1}, {O::SmallLoss, 4}});
    // The arguments after the date are the number of trades closed by the review and the number
    // already counted at the review before, here 5 and 0. With no previous rating the notch is the
    // target itself, free of the limits on moves.
    const RatingReview review = rate_month_end(list, make_date(2024, 5, 31), 5, 0, std::nullopt);
    EXPECT_EQ(review.target_notch, 2u);
    EXPECT_EQ(review.notch, 2u);
}

TEST(MonthlyRating, FirstRatingIsTheTargetWithSignedTwoDecimalPoints) {
    struct Case {
        std::vector<std::pair<O, int>> runs;
        unsigned notch;
        const char* reason;
        RatingOutlook outlook;
    };
    // The averages behind the rows: twenty small wins give 0 / 20; a medium loss and a small loss
    // give (-2 + 1) / 5 = -0.20; one big loss cancels two big wins, -6 + 6 = 0. In the last row
    // (-20 + 15) / 25 = -0.20 is notch 10, while the latest 15 trades alone average +1.00, notch
    // 4, six notches better. A zero average is still printed with a plus sign.
    const std::vector<Case> cases = {
        {{{O::SmallWin, 20}},
         9,
         "first rating, on +0.00 points a trade over 20 trades",
         RatingOutlook::Stable},
        {{{O::MediumLoss, 1}, {O::SmallLoss, 1}, {O::SmallWin, 3}},
         10,
         "first rating, on -0.20 points a trade over 5 trades",
         RatingOutlook::Stable},
        // A big loss leaves the notch alone and turns the outlook negative.
        {{{O::BigLoss, 1}, {O::BigWin, 2}, {O::SmallWin, 17}},
         9,
         "first rating, on +0.00 points a trade over 20 trades",
         RatingOutlook::Negative},
        // The last 15 trades two notches or more better: positive.
        {{{O::MediumLoss, 10}, {O::SmallLoss, 15}},
         10,
         "first rating, on -0.20 points a trade over 25 trades",
         RatingOutlook::Positive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto list = trades_of(c.runs);
        // The list's size is the trade count and zero trades came before, so the whole list is new
        // to this review and trades_since must equal its size.
        const RatingReview review =
            rate_month_end(list, make_date(2024, 5, 31), list.size(), 0, std::nullopt);
        EXPECT_EQ(review.action, RatingAction::Assigned);
        EXPECT_EQ(review.notch, c.notch);
        EXPECT_EQ(review.reason, c.reason);
        EXPECT_EQ(review.outlook, c.outlook);
        EXPECT_FALSE(review.has_previous);
        // A first review has no earlier outlook to report, so the field holds the NO_OUTLOOK
        // marker rather than one of the real outlooks.
        EXPECT_EQ(review.previous_outlook, NO_OUTLOOK);
        EXPECT_EQ(review.trades_since, list.size());
    }
}

TEST(MonthlyRating, MovesThreeDownOneUpAndTheBigLossRule) {
    struct Case {
        const char* what;
        std::vector<std::pair<O, int>> runs;
        unsigned previous;
        unsigned target;
        unsigned notch;
        RatingAction action;
        std::string reason;
    };
    // P is the previous notch and T the target. A review moves at most three notches down or one
    // up, so P 2 with T 10 stops at 5 and P 10 with T 4 at 9. A big loss costs a notch when the
    // target is level with P or one better, and the reason then names only the loss. With T two
    // better the upgrade survives: (-12 + 18) / 10 = +0.60 is notch 6, and P 8 moves to 7. A
    // target already lower keeps its ordinary capped move, and notch 20 has nowhere to fall.
    const std::vector<Case> cases = {
        {"P 2, T 10: capped downgrade",
         {{O::MediumLoss, 1}, {O::SmallLoss, 1}, {O::SmallWin, 3}},
         2,
         10,
         5,
         RatingAction::Downgraded,
         "-0.20 points a trade over the last 5 trades, pointing to BB+ (three notches a review at "
         "most)"},
        {"P 10, T 4: capped upgrade",
         {{O::SmallLoss, 5}},
         10,
         4,
         9,
         RatingAction::Upgraded,
         "+1.00 points a trade over the last 5 trades, earning A+ (one notch a review)"},
        {"P 8, T 8, one big loss: forced downgrade",
         {{O::BigLoss, 1}, {O::BigWin, 2}, {O::SmallLoss, 1}, {O::SmallWin, 1}},
         8,
         8,
         9,
         RatingAction::Downgraded,
         "1 big loss this month"},
        {"P 8, T 7, one big loss: the upgrade is lost",
         {{O::BigLoss, 1}, {O::BigWin, 2}, {O::SmallLoss, 2}},
         8,
         7,
         9,
         RatingAction::Downgraded,
         "1 big loss this month"},
        {"P 8, T 6, two big losses: the upgrade stands",
         {{O::BigLoss, 2}, {O::BigWin, 6}, {O::SmallWin, 2}},
         8,
         6,
         7,
         RatingAction::Upgraded,
         "2 big losses this month; +0.60 points a trade over the last 10 trades, earning A\u2212 "
         "(one notch "
         "a review)"},
        {"P 20, T 20, a big loss: no lower notch",
         {{O::BigLoss, 1}, {O::MediumLoss, 4}},
         20,
         20,
         20,
         RatingAction::Affirmed,
         "1 big loss this month; -2.80 points a trade over the last 5 trades"},
        {"P 9, T 15, a big loss: the move down stands",
         {{O::BigLoss, 1}, {O::SmallWin, 4}},
         9,
         15,
         12,
         RatingAction::Downgraded,
         "1 big loss this month; -1.20 points a trade over the last 5 trades, pointing to B\u2212 "
         "(three "
         "notches a review at most)"},
        {"P 4, T 4: affirmed, general text",
         {{O::SmallLoss, 5}},
         4,
         4,
         4,
         RatingAction::Affirmed,
         "+1.00 points a trade over the last 5 trades"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto list = trades_of(c.runs);
        // Zero trades before this review makes every trade in the list count as this month's,
        // which is what lets the big losses in a fixture trigger the rule.
        const RatingReview review =
            rate_month_end(list, make_date(2024, 6, 30), list.size(), 0,
                           PreviousRating{c.previous, RatingOutlook::Stable});
        // Stops at a wrong target, because the expected notch, action and reason of a row are all
        // worked out from it.
        ASSERT_EQ(review.target_notch, c.target) << "the fixture's window";
        EXPECT_EQ(review.notch, c.notch);
        EXPECT_EQ(review.action, c.action);
        EXPECT_EQ(review.reason, c.reason);
        EXPECT_TRUE(review.has_previous);
        EXPECT_EQ(review.previous_notch, c.previous);
        // The count and the key list describe the same losses and must agree, also when there are
        // none.
        EXPECT_EQ(review.big_losses_since, review.big_loss_keys.size());
    }
    // The keys of the big losses since the review before, in list order.
    const auto list = trades_of({{O::BigLoss, 2}, {O::BigWin, 6}, {O::SmallWin, 2}});
    // Rates the two-big-loss fixture again to look at its keys: the losses were added first, so
    // they hold K0 and K1, and the six wins after them are counted without being listed.
    const RatingReview two = rate_month_end(list, make_date(2024, 6, 30), 10, 0, PreviousRating{8});
    EXPECT_EQ(two.big_loss_keys, (std::vector<std::string>{"K0", "K1"}));
    EXPECT_EQ(two.big_wins_since, 6u);
}

TEST(MonthlyRating, MonthsWithoutTradesKeepMovingTowardTheTargetThenAffirm) {
    // The average is (-2 + 1) / 5 = -0.20, target notch 10, and it stays there through all four
    // reviews because no trade is added.
    const auto list = trades_of({{O::MediumLoss, 1}, {O::SmallLoss, 1}, {O::SmallWin, 3}});
    struct Step {
        Date date;
        size_t since;
        unsigned notch;
        RatingAction action;
        std::string reason;
    };
    const std::string pointing = ", pointing to BB+ (three notches a review at most)";
    // From notch 2 the rating goes to 5, then 8, then 10. The third move needs only two notches,
    // so it reaches the target and the reason drops the "pointing to" ending. "No trades this
    // month" appears only once the rating has stopped moving; until then the reason explains the
    // move. The since column is 0 for the first review, which sees all five trades as new, and 5
    // afterwards.
    const Step steps[] = {
        {make_date(2024, 6, 30), 0, 5, RatingAction::Downgraded,
         "-0.20 points a trade over the last 5 trades" + pointing},
        {make_date(2024, 7, 31), 5, 8, RatingAction::Downgraded,
         "-0.20 points a trade over the last 5 trades" + pointing},
        {make_date(2024, 8, 31), 5, 10, RatingAction::Downgraded,
         "-0.20 points a trade over the last 5 trades"},
        {make_date(2024, 9, 30), 5, 10, RatingAction::Affirmed, "no trades this month"},
    };
    PreviousRating previous{2, RatingOutlook::Stable};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.notch);
        const RatingReview review =
            rate_month_end(list, step.date, list.size(), step.since, previous);
        EXPECT_EQ(review.notch, step.notch);
        EXPECT_EQ(review.action, step.action);
        EXPECT_EQ(review.reason, step.reason);
        EXPECT_EQ(review.trades_since, list.size() - step.since);
        EXPECT_EQ(review.previous_notch, previous.notch);
        EXPECT_EQ(review.previous_outlook, previous.outlook);
        // Each review becomes the previous rating of the next one, so the steps must run in order
        // and a wrong notch carries into the later rows.
        previous = {review.notch, review.outlook};
    }
}

TEST(MonthlyRating, OutlookFromTargetRecentTradesAndBigLosses) {
    struct Case {
        const char* what;
        std::vector<std::pair<O, int>> runs;
        unsigned previous;
        RatingOutlook outlook;
    };
    // The outlook compares the target with the notch after the move, not with the previous one:
    // from P 10 a target of 4 leaves the rating at 9, still five short. In the "onto the target"
    // row (-6 + 3 + 2) / 5 = -0.20 is notch 10, exactly three below 7, so the big loss has already
    // been paid for by the move. At C no move was possible, so the same kind of loss shows in the
    // outlook instead.
    const std::vector<Case> cases = {
        // T 4 below N 9 after a capped upgrade: better only, no big loss.
        {"upgrade short of its target", {{O::SmallLoss, 20}}, 10, RatingOutlook::Positive},
        // T 10 above N 5 after a capped downgrade: worse only.
        {"downgrade short of its target",
         {{O::MediumLoss, 1}, {O::SmallLoss, 1}, {O::SmallWin, 3}},
         2,
         RatingOutlook::Negative},
        // Better only, but with a big loss: stable.
        {"better with a big loss",
         {{O::BigLoss, 2}, {O::BigWin, 6}, {O::SmallWin, 2}},
         8,
         RatingOutlook::Stable},
        // A downgrade onto its target with a big loss: neither, moved, stable.
        {"downgrade onto the target",
         {{O::BigLoss, 1}, {O::BigWin, 1}, {O::SmallLoss, 2}, {O::SmallWin, 1}},
         7,
         RatingOutlook::Stable},
        // On target at C with a big loss and no move: negative.
        {"affirmed at C with a big loss",
         {{O::BigLoss, 1}, {O::MediumLoss, 4}},
         20,
         RatingOutlook::Negative},
        // On target, no big loss: stable.
        {"affirmed on target", {{O::SmallLoss, 5}}, 4, RatingOutlook::Stable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto list = trades_of(c.runs);
        const RatingReview review =
            rate_month_end(list, make_date(2024, 6, 30), list.size(), 0,
                           PreviousRating{c.previous, RatingOutlook::Stable});
        EXPECT_EQ(review.outlook, c.outlook);
    }
}

TEST(MonthlyRating, HistoryStartsAtTheTwentiethTradeAndEndsWithTodaysReview) {
    // 19 trades: nothing; the 20th starts the rating.
    EXPECT_TRUE(build_rating_history(daily(19, make_date(2024, 5, 1)), make_date(2024, 7, 1))
                    .reviews.empty());
    // Too few trades must suppress the provisional review as well as the month-end ones, even
    // though May is over by 1 July.
    EXPECT_FALSE(
        build_rating_history(daily(19, make_date(2024, 5, 1)), make_date(2024, 7, 1)).provisional);

    // 20 trades in the current month: only a provisional first rating.
    {
        // The trades close from 1 to 20 May and today is the 25th, so May has no finished month
        // end to review. Twenty small losses average +1.00, which is notch 4.
        const RatingHistory history =
            build_rating_history(daily(20, make_date(2024, 5, 1)), make_date(2024, 5, 25));
        EXPECT_TRUE(history.reviews.empty());
        ASSERT_TRUE(history.provisional);
        EXPECT_EQ(history.provisional->action, RatingAction::Assigned);
        EXPECT_EQ(history.provisional->date, make_date(2024, 5, 25));
        EXPECT_EQ(history.provisional->trades, 20u);
        EXPECT_EQ(history.provisional->notch, 4u);
    }
    // Today on the last trade's month end: no review for today, a
    // provisional one dated today after the earlier month's review.
    {
        // The first twenty trades close by 24 April and earn the review of 30 April. The big loss
        // on 3 May is then the only new trade, so the provisional review counts one and lists just
        // M.
        std::vector<ScoredTrade> list = daily(20, make_date(2024, 4, 5));
        list.push_back(scored("M", make_date(2024, 5, 3), O::BigLoss));
        const RatingHistory history = build_rating_history(list, make_date(2024, 5, 31));
        ASSERT_EQ(history.reviews.size(), 1u);
        EXPECT_EQ(history.reviews[0].date, make_date(2024, 4, 30));
        ASSERT_TRUE(history.provisional);
        EXPECT_EQ(history.provisional->date, make_date(2024, 5, 31));
        // The provisional review continues from the last month-end review like any later one,
        // taking over both its notch and its outlook.
        EXPECT_TRUE(history.provisional->has_previous);
        EXPECT_EQ(history.provisional->previous_notch, history.reviews[0].notch);
        EXPECT_EQ(history.provisional->previous_outlook, history.reviews[0].outlook);
        EXPECT_EQ(history.provisional->trades_since, 1u);
        EXPECT_EQ(history.provisional->big_loss_keys, std::vector<std::string>{"M"});
    }
    // Trades ending in an earlier month, with an empty month between:
    // reviews at each month end through the last trade's, none after it.
    {
        // Twenty trades close by 24 January, February has none and the last closes on 4 March.
        // With today in June the last trade's month is over, so nothing is provisional, and April
        // and May get no review of their own.
        std::vector<ScoredTrade> list = daily(20, make_date(2024, 1, 5));
        list.push_back(scored("M", make_date(2024, 3, 4), O::SmallLoss));
        const RatingHistory history = build_rating_history(list, make_date(2024, 6, 10));
        EXPECT_FALSE(history.provisional);
        ASSERT_EQ(history.reviews.size(), 3u);
        EXPECT_EQ(history.reviews[0].date, make_date(2024, 1, 31));
        EXPECT_EQ(history.reviews[0].action, RatingAction::Assigned);
        EXPECT_EQ(history.reviews[1].date, make_date(2024, 2, 29));
        // February still gets a review: its notch is already on target, so without new trades it
        // is affirmed.
        EXPECT_EQ(history.reviews[1].trades_since, 0u);
        EXPECT_EQ(history.reviews[1].reason, "no trades this month");
        EXPECT_EQ(history.reviews[1].action, RatingAction::Affirmed);
        EXPECT_EQ(history.reviews[2].date, make_date(2024, 3, 31));
        EXPECT_EQ(history.reviews[2].trades, 21u);
        EXPECT_EQ(history.reviews[2].trades_since, 1u);
        // All 21 trades are small losses worth one point each, so the average stays at 21 / 21 =
        // +1.00 and the target does not move.
        EXPECT_EQ(history.reviews[2].reason, "+1.00 points a trade over the last 21 trades");
    }
}

TEST(MonthlyRating, HistoryReviewsKeepTheirInvariants) {
    // 130 trades over about eight months with a mix of outcomes, today in
    // the last trade's month.
    std::vector<ScoredTrade> list;
    for (size_t i = 0; i < 130; ++i) {
        // Since 7 * i leaves the same remainder as i when divided by 6, the outcomes cycle through
        // the values 0 to 5, and i / 9 shifts the cycle by one every nine trades. The mix is
        // varied yet identical on each run.
        const auto outcome = static_cast<O>((i * 7 + i / 9) % 6);
        // A trade every second day puts the last one, i = 129, 258 days after 3 January, on 17
        // September 2024.
        list.push_back(scored(fmt::format("G{}", i),
                              add_days(make_date(2024, 1, 3), static_cast<int>(i * 2)), outcome));
    }
    const Date today = add_days(list.back().exit_date, 1);
    const RatingHistory history = build_rating_history(list, today);
    // January closes only 15 trades, short of the twenty needed, so month-end reviews begin on 29
    // February and run to 31 August. The lower bound makes sure the loop below has a real chain to
    // check.
    ASSERT_GE(history.reviews.size(), 6u);
    ASSERT_TRUE(history.provisional);
    EXPECT_EQ(history.provisional->trades, list.size());

    std::vector<RatingReview> all = history.reviews;
    // Appending the provisional review puts it under the same rules as the others, as the last
    // link of the chain.
    all.push_back(*history.provisional);
    size_t trades_before = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const RatingReview& r = all[i];
        SCOPED_TRACE(i);
        // A review rates on at most the latest 50 trades: at the end of March 45 have closed and
        // the window starts at 0, at the end of April 60 have and it starts at 10.
        EXPECT_EQ(r.window_start, r.trades > 50 ? r.trades - 50 : 0);
        // Trades are counted from the review before, not from the window's start, so no trade is
        // skipped or counted twice between reviews.
        EXPECT_EQ(r.trades_since, r.trades - trades_before);
        EXPECT_EQ(r.big_losses_since, r.big_loss_keys.size());
        EXPECT_LE(r.notch, LOWEST_NOTCH);
        // The last entry is the provisional one, dated today, so it is exempt from falling on a
        // month end.
        if (i + 1 < all.size()) {
            EXPECT_EQ(r.date, month_end(r.date));
        }
        if (i == 0) {
            EXPECT_FALSE(r.has_previous);
            EXPECT_EQ(r.previous_outlook, NO_OUTLOOK);
            EXPECT_EQ(r.action, RatingAction::Assigned);
        } else {
            EXPECT_TRUE(r.has_previous);
            EXPECT_EQ(r.previous_notch, all[i - 1].notch);
            EXPECT_EQ(r.previous_outlook, all[i - 1].outlook);
            EXPECT_LE(r.notch, r.previous_notch + 3);
            // The one is added to the new notch instead of taken from the previous one, because
            // the notches are unsigned and 0 - 1 would wrap to a huge value when the previous
            // rating is AAA.
            EXPECT_GE(r.notch + 1, r.previous_notch);
        }
        trades_before = r.trades;
    }
}

}  // namespace
}  // namespace qm
