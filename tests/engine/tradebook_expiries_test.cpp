/*
 * Checks what the trade book's rows say about derivatives that reach expiry. Rows are netted into
 * positions by account, segment and symbol; from these come the index options left open at expiry,
 * and the trades that close share contracts settled by delivery, each with an issue written to the
 * book. A separate position book answers whether futures were open on a given day. Rows marked
 * off-market are left out of all positions. Today is passed in as a fixed date, so the results do
 * not depend on the clock.
 */
#include "engine/tradebook_expiries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_row_fixture.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::tradebook_trade;
using test::TradebookRowSpec;

const Date TODAY = make_date(2025, 6, 30);

// The text must be a valid number, since the parse result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The delivery settlements write their issues in a book, made only by the
// tests that need one.
class TradeBookExpiries : public ::testing::Test {
  protected:
    // Made on the first call and reused for the rest of the test, so all cases of a table share
    // one book.
    Book& book() {
        if (!book_) book_.emplace(test::make_book(test::book_request("Trader", true)));
        return *book_;
    }

    struct Outcome {
        std::vector<std::string> issues;  // "date | severity | message"
        std::vector<std::string>
            trades;  // "date | account | symbol | qty | value | side | segment"
    };

    // Runs the collection on the rows and flattens the closing trades and the issues to text, so
    // that a case can list both as plain strings.
    Outcome settle(const std::vector<TradebookTrade>& rows) {
        Outcome outcome;
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            auto expiries = collect_tradebook_expiries(context, rows, TODAY);
            // A failed ASSERT leaves only the lambda. The test is then marked as failed, but
            // settle still returns, with both lists empty.
            ASSERT_TRUE(expiries) << expiries.error();
            for (const auto& [key, trades] : expiries->closing_trades) {
                for (const NoteTrade& t : trades) {
                    // The key is the date and the broker account. ISIN and trade time stand
                    // between symbol and quantity, and a closing trade has neither, which is why
                    // the expected strings show two blank fields.
                    outcome.trades.push_back(
                        fmt::format("{} | {} | {} | {} | {} | {} | {} | {} | {}",
                                    iso_date(key.first), key.second, t.symbol, t.isin, t.trade_time,
                                    t.qty, t.net_total, t.side, segment_code(t.segment)));
                    EXPECT_TRUE(t.brokerage.is_zero());
                }
            }
            // Read inside the callback, while the context is still in place. Each case expects
            // only its own issues although the book is shared, so none may carry over from one
            // call to the next.
            outcome.issues = test::query_rows(
                book().db, "SELECT date, severity, message FROM issues ORDER BY id");
        });
        return outcome;
    }

    test::TempDataFolder data_;
    std::optional<Book> book_;
};

