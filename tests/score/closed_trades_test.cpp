// The closed trades of the performance pages: loading in exit order, the
// reload keyed by the voucher lines' stamp (and dropped by every rebuild),
// entry price and risk, the score filters and a damaged round_trips table.
#include "score/closed_trades.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_jobs.h"
#include "db/voucher_lines_stamp.h"
#include "engine/note_posting_fixture.h"
#include "score/score_book.h"
#include "score/trade_scoring.h"
#include "support/book_builder.h"

namespace qm {
namespace {

using test::ScoreBook;
using test::TripRow;

// The keys in list order with duplicates kept, so comparing them with an expected list checks the
// sorting as well as which trades are there.
std::vector<std::string> keys_of(const std::vector<ClosedTrade>& trades) {
    std::vector<std::string> keys;
    for (const ClosedTrade& trade : trades) keys.push_back(trade.key);
    return keys;
}

std::vector<std::string> keys_of(const std::vector<ScoredTrade>& trades) {
    std::vector<std::string> keys;
    for (const ScoredTrade& trade : trades) keys.push_back(trade.key);
    return keys;
}

// The trips go in out of order, so the expected list can only come from the sort: 9 May before 10
// May, then 09:30 before 10:00. The trips late and late-again share both date and time, which
// leaves the row id, and so the order of insertion, to decide.
TEST(ClosedTrades, ComeBackByExitDateExitTimeAndIdWithTheirFields) {
    ScoreBook book;
    book.add_trip({.key = "late", .exit_date = "2024-05-10", .exit_time = "10:00"});
    book.add_trip({.key = "first", .exit_date = "2024-05-09", .exit_time = "15:00"});
    book.add_trip({.key = "morning", .exit_date = "2024-05-10", .exit_time = "09:30"});
    book.add_trip({.key = "late-again", .exit_date = "2024-05-10", .exit_time = "10:00"});
    // The entry date is not in the year-month-day form the reader expects. The trip still loads,
    // with 1 January 1970 as its entry date, and since the order goes by exit date it keeps its
    // place at the end.
    book.add_trip({.key = "short",
                   .side = "S",
                   .entry_date = "02/05/2024",
                   .exit_date = "2024-05-11",
                   .charges = 2'500,
                   .excluded = "opening position"});

    const std::vector<ClosedTrade> trades = book.trades();
    EXPECT_EQ(keys_of(trades),
              (std::vector<std::string>{"first", "morning", "late", "late-again", "short"}));

    const ClosedTrade& first = trades[0];
    EXPECT_TRUE(first.is_long);
    EXPECT_EQ(first.broker, "ZERODHA AB1234");
    EXPECT_EQ(first.entry_date, make_date(2024, 5, 2));
    EXPECT_EQ(first.exit_time, "15:00");
    EXPECT_EQ(first.qty_scale, 1);
    EXPECT_EQ(first.gross_pnl, 100'000);
    EXPECT_EQ(first.net_pnl, 100'000);

    const ClosedTrade& shorted = trades[4];
    EXPECT_FALSE(shorted.is_long);
    EXPECT_EQ(shorted.entry_date, make_date(1970, 1, 1));  // not "%Y-%m-%d"
    // 100,000 paise gross less 2,500 of charges. Gross is sale value less purchase value for a
    // short trip too, so the side does not turn its sign.
    EXPECT_EQ(shorted.net_pnl, 97'500);
    EXPECT_EQ(shorted.excluded, "opening position");
}

// The stamp is taken from voucher lines, not from round_trips, so a trip written straight into the
// table stays unseen until some voucher line is added. Tests that go through load_closed_trades
// after an earlier load therefore add a voucher line first.
TEST(ClosedTrades, ReloadOnlyWhenTheVoucherLinesStampMoves) {
    ScoreBook book;
    App& app = book.app();
    load_closed_trades(app);
    // The stamp is set even though nothing was found: an empty list counts as loaded, or every
    // later call would read the table again.
    ASSERT_TRUE(app.closed_trades_stamp);
    EXPECT_TRUE(app.closed_trades->empty());

    book.add_trip({.key = "unseen"});
    load_closed_trades(app);
    EXPECT_TRUE(app.closed_trades->empty()) << "no voucher line changed";

    book.add_voucher_line();
    load_closed_trades(app);
    EXPECT_EQ(keys_of(*app.closed_trades), std::vector<std::string>{"unseen"});
    // After a reload the App holds the stamp of the book as it now is, which is what the next call
    // compares with.
    EXPECT_EQ(app.closed_trades_stamp, voucher_lines_stamp(*app.book));
}

// A rebuild numbers its lines again from the same start and every voucher
// sums to zero: a changed amount leaves the stamp as it was, so the rebuild
// itself must drop the loaded trades' stamp and their scoring.
TEST(ClosedTrades, ARebuildThatChangesOnlyAnAmountIsSeen) {
    test::NoteBook notes;
    notes.add_note("B1", make_date(2024, 5, 2), {{"INFY", "INE009A01021", 'B', 10, 1'000'000}});
    const int64_t sell =
        notes.add_note("S1", make_date(2024, 6, 3), {{"INFY", "INE009A01021", 'S', 10, 1'100'000}});
    App app;
    // The App opens the same book file that the notes were written to, so the SQL and the rebuild
    // below work on those notes.
    install_book(app, test::reopen(notes.book().path));
    load_closed_trades(app);
    ASSERT_EQ(app.closed_trades->size(), 1u);
    EXPECT_EQ((*app.closed_trades)[0].net_pnl, 100'000);
    std::vector<ScoredTrade> scored = score_filtered_trades(app);
    ASSERT_EQ(scored.size(), 1u);
    // Bought for 1,000,000 and sold for 1,100,000 paise: 100,000 gained on 1,000,000 is 10 %.
    EXPECT_DOUBLE_EQ(scored[0].return_pct, 10.0);

    // The sale's total and the NET charge of its note change together, so that the two still agree
    // when the rebuild posts the note again.
    test::run_sql(app.book->db,
                  "UPDATE trades SET net_total=1200000 WHERE cn_id=" + std::to_string(sell) +
                      ";UPDATE cn_charges SET amount=1200000 WHERE cn_id=" + std::to_string(sell) +
                      " AND ctype='NET'");
    const VoucherLinesStamp before = voucher_lines_stamp(*app.book);
    rebuild_open_book(app);
    // A precondition of the test: if the stamp did move here, the reload below would happen anyway
    // and would prove nothing about the rebuild dropping the loaded state.
    ASSERT_EQ(voucher_lines_stamp(*app.book), before) << "the stamp alone misses this change";

    load_closed_trades(app);
    ASSERT_EQ(app.closed_trades->size(), 1u);
    EXPECT_EQ((*app.closed_trades)[0].net_pnl, 200'000);
    // The scoring must be made anew as well as the list. With the sale at 1,200,000 the gain is
    // 200,000 on 1,000,000, so 20 %, which counts as a big win; a scoring left over from before
    // would still say 10 %.
    scored = score_filtered_trades(app);
    ASSERT_EQ(scored.size(), 1u);
    EXPECT_DOUBLE_EQ(scored[0].return_pct, 20.0);
    EXPECT_EQ(scored[0].outcome, TradeOutcome::BigWin);
}

TEST(ClosedTrades, AMutualFundTripCountsThousandthsOfAUnit) {
    ScoreBook book;
    test::run_sql(book.db(),
                  "INSERT INTO risk_rules(product,stop_pct) VALUES('Mutual funds','10')");
    // Fund quantities are whole numbers of thousandths, so 1,500 is 1.5 units. The values stay in
    // paise: 1,000.00 paid and 1,010.00 received.
    book.add_trip({.key = "mf",
                   .segment = "MF",
                   .product = "Mutual funds",
                   .symbol = "LIQUID FUND",
                   .max_qty = 1'500,
                   .buy_qty = 1'500,
                   .buy_value = 100'000,
                   .sell_qty = 1'500,
                   .sell_value = 101'000});
    const ClosedTrade trade = book.trades().at(0);
    EXPECT_EQ(trade.qty_scale, 1000);
    const std::optional<Decimal> price = entry_price(trade);
    ASSERT_TRUE(price);
    // 1,000.00 / 1.5 does not end, so only the first twelve decimals are compared and the test
    // does not depend on where the division stops. The price must keep these digits: rounded to
    // 666.67 first, 1.5 units would come to 1,000.005 instead of 1,000.00.
    EXPECT_EQ(price->to_string().substr(0, 16), "666.666666666666");
    EXPECT_EQ(price->round_dp(2).to_string(), "666.67");
    // 1.5 units at 666.666…: 1,000.00 of notional, and 10 % of it at risk.
    EXPECT_EQ(entry_notional(trade), 100'000);
    EXPECT_EQ(trade.risk, 10'000);
    EXPECT_EQ(trade.risk_source, RiskSource::ProductStop);
}

// Each case gives a trip, perhaps a plan stop, and the one rule expected to set its risk. A usable
// plan stop comes before the option premium, and the premium before the product's percentage.
// Where no rule applies the risk is absent, not zero.
TEST(ClosedTrades, RiskByTheFirstRuleThatApplies) {
    struct Case {
        const char* what;
        TripRow trip;
        const char* stop;  // the plan's stop, nullptr: no plan
        std::optional<Paise> risk;
        RiskSource source;
    };
    // Entry price 5,000.00 / 50 = 100.00. Without a plan the whole 500,000 paise paid is at risk,
    // not the 5 % of the Options rule; with a stop at 90 it is 10.00 x 50 = 500.00, or 50,000
    // paise.
    TripRow long_option{.segment = "FNO",
                        .product = "Options",
                        .symbol = "NIFTY24JAN18000CE",
                        .max_qty = 50,
                        .buy_qty = 50,
                        .buy_value = 500'000,
                        .sell_qty = 50,
                        .sell_value = 600'000};
    // A short trip is entered by its sale, so the 2 % is taken of the 110,000,000 sold and gives
    // 2,200,000. Taken of the purchase it would be 2,000,000, which is how this case tells the two
    // sides apart.
    TripRow short_future{.segment = "FNO",
                         .product = "Futures",
                         .symbol = "NIFTY24JANFUT",
                         .side = "S",
                         .max_qty = 50,
                         .buy_qty = 50,
                         .buy_value = 100'000'000,
                         .sell_qty = 50,
                         .sell_value = 110'000'000};
    // With a plan stop at 950 the risk is 50.00 x 10 = 500.00, or 50,000 paise. The rules inserted
    // below name no Delivery product, so when the stop is unusable there is no percentage to turn
    // to.
    TripRow delivery;  // 10 bought at 1,000.00
    TripRow gsec{.product = "Govt securities"};
    // A long trip with nothing bought has no quantity to divide by and so no entry price; even a
    // readable stop then gives no risk.
    TripRow none_bought{.buy_qty = 0};
    const std::vector<Case> cases = {
        {"a long option risks its premium, the Options rule notwithstanding", long_option, nullptr,
         500'000, RiskSource::OptionPremium},
        {"a plan stop wins over the premium", long_option, "90", 50'000, RiskSource::PlanStop},
        {"a plan stop at the entry price is no risk", delivery, "1000.00", std::nullopt,
         RiskSource::NoRisk},
        {"a plan stop below the entry", delivery, "950", 50'000, RiskSource::PlanStop},
        {"an unreadable stop counts as none", delivery, "abc", std::nullopt, RiskSource::NoRisk},
        {"the product's stop percentage", short_future, nullptr, 2'200'000,
         RiskSource::ProductStop},
        {"a rule that does not read is skipped", gsec, nullptr, std::nullopt, RiskSource::NoRisk},
        {"no entry price", none_bought, "900", std::nullopt, RiskSource::NoRisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new book for each case, so that no plan or trip of an earlier case can set the risk of
        // a later one.
        ScoreBook book;
        test::run_sql(book.db(),
                      "INSERT INTO risk_rules(product,stop_pct) VALUES('Options','5'),"
                      "('Futures','2'),('Govt securities','two')");
        book.add_trip(c.trip);
        // The plan is tied to the trip by its key alone. Cases with no stop get no plan row at
        // all, which is not the same as a plan whose stop does not read.
        if (c.stop) {
            ASSERT_TRUE(
                book.db().execute("INSERT INTO trade_plans(key,stop,setup) VALUES(?1,?2,?3)",
                                  c.trip.key, std::string(c.stop), "breakout"));
        }
        const ClosedTrade trade = book.trades().at(0);
        EXPECT_EQ(trade.risk, c.risk);
        EXPECT_EQ(trade.risk_source, c.source);
        // The R multiple exists exactly when the risk does, so nothing is ever divided by a
        // missing risk. For the option with a stop at 90 it is 100,000 / 50,000 = 2.
        EXPECT_EQ(trade.r_multiple.has_value(), c.risk.has_value());
        if (c.risk) {
            EXPECT_DOUBLE_EQ(*trade.r_multiple, static_cast<double>(trade.net_pnl) / *c.risk);
        }
        // The rest of the plan comes through even where its stop was no use, as with "abc" or a
        // trip without an entry price.
        if (c.stop) {
            EXPECT_EQ(trade.plan.setup, "breakout");
        }
    }
}

// The filters are first tried on lists read straight from the book, then through the App, where
// the loaded list and its scoring are kept between calls.
TEST(ClosedTrades, FiltersKeepTheTripsThatPassEveryOne) {
    ScoreBook book;
    const int64_t fyers = book.account("FYERS", "XY0001");
    // Entry notionals 40,000.00, 50,000.00 and 60,000.00.
    book.add_trip({.key = "small", .buy_value = 4'000'000, .sell_value = 4'100'000});
    book.add_trip({.key = "edge", .buy_value = 5'000'000, .sell_value = 5'100'000});
    // Entered by its sale, so its size is 60,000.00 and not the 59,000.00 of the purchase. The
    // broker filter compares the broker text, which is why the row sets both the text and the
    // account id.
    book.add_trip({.key = "big-short",
                   .broker_account_id = fyers,
                   .broker = "FYERS XY0001",
                   .side = "S",
                   .buy_value = 5'900'000,
                   .sell_value = 6'000'000});
    book.add_trip({.key = "fund",
                   .segment = "MF",
                   .product = "Mutual funds",
                   .max_qty = 10'000,
                   .buy_qty = 10'000,
                   .sell_qty = 10'000});
    const std::vector<ClosedTrade> trades = book.trades();
    const std::vector<ScoredTrade> scored = score_round_trips(*book.app().book, trades);
    // The fund is scored like the others; leaving it out is the work of the filter, not of the
    // scoring.
    ASSERT_EQ(scored.size(), 4u);

    struct Case {
        const char* what;
        ScoreFilters filters;
        std::vector<std::string> kept;
    };
    // An unset filter lets everything through except mutual funds, which need their own switch
    // even when their product is chosen. The minimum size is text in rupees and may contain
    // commas; text that does not read hides nothing. The bound itself passes: the trip of exactly
    // 50,000.00 stays.
    const std::vector<Case> cases = {
        {"nothing set (mutual funds left out)", {}, {"small", "edge", "big-short"}},
        {"a minimum size that does not read", {.min_size = "abc"}, {"small", "edge", "big-short"}},
        {"a minimum size of 0", {.min_size = "0"}, {"small", "edge", "big-short"}},
        {"50,000 hides what is under 50,000.00", {.min_size = "50,000"}, {"edge", "big-short"}},
        {"Short hides long trips", {.side = 2}, {"big-short"}},
        {"Long hides short trips", {.side = 1}, {"small", "edge"}},
        {"one broker", {.broker = "FYERS XY0001"}, {"big-short"}},
        {"one product", {.product = "Mutual funds", .mutual_funds = true}, {"fund"}},
        {"with mutual funds", {.mutual_funds = true}, {"small", "edge", "big-short", "fund"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keys_of(keep_selected_scored_trades(trades, scored, c.filters)), c.kept);
    }

    // The same through the App: filter changes never reload or rescore.
    App& app = book.app();
    book.add_voucher_line();
    load_closed_trades(app);
    app.score_filters.side = 2;
    EXPECT_EQ(keys_of(score_filtered_trades(app)), std::vector<std::string>{"big-short"});
    // Copied before the filters change, so that the last check compares with the state from before
    // and would notice a new load or a new scoring.
    const auto kept_scoring = app.scored_trades->trades;
    // Assigning a whole new set of filters also puts the side back to both, so the long trip
    // returns next to the short one.
    app.score_filters = {.min_size = "50000"};
    load_closed_trades(app);
    EXPECT_EQ(keys_of(score_filtered_trades(app)), (std::vector<std::string>{"edge", "big-short"}));
    EXPECT_EQ(app.scored_trades->trades, kept_scoring);
}

// A failed load must leave the earlier list and scoring usable, report the error once, and recover
// by itself when the books next change. The table is damaged in two ways: first missing columns,
// then a value of the wrong type.
TEST(ClosedTrades, ADamagedTableIsSaidOnceAndThePreviousListKept) {
    ScoreBook book;
    App& app = book.app();
    book.add_trip({.key = "kept"});
    book.add_voucher_line();
    load_closed_trades(app);
    ASSERT_EQ(score_filtered_trades(app).size(), 1u);

    test::run_sql(book.db(),
                  "ALTER TABLE round_trips RENAME TO round_trips_saved;"
                  "CREATE TABLE round_trips(id INTEGER PRIMARY KEY, key TEXT)");
    // Without a moved stamp the next load would not touch the table, and the damage would go
    // unnoticed.
    book.add_voucher_line();
    app.status_line.clear();
    load_closed_trades(app);
    EXPECT_EQ(app.status_line, "Trade score: no such column: broker_account_id");
    EXPECT_EQ(keys_of(*app.closed_trades), std::vector<std::string>{"kept"});
    EXPECT_EQ(keys_of(score_filtered_trades(app)), std::vector<std::string>{"kept"});

    app.status_line.clear();
    // Three loads with the stamp unmoved, as a page drawn again and again would make them. The
    // status line was cleared just above, so a message written by any of them would show.
    for (int frame = 0; frame < 3; ++frame) {
        load_closed_trades(app);
        EXPECT_EQ(keys_of(score_filtered_trades(app)), std::vector<std::string>{"kept"});
    }
    EXPECT_EQ(app.status_line, "") << "said once, not every frame";

    // A column of the wrong type ends the reload the same way.
    test::run_sql(book.db(),
                  "DROP TABLE round_trips; ALTER TABLE round_trips_saved RENAME TO round_trips;"
                  "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,"
                  "side,entry_date,exit_date,max_qty,buy_qty,buy_value,sell_qty,sell_value,"
                  "charges) VALUES('bad',1,'Z','CASH','Delivery','X','L','2024-05-01',"
                  "'2024-05-02',1,1,'ten',1,1,0)");
    book.add_voucher_line();
    // SQLite keeps the text 'ten' in an INTEGER column because it cannot convert it, so the error
    // appears only on reading. One such row fails the whole load, and the earlier list stays.
    load_closed_trades(app);
    EXPECT_EQ(app.status_line,
              "Trade score: column 13 (buy_value) holds TEXT where INTEGER was expected");
    EXPECT_EQ(keys_of(*app.closed_trades), std::vector<std::string>{"kept"});

    // Once the books change with the table mended, the list follows them.
    test::run_sql(book.db(), "DELETE FROM round_trips WHERE key='bad'");
    book.add_trip({.key = "new", .exit_date = "2024-05-20"});
    book.add_voucher_line();
    load_closed_trades(app);
    EXPECT_EQ(keys_of(*app.closed_trades), (std::vector<std::string>{"kept", "new"}));
    EXPECT_EQ(keys_of(score_filtered_trades(app)), (std::vector<std::string>{"kept", "new"}));
}

// Everything the score pages keep belongs to one book. If any of it outlived the change of book,
// the pages would show another holder's trades or hide the new ones behind old filters.
TEST(ClosedTrades, InstallingABookStartsTheScoreStateAfresh) {
    ScoreBook book;
    App& app = book.app();
    book.add_trip({.key = "old"});
    book.add_voucher_line();
    load_closed_trades(app);
    score_filtered_trades(app);
    // Each filter gets a value other than its default, so that a reset can be told from a field
    // that was never set.
    app.score_filters = {.broker = "X",
                         .product = "Futures",
                         .min_size = "5",
                         .individual_products = true,
                         .mutual_funds = true,
                         .side = 2};
    // Makes sure there is a scoring to drop; otherwise the check after the install would pass for
    // nothing.
    ASSERT_TRUE(app.scored_trades);

    install_book(app, test::make_book(test::book_request("Other Holder", false, "PQRST6789K")));
    EXPECT_FALSE(app.closed_trades_stamp);
    EXPECT_TRUE(app.closed_trades->empty());
    EXPECT_FALSE(app.scored_trades);
    EXPECT_EQ(app.score_filters.broker, "");
    EXPECT_EQ(app.score_filters.min_size, "");
    EXPECT_FALSE(app.score_filters.individual_products);
    EXPECT_FALSE(app.score_filters.mutual_funds);
    EXPECT_EQ(app.score_filters.side, 0);
    // Asking for scores before any load on the new book gives an empty list, not the old trades.
    EXPECT_TRUE(score_filtered_trades(app).empty());
}

}  // namespace
}  // namespace qm
