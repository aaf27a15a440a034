// The Rating page: the changes, the product buckets and their order, the
// big-loss rows, and headless frames of the combined view, the review
// list, the big-losses window and the per-product view.
#include "ui/pages/rating_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_jobs.h"
#include "support/fixed_today.h"
#include "support/score_test_app.h"
#include "support/ui_harness.h"

namespace qm {
namespace {

void draw_page(App& app) {
    test::draw_in_light_window("rating", [&] { draw_rating_page(app); });
}

// For labels whose tail varies, where an exact find would need the whole text.
bool drew_text_starting(const test::HeadlessUi& ui, std::string_view prefix) {
    for (const LoggedItem& item : ui.items()) {
        if (item.label.starts_with(prefix)) return true;
    }
    return false;
}

// Turns the plans given to the app into scored trades, so a test can call the rating functions
// directly on the same input. The outcome is derived from the return, which keeps the two in step.
std::vector<ScoredTrade> scored_of(const std::vector<test::TripPlan>& plans) {
    std::vector<ScoredTrade> trades;
    for (const test::TripPlan& s : plans) {
        trades.push_back({s.key, s.symbol, MoneyInBasis::Value, s.return_pct, s.exit,
                          test::outcome_of(s.return_pct)});
    }
    return trades;
}

TEST(RatingPage, NotRatedYetCountsTheTradesStillNeeded) {
    // The sentence depends on the count: below 20 it gives the difference (20 - 0 = 20), and at 20
    // it names the end of the month of the given date.
    EXPECT_EQ(first_review_sentence(0, make_date(2024, 7, 17)),
              "A first rating needs 20 closed trades under these filters: 20 more to go.");
    EXPECT_EQ(first_review_sentence(20, make_date(2024, 7, 17)),
              "The first review is at the end of this month, on 31 Jul 2024.");

    test::FixedToday today(make_date(2024, 7, 17));
    test::HeadlessUi ui;
    App app;
    // Five trips a day apart from 1 July, each returning 4 percent: 20 - 5 leaves 15 to go.
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 7, 1), 5, 1, {4}));
    ui.frame([&] { draw_page(app); });
    EXPECT_TRUE(ui.find("Rating"));
    EXPECT_TRUE(ui.find("Not rated yet"));
    EXPECT_TRUE(
        ui.find("A first rating needs 20 closed trades under these filters: 15 more to go."));

    // The 20th trade closes this month: the first review is this month's end.
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 6, 28), 20, 1, {4}));
    // Twenty exits a day apart from 28 June end on 17 July, which is today. Only three of them
    // fall in June, so no month end has yet seen 20 trades.
    ui.frame([&] { draw_page(app); });
    EXPECT_TRUE(ui.find("The first review is at the end of this month, on 31 Jul 2024."));
    // Without a review there is no outlook to show, even with enough trades.
    EXPECT_FALSE(ui.find("OUTLOOK"));
}

TEST(RatingPage, NoTradesSinceAndNoWatch) {
    test::FixedToday today(make_date(2024, 7, 17));
    test::HeadlessUi ui;
    App app;
    // 25 trades in May and June: no review today.
    test::set_score_trips(app, test::trip_run("t", make_date(2024, 5, 10), 25, 2, {4}));
    // The exits run every second day from 10 May to 27 June. Eleven fall in May, too few for a
    // rating, so the first review is at the end of June and nothing has closed since.
    ui.frame([&] { draw_page(app); });
    ui.frame([&] { draw_page(app); }, 1.0);
    EXPECT_TRUE(ui.find("NO TRADES SINCE"));
    EXPECT_TRUE(ui.find("Rating as of Jun 2024"));
    EXPECT_FALSE(ui.find("watch box"));
    EXPECT_TRUE(ui.find("Rating since the first review"));
    EXPECT_TRUE(ui.find("Why it moved"));
    EXPECT_TRUE(ui.find("How the rating works"));

    // Trades this month as good as the rest: the review today affirms.
    std::vector<test::TripPlan> plans = test::trip_run("t", make_date(2024, 5, 10), 25, 2, {4});
    // Three more exits on 2, 4 and 6 July. They come after the last June exit, so appending them
    // keeps the plans in exit order.
    for (const test::TripPlan& s : test::trip_run("n", make_date(2024, 7, 2), 3, 2, {4}))
        plans.push_back(s);
    test::set_score_trips(app, plans);
    // The expected notch is worked out from the same plans and date as the page uses, so the text
    // checked below follows the rating rules instead of repeating a grade typed by hand.
    const RatingHistory history = build_rating_history(scored_of(plans), make_date(2024, 7, 17));
    // These two must stop the test: the lines below dereference the provisional review, and the
    // word "affirm" only fits when its notch equals that of the last review.
    ASSERT_TRUE(history.provisional);
    ASSERT_EQ(history.provisional->notch, history.reviews.back().notch);
    ui.frame([&] { draw_page(app); });
    EXPECT_TRUE(ui.find("NO WATCH"));
    EXPECT_TRUE(ui.find(
        fmt::format("A review today would affirm {}", RATING_SCALE[history.provisional->notch])));
    EXPECT_TRUE(ui.find("watch box"));
    EXPECT_TRUE(std::any_of(ui.items().begin(), ui.items().end(), [](const LoggedItem& item) {
        return item.label.starts_with("3 trades this month \u00B7 ");
    }));
    EXPECT_TRUE(ui.find("Next review 31 Jul 2024"));
}