// A symbol is read as index name, two year digits, three characters for the month or week, a
// strike of digits only, and CE or PE. BANKNIFTY24D1851000PE splits into BANKNIFTY, 24, D18, 51000
// and PE.
TEST_F(TradeBookExpiries, ReadsIndexOptionSymbols) {
    struct Case {
        const char* symbol;
        const char* index;  // nullptr: no index option
        const char* strike;
        bool call;
    };
    // The name must be followed at once by the year: NIFTYIT begins with NIFTY, but "IT" is no
    // year. In SENSEX5024DEC25000CE the 50 belongs to the name; read as SENSEX with year 50, the
    // rest would leave no valid strike.
    const Case cases[] = {
        // The longer name wins over the one it begins with.
        {"NIFTYNXT5025JAN22000CE", "NIFTYNXT50", "22000", true},
        // A weekly code takes the month's three characters.
        {"BANKNIFTY24D1851000PE", "BANKNIFTY", "51000", false},
        {"NIFTY24DEC24000CE", "NIFTY", "24000", true},
        {"FINNIFTY24DEC23500PE", "FINNIFTY", "23500", false},
        {"MIDCPNIFTY24DEC12000CE", "MIDCPNIFTY", "12000", true},
        {"SENSEX5024DEC25000CE", "SENSEX50", "25000", true},
        {"SENSEX24DEC80000PE", "SENSEX", "80000", false},
        {"BANKEX24DEC60000CE", "BANKEX", "60000", true},
        // A share's option, a future, a name without year digits, a strike
        // that is not all digits or is missing.
        {"RELIANCE24DEC1200CE", nullptr, "", false},
        {"NIFTY24DECFUT", nullptr, "", false},
        {"NIFTYIT24DEC40000CE", nullptr, "", false},
        {"NIFTY24DEC24000.5CE", nullptr, "", false},
        {"NIFTY24DECCE", nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto read = parse_index_option_symbol(c.symbol);
        ASSERT_EQ(read.has_value(), c.index != nullptr);
        // A symbol that is no index option has no fields to compare, and its empty strike could
        // not be parsed by dec().
        if (!read) continue;
        EXPECT_EQ(read->index_name, c.index);
        EXPECT_EQ(read->strike, dec(c.strike));
        EXPECT_EQ(read->is_call, c.call);
    }
}

// A position is bought less sold quantity over the F&O and commodity rows. Cash rows are left out
// even when they bear a contract's symbol.
TEST_F(TradeBookExpiries, PositionsSumTheRowsOnTheMarketOnly) {
    const std::vector<TradebookTrade> rows = {
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .side = "B",
                         .qty = 75,
                         .trade_date = "2024-12-02",
                         .expiry = "2024-12-26"}),
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .side = "S",
                         .qty = 25,
                         .trade_date = "2024-12-03",
                         .trade_id = "2"}),
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .side = "B",
                         .qty = 100,
                         .trade_date = "2024-12-04",
                         .trade_id = "3",
                         .off_market = true}),
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .side = "S",
                         .qty = 10,
                         .trade_date = "2024-12-05",
                         .segment = "CASH"}),
        tradebook_trade({.symbol = "GOLD25FEBFUT",
                         .side = "S",
                         .qty = 1,
                         .trade_date = "2024-12-05",
                         .segment = "COMM",
                         .expiry = "2025-02-05"}),
        // A net quantity beyond 64 bits makes no position.
        tradebook_trade({.symbol = "HUGE24DECFUT", .qty = INT64_MAX}),
        tradebook_trade({.symbol = "HUGE24DECFUT", .qty = 1}),
    };
    const DerivativePositionTable table = build_derivative_positions(rows);
    // Only the two contracts are left: HUGE24DECFUT would come to INT64_MAX + 1, so it is dropped
    // whole and not wrapped to a negative quantity.
    ASSERT_EQ(table.size(), 2u);
    const DerivativePosition& future = table.at({1, Segment::Fno, "NIFTY24DECFUT"});
    // 75 bought less 25 sold; the off-market 100 and the cash 10 would otherwise change it.
    EXPECT_EQ(future.net_qty, 50);
    // Comes from the first row. The second has no expiry and must not erase the one already known.
    EXPECT_EQ(future.expiry, make_date(2024, 12, 26));
    // The index in rows of the last row counted, starting at 0. The skipped rows after it do not
    // move it.
    EXPECT_EQ(future.last_row, 1u);
    // The key is broker account, segment and symbol. A net sale gives a negative quantity.
    EXPECT_EQ(table.at({1, Segment::Comm, "GOLD25FEBFUT"}).net_qty, -1);
}

