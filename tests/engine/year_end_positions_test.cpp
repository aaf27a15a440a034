/*
 * Checks how open derivative positions become rows of year_end_positions, and the lookups this
 * rests on: a contract's expiry, the days an account is flat, and the list that joins rows with
 * their prices. Some tests add contract notes and run a whole rebuild; others fill the context's
 * open_positions by hand and call one stage, which allows states that notes would make awkward to
 * reach. A context carries the year-end cursor and the expiry cache from call to call, so the
 * order of calls within one context matters. Expected carries are in paise, negative for shorts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/derivative_positions.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "engine/year_end_fixture.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"

namespace qm {
namespace {

using test::FixedToday;

// For literals that are known to parse; the result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

constexpr std::string_view NIFTY = "NIFTY24APRFUT";

test::TradeSpec future(char side, int64_t qty, Paise value) {
    return {std::string(NIFTY), "", side, qty, value, "0", Segment::Fno};
}

// Changes every trade of the symbol, so it belongs after the notes are added and before the
// rebuild that reads the expiry.
void set_trade_expiry(Book& book, std::string_view symbol, std::string_view expiry) {
    test::must(book.db.execute("UPDATE trades SET expiry=?2 WHERE symbol=?1", symbol, expiry),
               "expiry");
}

class YearEndPositions : public ::testing::Test {
  protected:
    Book& book() { return notes_.book(); }
    // Must match the key a stage builds in all three parts; the same symbol under another segment
    // is a different position.
    DerivativePositionKey key(std::string_view symbol, Segment segment = Segment::Fno) const {
        return {account_, segment, std::string(symbol)};
    }

    test::NoteBook notes_;  // books from 1 April 2023, today 30 June 2025
    // Taken from notes_, which must therefore stay declared above it.
    int64_t account_ = notes_.broker_account_id();
};

// The year end is taken before the first note dated after it, so the row
// holds the position as the 31 March left it: the note of 31 March counts,
// the closing note of 2 April does not.
TEST_F(YearEndPositions, YearEndIsTakenBeforeTheFirstNoteAfterIt) {
    // The first two notes add up to 75 bought for 1,652,500.00, the quantity and carry expected
    // below. The third sells all 75, so a row taken any later would find nothing to record, and
    // nothing is left to be held to expiry.
    notes_.add_note("1", make_date(2024, 3, 20), {future('B', 50, 110'000'000)});
    notes_.add_note("2", make_date(2024, 3, 31), {future('B', 25, 55'250'000)});
    notes_.add_note("3", make_date(2024, 4, 2), {future('S', 75, 166'000'000)});
    set_trade_expiry(book(), NIFTY, "2024-04-25");
    notes_.rebuild();
    EXPECT_EQ(test::year_end_rows(book()),
              (std::vector<std::string>{
                  "2024-03-31 | FNO | NIFTY24APRFUT | 2024-04-25 | 75 | 165250000 | YE"}));
}

// A rebuild run on the 31 March itself leaves that year end to a later one.
TEST_F(YearEndPositions, YearEndIsRecordedOnlyOnceTodayIsPastIt) {
    // One note serves both cases; the book is rebuilt under each date in turn.
    notes_.add_note("1", make_date(2024, 3, 20), {future('B', 50, 110'000'000)});
    set_trade_expiry(book(), NIFTY, "2024-04-25");
    struct Case {
        Date today;
        std::vector<std::string> rows;
    };
    // On 1 April 2024 the contract still has until 25 April to run, so the year-end row stands
    // alone, without one of kind EXP.
    const std::vector<Case> cases = {
        {make_date(2024, 3, 31), {}},
        {make_date(2024, 4, 1),
         {"2024-03-31 | FNO | NIFTY24APRFUT | 2024-04-25 | 50 | 110000000 | YE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.today));
        FixedToday today(c.today);
        // The earlier case must not use up the year end: this second rebuild still has to find it
        // due and record it.
        notes_.rebuild();
        EXPECT_EQ(test::year_end_rows(book()), c.rows);
    }
}

// The last note is of 2022 and today is 10 May 2025: the final call walks
// every 31 March from 2023 to 2025, each for the contracts still unexpired
// on it. A contract expiring on a 31 March is not open across it; a future
// of that kind is then saved as held to expiry on that day.
TEST_F(YearEndPositions, EveryYearEndBeforeTodayAndTheFuturesHeldToExpiry) {
    // Today limits both stages: year ends must lie before it, and so must the expiry of a future
    // that counts as held to expiry.
    FixedToday today(make_date(2025, 5, 10));
    // These rows exist to give the contracts their expiries. GOLDFUT has none, so it counts as
    // open at each year end and never as expired. NIFTY25MAYFUT expires on today itself, the edge
    // at which a future is not yet treated as held to expiry.
    test::add_expiry_row(book(), account_, "GOLDFUT", std::nullopt);
    test::add_expiry_row(book(), account_, "NIFTY24MARFUT", "2024-03-31");
    test::add_expiry_row(book(), account_, "NIFTY24JUNFUT", "2024-06-27");
    test::add_expiry_row(book(), account_, "NIFTY24JUN22000CE", "2024-06-27");
    test::add_expiry_row(book(), account_, "NIFTY25MAYFUT", "2025-05-10");
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // The cursor is the next 31 March to be taken. Set by hand, it stands in for the walk over
        // notes that would have brought it here.
        context.next_year_end = make_date(2023, 3, 31);  // the last note was of 2022
        context.open_positions[key("GOLDFUT", Segment::Comm)] = {{1, dec("60000")}};
        context.open_positions[key("NIFTY24MARFUT")] = {{50, dec("22000")}};
        context.open_positions[key("NIFTY24JUNFUT")] = {{-25, dec("22100")}};
        // The option is open at two year ends like the June future, but gets no row of kind EXP:
        // just futures are saved as held to expiry.
        context.open_positions[key("NIFTY24JUN22000CE")] = {{50, dec("120")}};
        context.open_positions[key("NIFTY25MAYFUT")] = {{75, dec("23000")}};
        context.open_positions[key("BANKNIFTY24APRFUT")] = {};  // closed

        // Takes 31 March of 2023, 2024 and 2025 in one call, as no note lies between them to
        // trigger the earlier ones separately.
        ASSERT_TRUE(record_year_end_positions(context, make_date(2025, 5, 10)));
        // The cursor now rests on the first year end not taken. The later call dated June 2026
        // adds nothing, since that 31 March is not past today, which is still 10 May 2025.
        EXPECT_EQ(context.next_year_end, make_date(2026, 3, 31));
        // Looked at before the expiry stage runs, so that the missing row for 31 March 2024 is
        // seen to come from the year-end stage leaving out a contract that expires that day.
        EXPECT_EQ(test::query_rows(book().db,
                                   "SELECT date, kind FROM year_end_positions WHERE "
                                   "symbol='NIFTY24MARFUT'"),
                  (std::vector<std::string>{"2023-03-31 | YE"}));
        // Each year end is recorded once per rebuild.
        ASSERT_TRUE(record_year_end_positions(context, make_date(2026, 6, 1)));
        // Adds the two EXP rows, for the March and June futures, each dated on its expiry.
        ASSERT_TRUE(record_expired_positions(context));
        // Each carry is quantity times price in paise: -25 x 22,100.00 gives -55250000. Rows are
        // sorted by date, segment and symbol, so COMM comes before FNO on each date.
        EXPECT_EQ(test::year_end_rows(book()),
                  (std::vector<std::string>{
                      "2023-03-31 | COMM | GOLDFUT | NULL | 1 | 6000000 | YE",
                      "2023-03-31 | FNO | NIFTY24JUN22000CE | 2024-06-27 | 50 | 600000 | YE",
                      "2023-03-31 | FNO | NIFTY24JUNFUT | 2024-06-27 | -25 | -55250000 | YE",
                      "2023-03-31 | FNO | NIFTY24MARFUT | 2024-03-31 | 50 | 110000000 | YE",
                      "2023-03-31 | FNO | NIFTY25MAYFUT | 2025-05-10 | 75 | 172500000 | YE",
                      "2024-03-31 | COMM | GOLDFUT | NULL | 1 | 6000000 | YE",
                      "2024-03-31 | FNO | NIFTY24JUN22000CE | 2024-06-27 | 50 | 600000 | YE",
                      "2024-03-31 | FNO | NIFTY24JUNFUT | 2024-06-27 | -25 | -55250000 | YE",
                      "2024-03-31 | FNO | NIFTY24MARFUT | 2024-03-31 | 50 | 110000000 | EXP",
                      "2024-03-31 | FNO | NIFTY25MAYFUT | 2025-05-10 | 75 | 172500000 | YE",
                      "2024-06-27 | FNO | NIFTY24JUNFUT | 2024-06-27 | -25 | -55250000 | EXP",
                      "2025-03-31 | COMM | GOLDFUT | NULL | 1 | 6000000 | YE",
                      "2025-03-31 | FNO | NIFTY25MAYFUT | 2025-05-10 | 75 | 172500000 | YE",
                  }));
    });
}

// Each part is valued and rounded to paise on its own before the parts are
// added up.
TEST_F(YearEndPositions, CarryIsTheSumOfThePartsEachRoundedToPaise) {
    struct Case {
        const char* name;
        std::deque<PositionPart> parts;
        std::vector<std::string> rows;
    };
    // In the first case -2,501.25 and -2,502.50 add up to -5,003.75. In the second, 10.005 is
    // 1000.5 paise, rounded to 1001 for each part and so 2002 in all; rounding the sum would give
    // 2001. In the third the quantities cancel, and no row is written although the costs differ by
    // 10.00.
    const std::vector<Case> cases = {
        {"short in two parts",
         {{-25, dec("100.05")}, {-25, dec("100.10")}},
         {"2024-03-31 | FNO | X | NULL | -50 | -500375 | YE"}},
        {"half paise per part",
         {{1, dec("10.005")}, {1, dec("10.005")}},
         {"2024-03-31 | FNO | X | NULL | 2 | 2002 | YE"}},
        {"parts that cancel", {{10, dec("5")}, {-10, dec("6")}}, {}},
        {"emptied queue", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            context.open_positions[key("X")] = c.parts;
            ASSERT_TRUE(save_year_end_position(context, "YE", make_date(2024, 3, 31), key("X"),
                                               std::nullopt));
            // A key that was never in open_positions is no error: the call succeeds and writes no
            // row, just as for an emptied queue.
            ASSERT_TRUE(save_year_end_position(context, "YE", make_date(2024, 3, 31),
                                               key("NOT_HELD"), std::nullopt));
            EXPECT_EQ(test::year_end_rows(book()), c.rows);
        });
    }
}

// One query per symbol and rebuild: later answers come from the cache, the
// answer "none" included. The latest expiry of trade book and contract notes
// wins; one that is not a date counts as none.
TEST_F(YearEndPositions, ExpiryIsLookedUpOncePerSymbol) {
    // The trade book says 25 April and the note below 30 May, so the answer of 30 May shows that
    // both sources are read and the later date wins.
    test::add_expiry_row(book(), account_, "NIFTYFUT", "2024-04-25");
    const int64_t cn = notes_.add_note("1", make_date(2024, 1, 2),
                                       {{"NIFTYFUT", "", 'B', 1, 100, "0", Segment::Fno},
                                        {"ODDFUT", "", 'B', 1, 100, "0", Segment::Fno}});
    // Gives the two symbols of the note different expiries in one statement; the one for ODDFUT is
    // not in the date form the lookup reads.
    test::run_sql(book().db, fmt::format("UPDATE trades SET expiry=CASE symbol WHEN 'NIFTYFUT' "
                                         "THEN '2024-05-30' ELSE '25APR2024' END WHERE cn_id={}",
                                         cn));
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // These first three lookups fill the cache: one date, one expiry that does not read, and
        // one symbol found in neither source.
        EXPECT_EQ(test::must(expiry_of_contract(context, "NIFTYFUT"), "expiry"),
                  make_date(2024, 5, 30));
        EXPECT_EQ(test::must(expiry_of_contract(context, "ODDFUT"), "expiry"), std::nullopt);
        EXPECT_EQ(test::must(expiry_of_contract(context, "NEWFUT"), "expiry"), std::nullopt);

        // The data now changes behind the cache. A new query would answer 26 December for NIFTYFUT
        // and 27 June for NEWFUT, so the unchanged answers below can only be cached ones.
        test::run_sql(book().db, "UPDATE tradebook SET expiry='2024-12-26';");
        test::add_expiry_row(book(), account_, "NEWFUT", "2024-06-27");
        EXPECT_EQ(test::must(expiry_of_contract(context, "NIFTYFUT"), "expiry"),
                  make_date(2024, 5, 30));
        EXPECT_EQ(test::must(expiry_of_contract(context, "NEWFUT"), "expiry"), std::nullopt);
        // One entry per symbol asked for, the two without an expiry included; the repeated lookups
        // added none.
        EXPECT_EQ(context.expiry_cache.size(), 3u);
    });
}

// Each stage must hand back a failed statement as an error. The tables are dropped one after the
// other so that two different steps fail: first the expiry lookup, then the access to
// year_end_positions.
TEST_F(YearEndPositions, DatabaseErrorsEndTheStages) {
    FixedToday today(make_date(2025, 5, 10));
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // An open position is needed, since without one there is no expiry to look up and the
        // missing trade book would go unnoticed.
        context.open_positions[key("NIFTYFUT")] = {{50, dec("22000")}};
        test::run_sql(book().db, "DROP TABLE tradebook;");
        auto year_end = record_year_end_positions(context, make_date(2025, 5, 10));
        ASSERT_FALSE(year_end);
        EXPECT_NE(year_end.error().find("tradebook"), std::string::npos) << year_end.error();
        EXPECT_FALSE(record_expired_positions(context));
        EXPECT_FALSE(mark_fno_flat_days(context, make_date(2024, 5, 2),
                                        {DayAccount{account_, Segment::Fno}}));

        // With the answer already cached, the lookup no longer needs the dropped trade book, and
        // the stage gets as far as the next missing table.
        context.expiry_cache["NIFTYFUT"] = std::nullopt;
        test::run_sql(book().db, "DROP TABLE year_end_positions;");
        EXPECT_FALSE(record_year_end_positions(context, make_date(2025, 5, 10)));
        EXPECT_FALSE(list_year_end_positions(book()));
    });
}

// A day is flat for an account when every contract it still holds, in any
// segment, expired strictly before the day.
TEST_F(YearEndPositions, FlatDaysNeedEveryOpenContractExpiredBeforeTheDay) {
    test::add_expiry_row(book(), account_, "NIFTY24APRFUT", "2024-04-25");
    test::add_expiry_row(book(), account_, "GOLD24APRFUT", "2024-04-26");
    test::add_expiry_row(book(), account_, "NOEXPIRYFUT", std::nullopt);
    // Each case lists the positions open on the day and says whether account_ is flat on it.
    struct Case {
        const char* name;
        std::vector<std::pair<DerivativePositionKey, std::deque<PositionPart>>> open;
        Date day;
        bool flat;
    };
    const PositionPart one{1, dec("100")};
    // Held by an account that is not asked about. Having no expiry, it would keep account_ from
    // being flat if positions of other accounts were counted.
    const DerivativePositionKey other{account_ + 1, Segment::Fno, "NOEXPIRYFUT"};
    // The April future expires on the 25th: on that day it still blocks, on the 26th it does not.
    // A contract without an expiry blocks even in 2030, as nothing shows that it has ended. In the
    // case of two segments, gold expires on the 26th itself and alone keeps the account from being
    // flat.
    const std::vector<Case> cases = {
        {"nothing open", {}, make_date(2024, 4, 25), true},
        {"only emptied queues", {{key("NOEXPIRYFUT"), {}}}, make_date(2024, 4, 25), true},
        {"expired the day before", {{key("NIFTY24APRFUT"), {one}}}, make_date(2024, 4, 26), true},
        {"expiring that day", {{key("NIFTY24APRFUT"), {one}}}, make_date(2024, 4, 25), false},
        {"no expiry on record", {{key("NOEXPIRYFUT"), {one}}}, make_date(2030, 1, 1), false},
        {"another segment still open",
         {{key("NIFTY24APRFUT"), {one}}, {key("GOLD24APRFUT", Segment::Comm), {one}}},
         make_date(2024, 4, 26),
         false},
        {"another account's position", {{other, {one}}}, make_date(2024, 4, 26), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            for (const auto& [k, parts] : c.open) context.open_positions[k] = parts;
            // The account is asked about under COMM although most cases hold FNO contracts, so the
            // check has to look across segments. The second account holds nothing and must be
            // marked in each case.
            ASSERT_TRUE(mark_fno_flat_days(
                context, c.day,
                {DayAccount{account_, Segment::Comm}, DayAccount{account_ + 2, Segment::Fno}}));
            std::map<int64_t, std::vector<std::pair<Date, Segment>>> expected;
            expected[account_ + 2] = {{c.day, Segment::Fno}};
            // The segment stored is the one passed in for the day, not that of a contract. An
            // account that is not flat must have no entry in the map at all; an empty list would
            // fail the comparison.
            if (c.flat) expected[account_] = {{c.day, Segment::Comm}};
            EXPECT_EQ(context.flat_days, expected);
        });
    }
}

// The list is read from rows inserted directly, which allows values a rebuild would not write: an
// expiry of "soon", a price of "n/a" and a date in the wrong order.
TEST_F(YearEndPositions, ListedRowsCarryTheirSettlementPrice) {
    test::run_sql(book().db,
                  fmt::format("INSERT INTO year_end_positions(date,broker_account_id,segment,"
                              "symbol,expiry,qty,carry,kind) VALUES"
                              "('2024-03-31',{0},'FNO','NIFTY24APRFUT','2024-04-25',50,"
                              "110000000,'YE'),"
                              "('2024-03-31',{0},'COMM','GOLDFUT','soon',-1,-6000000,'YE'),"
                              "('2024-04-25',{0},'FNO','BANKFUT','2024-04-25',15,700000,'EXP'),"
                              "('31-03-2024',{0},'FNO','BADDATEFUT',NULL,1,100,'YE');"
                              "INSERT INTO deriv_prices(date,symbol,price,source) VALUES"
                              "('2024-03-31','NIFTY24APRFUT','22150.750','NSE'),"
                              "('2024-03-31','GOLDFUT','n/a','MANUAL'),"
                              "('2024-04-24','BANKFUT','480','NSE')",
                              account_));
    auto listed = test::must(list_year_end_positions(book()), "list");
    // Four rows went in; the one whose date does not read is left out. The rest come by date, with
    // GOLDFUT first on 31 March although it was inserted second.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].symbol, "GOLDFUT");
    EXPECT_EQ(listed[0].broker_label, "ZERODHA AB1234");
    // An expiry that does not read becomes none, and the row itself stays in the list.
    EXPECT_EQ(listed[0].expiry, std::nullopt);
    EXPECT_EQ(listed[0].price, std::nullopt);
    // The price does not read, but its source is still given, unlike for BANKFUT below, which has
    // no price row on its date and so an empty source.
    EXPECT_EQ(listed[0].price_source, "MANUAL");
    EXPECT_EQ(listed[1].symbol, "NIFTY24APRFUT");
    EXPECT_EQ(listed[1].date, make_date(2024, 3, 31));
    EXPECT_EQ(listed[1].segment, "FNO");
    EXPECT_EQ(listed[1].expiry, make_date(2024, 4, 25));
    EXPECT_EQ(listed[1].qty, 50);
    EXPECT_EQ(listed[1].carry, 110'000'000);
    // Asserted, not merely expected, because the next check dereferences the price.
    ASSERT_TRUE(listed[1].price);
    // The trailing zero is kept: the price is shown as it was stored.
    EXPECT_EQ(listed[1].price->to_string(), "22150.750");
    EXPECT_EQ(listed[1].price_source, "NSE");
    EXPECT_EQ(listed[1].kind, "YE");
    EXPECT_EQ(listed[2].symbol, "BANKFUT");
    EXPECT_EQ(listed[2].price, std::nullopt);  // priced on another day
    EXPECT_EQ(listed[2].price_source, "");
    EXPECT_EQ(listed[2].kind, "EXP");
}

}  // namespace
}  // namespace qm