// Makes n monthly reviews, oldest first, in which every one is a change. The notch swaps between
// 10 and 9, and a higher number is a lower grade: going from 9 to 10 is a downgrade. The reason
// carries the index, so a test can tell from the drawn text which reviews are listed.
std::vector<RatingReview> changing_reviews(size_t n) {
    std::vector<RatingReview> reviews;
    for (size_t i = 0; i < n; ++i) {
        RatingReview r;
        // Month ends from January 2023 on. Index 12 gives year 2023 + 1 and month 0 + 1, so 31
        // January 2024.
        r.date = month_end(
            make_date(2023 + static_cast<int>(i / 12), static_cast<unsigned>(i % 12) + 1, 1));
        r.notch = i % 2 == 0 ? 10 : 9;
        r.has_previous = i > 0;
        r.previous_notch = i % 2 == 0 ? 9 : 10;
        r.action = i == 0       ? RatingAction::Assigned
                   : i % 2 == 0 ? RatingAction::Downgraded
                                : RatingAction::Upgraded;
        // The first review has nothing before it, so it gets no previous outlook.
        r.previous_outlook = i == 0 ? NO_OUTLOOK : RatingOutlook::Stable;
        r.reason = fmt::format("reason {}", i);
        reviews.push_back(r);
    }
    return reviews;
}

TEST(RatingPage, ReviewListCutsAtTwelveChanges) {
    std::vector<RatingReview> reviews = changing_reviews(4);
    reviews[2].action = RatingAction::Affirmed;  // unchanged outlook too: no change
    reviews[3].action = RatingAction::Affirmed;
    reviews[3].outlook = RatingOutlook::Negative;  // a changed outlook counts
    // Indexes come back newest first. Review 3 stays for its outlook although it was affirmed,
    // review 2 drops out, and the first assignment counts as a change.
    EXPECT_EQ(rating_changes(reviews), (std::vector<size_t>{3, 1, 0}));

    test::HeadlessUi ui;
    const std::vector<RatingReview> twelve = changing_reviews(12);
    // Twelve changes are the most that show without a button.
    ui.frame([&] {
        test::draw_in_light_window("list", [&] { draw_review_list(palette_for(false), twelve); });
    });
    EXPECT_TRUE(ui.find("12 changes in 12 reviews"));
    EXPECT_FALSE(drew_text_starting(ui, "Show all"));

    const std::vector<RatingReview> thirteen = changing_reviews(13);
    auto draw = [&] {
        test::draw_in_light_window("list", [&] { draw_review_list(palette_for(false), thirteen); });
    };
    // With thirteen, the list starts at the newest, reason 12, and folds away the one left over.
    ui.frame(draw);
    EXPECT_TRUE(ui.find("Show all 13"));
    EXPECT_TRUE(ui.find("reason 12"));
    EXPECT_FALSE(ui.find("reason 0"));  // the oldest, 13th change
    EXPECT_TRUE(ui.find("to BB+ from BBB\u2212"));
    // The frame after the click draws the list in its new state, and the items are read from that
    // frame.
    ASSERT_TRUE(ui.click("Show all 13", draw));
    ui.frame(draw);
    EXPECT_TRUE(ui.find("reason 0"));
    EXPECT_TRUE(ui.find("\u2605 Assigned"));
    ASSERT_TRUE(ui.click("Show fewer", draw));
    ui.frame(draw);
    EXPECT_FALSE(ui.find("reason 0"));
    EXPECT_TRUE(ui.find("Show all 13"));
}