// An option is collected when its symbol names an index, its net quantity is not 0, and its expiry
// is known and before today.
TEST_F(TradeBookExpiries, CollectsIndexOptionsExpiredOpenBeforeToday) {
    const std::vector<TradebookTrade> rows = {
        // Expired open, long and short, under one expiry day.
        tradebook_trade({.symbol = "NIFTY24DEC24000CE",
                         .qty = 75,
                         .price = "120",
                         .trade_date = "2024-12-20",
                         .expiry = "2024-12-26"}),
        // Its last row names the account's label and ledger account.
        tradebook_trade({.symbol = "NIFTY24DEC23500PE",
                         .side = "S",
                         .qty = 100,
                         .price = "80",
                         .trade_date = "2024-12-23",
                         .expiry = "2024-12-26"}),
        tradebook_trade({.symbol = "NIFTY24DEC23500PE",
                         .side = "B",
                         .qty = 50,
                         .price = "60",
                         .trade_date = "2024-12-24",
                         .expiry = "2024-12-26",
                         .ledger_account_id = 102,
                         .client_code = "CD5678"}),
        // Closed before expiry: net 0.
        tradebook_trade({.symbol = "BANKNIFTY24D1851000PE",
                         .qty = 30,
                         .trade_date = "2024-12-16",
                         .expiry = "2024-12-18"}),
        tradebook_trade({.symbol = "BANKNIFTY24D1851000PE",
                         .side = "S",
                         .qty = 30,
                         .trade_date = "2024-12-17",
                         .expiry = "2024-12-18"}),
        // Expiring today, and later.
        tradebook_trade({.symbol = "NIFTY25JUN25000CE",
                         .qty = 75,
                         .trade_date = "2025-06-20",
                         .expiry = "2025-06-30"}),
        tradebook_trade({.symbol = "NIFTY25JUL25000CE",
                         .qty = 75,
                         .trade_date = "2025-06-20",
                         .expiry = "2025-07-31"}),
        // No expiry on record; off the market; an option on a share.
        tradebook_trade({.symbol = "FINNIFTY24DEC23000CE", .qty = 40, .trade_date = "2024-12-20"}),
        tradebook_trade({.symbol = "NIFTYNXT5025JAN22000CE",
                         .qty = 25,
                         .trade_date = "2025-01-10",
                         .expiry = "2025-01-30",
                         .off_market = true}),
        tradebook_trade({.symbol = "INFY24DEC1900CE",
                         .qty = 400,
                         .trade_date = "2024-12-20",
                         .expiry = "2024-12-26"}),
    };
    // The table holds indexes into rows, so it must be built from the same vector that is passed
    // beside it.
    const ExpiringIndexOptions options =
        collect_expiring_index_options(build_derivative_positions(rows), rows, TODAY);
    // Asserted before begin() is dereferenced. Both NIFTY options share one account, expiry day
    // and segment, so they fall under a single key.
    ASSERT_EQ(options.size(), 1u);
    const auto& [key, list] = *options.begin();
    EXPECT_EQ(key, (ExpiryDayKey{1, make_date(2024, 12, 26), Segment::Fno}));
    ASSERT_EQ(list.size(), 2u);
    // Table order: symbols byte by byte.
    EXPECT_EQ(list[0].symbol, "NIFTY24DEC23500PE");
    EXPECT_EQ(list[0].index_name, "NIFTY");
    EXPECT_EQ(list[0].strike, dec("23500"));
    // Sold 100, then bought back 50, which leaves 50 short.
    EXPECT_EQ(list[0].net_qty, -50);
    EXPECT_FALSE(list[0].is_call);
    // Label and ledger account come from the position's last row, here the buy of 24 December, and
    // not from the sale that opened it. The other option has a single row and keeps the default
    // ledger account, 101.
    EXPECT_EQ(list[0].broker_label, "ZERODHA CD5678");
    EXPECT_EQ(list[0].broker, "ZERODHA");
    EXPECT_EQ(list[0].ledger_account_id, 102);
    EXPECT_EQ(list[1].symbol, "NIFTY24DEC24000CE");
    EXPECT_EQ(list[1].net_qty, 75);
    EXPECT_TRUE(list[1].is_call);
    EXPECT_EQ(list[1].ledger_account_id, 101);
}

// Makes a share row on the PHY exchange, which marks it as a physical delivery. Its default date
// is the expiry day of contract(), because a delivery settles a position only when the two dates
// agree.
TradebookTrade delivery(std::string symbol, std::string side, int64_t qty, std::string price,
                        std::string date = "2024-12-26", int64_t account = 1) {
    return tradebook_trade({.symbol = std::move(symbol),
                            .side = std::move(side),
                            .qty = qty,
                            .price = std::move(price),
                            .trade_date = std::move(date),
                            .segment = "CASH",
                            .exchange = "PHY",
                            .trade_id = "7",
                            .broker_account_id = account});
}

// Makes a share future or option row expiring on 26 December 2024, well before TODAY. The price of
// 10 never shows in the results: closing trades take their value from the delivery or are nil.
TradebookTrade contract(std::string symbol, std::string side, int64_t qty,
                        bool off_market = false) {
    return tradebook_trade({.symbol = std::move(symbol),
                            .side = std::move(side),
                            .qty = qty,
                            .price = "10",
                            .trade_date = "2024-12-20",
                            .expiry = "2024-12-26",
                            .off_market = off_market});
}

// A position open at expiry is closed when a delivery of its share is found on the expiry day in
// the same account. The closing trade takes the opposite side: a long is sold, a short bought.
// Without such a delivery there is neither a trade nor an issue.
TEST_F(TradeBookExpiries, ClosesSharePositionsSettledByDelivery) {
    struct Case {
        const char* what;
        // Contracts and deliveries come mixed in one list, as in a trade book. One delivery row
        // can settle several contracts: the 700 INFY sold cover a long put of 300 and a short call
        // of 400.
        std::vector<TradebookTrade> rows;
        // The text tells which way the shares went. Long futures, long calls and short puts buy
        // them; short futures, short calls and long puts sell them. An option's strike is read
        // from its symbol, so 1800 and 2000 are shown although the delivery row's price is 1850.
        std::vector<std::string> issues;
        // The value is in paise and positive for a sale. Options close at 0, because their result
        // is already in the delivery made at the strike.
        std::vector<std::string> trades;
    };
    // For the long future, 250 x 1221.50 = 305375.00 rupees, or 30537500 paise; the short future
    // has the same value with a minus sign. The short one has two deliveries to choose from and
    // takes 1221.50, as that row is a sale like its own, and not 1219 from the purchase. TATA does
    // not fit TATAMOTORS24DECFUT although the symbol begins with it, so the price is 742.10 and
    // not 740.
    const Case cases[] = {
        {"long future at the final settlement price",
         {contract("RELIANCE24DECFUT", "B", 250), delivery("RELIANCE", "B", 250, "1221.50")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: RELIANCE24DECFUT long 250 settled by delivery "
          "(bought 250 RELIANCE); closed at the final settlement price 1221.50."},
         {"2024-12-26 | 1 | RELIANCE24DECFUT |  |  | 250 | 30537500 | S | FNO"}},
        {"short future takes the delivery on its own side",
         {contract("RELIANCE24DECFUT", "S", 250), delivery("RELIANCE", "B", 100, "1219"),
          delivery("RELIANCE", "S", 250, "1221.50")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: RELIANCE24DECFUT short 250 settled by delivery "
          "(sold 250 RELIANCE); closed at the final settlement price 1221.50."},
         {"2024-12-26 | 1 | RELIANCE24DECFUT |  |  | 250 | -30537500 | B | FNO"}},
        {"future without a delivery on its side takes the first one found",
         {contract("RELIANCE24DECFUT", "B", 250), delivery("RELIANCE", "S", 250, "1219.25")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: RELIANCE24DECFUT long 250 settled by delivery "
          "(bought 250 RELIANCE); closed at the final settlement price 1219.25."},
         {"2024-12-26 | 1 | RELIANCE24DECFUT |  |  | 250 | 30481250 | S | FNO"}},
        {"long call exercised",
         {contract("INFY24DEC1900CE", "B", 400), delivery("INFY", "B", 400, "1900")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: INFY24DEC1900CE long 400 settled by delivery "
          "(bought 400 INFY); exercised: delivery at the strike 1900, option closed at nil."},
         {"2024-12-26 | 1 | INFY24DEC1900CE |  |  | 400 | 0 | S | FNO"}},
        {"short put assigned: the share is bought",
         {contract("INFY24DEC1800PE", "S", 300), delivery("INFY", "B", 300, "1800")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: INFY24DEC1800PE short 300 settled by delivery "
          "(bought 300 INFY); exercised: delivery at the strike 1800, option closed at nil."},
         {"2024-12-26 | 1 | INFY24DEC1800PE |  |  | 300 | 0 | B | FNO"}},
        {"long put and short call deliver a sale",
         {contract("INFY24DEC1800PE", "B", 300), contract("INFY24DEC2000CE", "S", 400),
          delivery("INFY", "S", 700, "1850")},
         {"2024-12-26 | INFO | Expiry 26-12-2024: INFY24DEC1800PE long 300 settled by delivery "
          "(sold 300 INFY); exercised: delivery at the strike 1800, option closed at nil.",
          "2024-12-26 | INFO | Expiry 26-12-2024: INFY24DEC2000CE short 400 settled by delivery "
          "(sold 400 INFY); exercised: delivery at the strike 2000, option closed at nil."},
         {"2024-12-26 | 1 | INFY24DEC1800PE |  |  | 300 | 0 | S | FNO",
          "2024-12-26 | 1 | INFY24DEC2000CE |  |  | 400 | 0 | B | FNO"}},
        {"a devolved trade is a delivery too; a shorter share name does not fit",
         {contract("TATAMOTORS24DECFUT", "B", 550), delivery("TATA", "B", 550, "740"),
          tradebook_trade({.symbol = "TATAMOTORS",
                           .qty = 550,
                           .price = "742.10",
                           .segment = "CASH",
                           .exchange = "NSE",
                           .trade_id = "devolved"})},
         {"2024-12-26 | INFO | Expiry 26-12-2024: TATAMOTORS24DECFUT long 550 settled by "
          "delivery (bought 550 TATAMOTORS); closed at the final settlement price 742.10."},
         {"2024-12-26 | 1 | TATAMOTORS24DECFUT |  |  | 550 | 40815500 | S | FNO"}},
        {"delivery on another day, in another account, or not physical",
         {contract("RELIANCE24DECFUT", "B", 250),
          delivery("RELIANCE", "B", 250, "1221.50", "2024-12-27"),
          delivery("RELIANCE", "B", 250, "1221.50", "2024-12-26", 2),
          tradebook_trade({.symbol = "RELIANCE",
                           .qty = 250,
                           .price = "1221.50",
                           .segment = "CASH",
                           .exchange = "NSE"})},
         {},
         {}},
        {"off-market contract rows make no position",
         {contract("RELIANCE24DECFUT", "B", 250, true), delivery("RELIANCE", "B", 250, "1221.50")},
         {},
         {}},
        {"a flat position",
         {contract("INFY24DEC1900CE", "B", 400), contract("INFY24DEC1900CE", "S", 400),
          delivery("INFY", "B", 400, "1900")},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = settle(c.rows);
        EXPECT_EQ(outcome.issues, c.issues);
        EXPECT_EQ(outcome.trades, c.trades);
    }
}

TEST_F(TradeBookExpiries, FailsWithTheIssueInsertError) {
    // The same rows as the exercised long call, which are known to write an issue, so the insert
    // is sure to be reached.
    const std::vector<TradebookTrade> rows = {contract("INFY24DEC1900CE", "B", 400),
                                              delivery("INFY", "B", 400, "1900")};
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // Dropped inside the callback, once the context is set up, so the first statement to miss
        // the table is the one under test.
        ASSERT_TRUE(book().db.execute("DROP TABLE issues"));
        auto expiries = collect_tradebook_expiries(context, rows, TODAY);
        ASSERT_FALSE(expiries);
        // The error must come back to the caller with the database's own text, which names the
        // missing table, and not be lost behind a list of trades.
        EXPECT_NE(expiries.error().find("issues"), std::string::npos) << expiries.error();
    });
}