TEST(RatingPage, BigLossesLinkAndWindow) {
    EXPECT_EQ(format_return(0.0), "+0.0%");
    // 31.25 is exact in binary, so one decimal is a true tie and goes to the even digit, 2. A zero
    // return carries a plus sign, and a missing one becomes a dash.
    EXPECT_EQ(format_return(-31.25), "-31.2%");
    EXPECT_EQ(format_return(std::nullopt), "\u2014");

    test::FixedToday today(make_date(2024, 7, 17));
    test::HeadlessUi ui;
    App app;
    // The third trip is a mutual fund, a product that the score filters leave out further down.
    test::set_score_trips(app, {{"a", make_date(2024, 6, 3), -25, "Delivery", "TCS"},
                                {"b", make_date(2024, 6, 4), -40, "Delivery", "WIPRO"},
                                {"mf", make_date(2024, 6, 5), -22, "Mutual funds", "LIQUID"}});
    // A copy turned into a short trade, so the app's own trades stay as they are. A short is
    // closed by buying, so its exit price comes from the buy side: 1,234,567 / 10 = 123,456.7,
    // rounded to 123,457. With no quantity there is no price, and no division by zero.
    ClosedTrade short_trip = (*app.closed_trades)[1];
    short_trip.is_long = false;
    short_trip.buy_qty = 10;
    short_trip.buy_value = 1'234'567;
    EXPECT_EQ(exit_price_paise(short_trip), 123'457);
    short_trip.buy_qty = 0;
    EXPECT_FALSE(exit_price_paise(short_trip));
    // Rows follow the order of the keys, not of the trades. "gone" matches no closed trade and is
    // dropped; "mf" has a trade but no score here, so its row stays with an empty return.
    const std::vector<BigLossRow> rows =
        big_loss_rows(std::vector<std::string>{"mf", "gone", "a"}, *app.closed_trades,
                      scored_of({{"a", make_date(2024, 6, 3), -25}}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trade->key, "mf");
    EXPECT_FALSE(rows[0].return_pct);
    EXPECT_EQ(rows[1].return_pct, -25.0);

    RatingReview review;
    review.date = make_date(2024, 6, 30);
    review.reason = "A big loss this month";
    // The lambda holds the review by reference, so each change to its keys below shows in the next
    // frame drawn.
    auto link = [&] {
        test::draw_in_light_window(
            "link", [&] { draw_big_losses_link(palette_for(false).muted, review, 12); });
    };
    ui.frame(link);
    EXPECT_TRUE(ui.find("A big loss this month"));
    EXPECT_FALSE(drew_text_starting(ui, "Show the big"));
    // The link counts keys, so it says "losses" for two even though "gone" has no trade. The
    // window counts the trades it finds, and titles the same two keys "1 big loss".
    review.big_loss_keys = {"mf", "gone"};
    ui.frame(link);
    EXPECT_TRUE(ui.find("Show the big losses"));
    review.big_loss_keys = {"mf"};
    ui.frame(link);
    ASSERT_TRUE(ui.click("Show the big loss", link));
    EXPECT_TRUE(big_losses_window_open());

    // The mutual-fund trip is filtered out but still listed, without a return.
    open_big_losses_window(review.date, {"mf", "gone"});
    // Passes the filtered scores next to the app, whose closed trades are unfiltered; that
    // difference is what gives the fund a row without a return.
    auto window = [&] {
        test::draw_in_light_window(
            "page", [&] { show_big_losses_window(app, score_filtered_trades(app)); });
    };
    ui.frame(window);
    ui.frame(window);
    EXPECT_TRUE(ui.find("1 big loss \u00B7 June 2024"));
    EXPECT_TRUE(ui.find("LIQUID"));
    EXPECT_TRUE(ui.find("\u2014"));
    EXPECT_TRUE(ui.find("Some trades are no longer in the books; rebuild to refresh."));
    // A single row gets no total; two rows do, as the next part shows.
    EXPECT_FALSE(ui.find("TOTAL"));

    open_big_losses_window(review.date, {"a", "b"});
    ui.frame(window);
    ui.frame(window);
    EXPECT_TRUE(ui.find("2 big losses \u00B7 June 2024"));
    EXPECT_TRUE(ui.find("TOTAL"));
    // The returns of -25 and -40 percent fit trips of 1,000,000 each: losses of 250,000 and
    // 400,000 make 650,000.
    EXPECT_TRUE(ui.find(format_inr(-650'000)));
    EXPECT_TRUE(ui.find("-25.0%"));
    EXPECT_FALSE(ui.find("Some trades are no longer in the books; rebuild to refresh."));

    // A click outside closes it.
    ui.move_pointer(3, 3);
    // Press and release get a frame each, so the window sees the button go down and come up as two
    // events.
    ui.press_pointer(true);
    ui.frame(window);
    ui.press_pointer(false);
    ui.frame(window);
    EXPECT_FALSE(big_losses_window_open());
    // The frame in which the window closed may still have logged its rows, so one more is drawn
    // before looking for them.
    ui.frame(window);
    EXPECT_FALSE(ui.find("TOTAL"));
}

TEST(RatingPage, PerProductView) {
    test::FixedToday today(make_date(2024, 7, 17));
    // Rated first, latest last review first, then the better notch.
    std::vector<test::TripPlan> plans;
    // Options and Futures both close their last trade on 18 April, so only the notch separates
    // them: returns of 25 rate better than returns of -4. Delivery ends on 18 February and comes
    // after both.
    for (const auto& s : test::trip_run("o", make_date(2024, 3, 1), 25, 2, {-4}, "Options"))
        plans.push_back(s);
    for (const auto& s : test::trip_run("f", make_date(2024, 3, 1), 25, 2, {25}, "Futures"))
        plans.push_back(s);
    for (const auto& s : test::trip_run("d", make_date(2024, 1, 1), 25, 2, {4}, "Delivery"))
        plans.push_back(s);
    // Currency has 5 trades and Intraday 20, the last one today. Neither has had a review, so both
    // follow the rated products, Intraday with its full count first.
    for (const auto& s : test::trip_run("c", make_date(2024, 7, 1), 5, 1, {4}, "Currency"))
        plans.push_back(s);
    for (const auto& s : test::trip_run("i", make_date(2024, 6, 28), 20, 1, {4}, "Intraday"))
        plans.push_back(s);
    // Joins the five runs, whose dates overlap, into one list by exit. The order among trades of
    // the same day is left open, and no check below depends on it.
    std::sort(plans.begin(), plans.end(),
              [](const auto& a, const auto& b) { return a.exit < b.exit; });
    App app;
    test::set_score_trips(app, plans);
    // Reads the closed and scored trades that set_score_trips put into the app, so that call has
    // to come first.
    const std::vector<ProductRating> products =
        product_ratings(*app.closed_trades, *app.scored_trades->trades, make_date(2024, 7, 17));
    std::vector<std::string> order;
    for (const ProductRating& p : products) order.push_back(p.product);
    EXPECT_EQ(order,
              (std::vector<std::string>{"Futures", "Options", "Delivery", "Intraday", "Currency"}));

    test::HeadlessUi ui;
    app.score_filters.individual_products = true;
    ui.frame([&] { draw_page(app); });
    EXPECT_TRUE(ui.find("NR"));
    EXPECT_TRUE(ui.find("The first review is on 31 Jul 2024."));
    EXPECT_TRUE(ui.find("A first rating needs 20 closed trades: 15 more to go."));
    EXPECT_TRUE(ui.find("5 closed trades"));
    // Several cards can carry this label; the click lands on the first card, Futures. It sets the
    // product filter and leaves the per-product view, so the next frame shows the combined page
    // for Futures alone.
    ASSERT_TRUE(ui.click("Details \u203A", [&] { draw_page(app); }));
    EXPECT_EQ(app.score_filters.product, "Futures");
    EXPECT_FALSE(app.score_filters.individual_products);
    ui.frame([&] { draw_page(app); });
    EXPECT_TRUE(ui.find("OUTLOOK"));

    // No trades at all: the notice.
    App empty;
    // A second app, so that the product chosen above does not filter this case.
    test::set_score_trips(empty, {});
    empty.score_filters.individual_products = true;
    ui.frame([&] { draw_page(empty); });
    EXPECT_TRUE(ui.find("No closed trades for these filters."));
}

}  // namespace
}  // namespace qm