// A day's answer rests on the trades of earlier days: what is bought or sold on the day itself
// counts only from the next. After its expiry day a contract is no longer open, even if no row
// closes it.
TEST_F(TradeBookExpiries, TellsWhetherFuturesWereOpenOnADay) {
    const std::vector<TradebookTrade> rows = {
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .qty = 75,
                         .trade_date = "2024-12-10",
                         .expiry = "2024-12-26"}),
        tradebook_trade({.symbol = "NIFTY24DECFUT",
                         .side = "S",
                         .qty = 75,
                         .trade_date = "2024-12-20",
                         .expiry = "2024-12-26"}),
        // Held past its expiry: not open after it.
        tradebook_trade({.symbol = "BANKNIFTY24NOVFUT",
                         .qty = 30,
                         .trade_date = "2024-11-20",
                         .expiry = "2024-11-28"}),
        // Options, off-market rows and other segments do not count.
        tradebook_trade({.symbol = "NIFTY25JAN24000CE",
                         .qty = 75,
                         .trade_date = "2025-01-02",
                         .expiry = "2025-01-30"}),
        tradebook_trade({.symbol = "NIFTY25JANFUT",
                         .qty = 75,
                         .trade_date = "2025-01-02",
                         .expiry = "2025-01-30",
                         .off_market = true}),
        tradebook_trade({.symbol = "GOLD25FEBFUT",
                         .qty = 1,
                         .trade_date = "2025-01-02",
                         .segment = "COMM",
                         .expiry = "2025-02-05"}),
    };
    // Built once and then asked about days in no set order, so it has to keep the position's
    // history and not just the final net, which is 0 for NIFTY24DECFUT.
    const FuturesPositionBook positions = build_futures_position_book(rows);
    struct Case {
        Date date;
        Segment segment;
        int64_t account;
        bool open;
    };
    // Each limit is tested from both sides. The NIFTY future bought on 10 December and sold on the
    // 20th is open from the 11th to the 20th. BANKNIFTY is never sold, so its expiry alone ends it
    // between 28 and 29 November. On 3 January 2025 the F&O rows are an option and an off-market
    // future, which leaves only the commodity future open.
    const Case cases[] = {
        {make_date(2024, 12, 10), Segment::Fno, 1, false},  // the buy is that day
        {make_date(2024, 12, 11), Segment::Fno, 1, true},
        {make_date(2024, 12, 20), Segment::Fno, 1, true},  // closed that day, not before
        {make_date(2024, 12, 21), Segment::Fno, 1, false},
        {make_date(2024, 11, 28), Segment::Fno, 1, true},  // the expiry day itself
        {make_date(2024, 11, 29), Segment::Fno, 1, false},
        {make_date(2025, 1, 3), Segment::Fno, 1, false},
        {make_date(2025, 1, 3), Segment::Comm, 1, true},
        {make_date(2024, 12, 11), Segment::Fno, 2, false},
        {make_date(2024, 12, 11), Segment::Cds, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", iso_date(c.date), segment_code(c.segment), c.account));
        // An account or segment without rows, such as account 2 or Cds, simply gives false.
        EXPECT_EQ(futures_open(positions, c.account, c.segment, c.date), c.open);
    }
}

}  // namespace
}  // namespace qm
