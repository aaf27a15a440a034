/*
 * Checks how raw rows of a book become the typed input of a rebuild: contract notes with their
 * charges and trades, trade book rows, year-end positions and open derivative lines. The database
 * tests store rows with plain SQL, so that malformed values get in too, then call the loader or a
 * row mapper and compare the fields. Trade book rows pass through two steps: a mapper reads the
 * columns by position, and a parser turns the text into dates, sides, segments and decimals or
 * gives nothing. A row that does not read is left out, while an error of the database itself ends
 * the load and must leave the derived data as it was.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/contract_notes.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/position_rows.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_rows.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Takes the parsed value without looking whether there is one, so the text must be a number that
// Decimal reads.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

using test::FixedToday;

// Stores the date as the text given, unparsed, which lets a test put in one that the loader
// refuses. The returned row id is the cn_id that trades and charges refer to.
int64_t add_note(Book& book, int64_t broker_account_id, std::string_view cn_no,
                 std::string_view trade_date) {
    auto done = book.db.execute(
        "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) VALUES(?1,?2,?3)",
        broker_account_id, cn_no, trade_date);
    // An ASSERT cannot stand here, since it returns without a value and this function returns an
    // id. After a failed insert the id below would be that of an earlier row.
    EXPECT_TRUE(done) << done.error();
    return book.db.last_insert_rowid();
}

// Side, segment and brokerage go in as given, readable or not. The net total is signed in paise:
// the buys below are negative and the sale is positive. A missing time is stored as NULL, not as
// empty text.
void add_trade(Book& book, int64_t cn_id, std::string_view segment, std::string_view symbol,
               std::string_view isin, std::string_view side, int64_t qty,
               std::string_view brokerage, Paise net_total, std::optional<std::string> time) {
    auto done = book.db.execute(
        "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
        "net_total) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'0',?9)",
        cn_id, segment, time, symbol, isin, side, qty, brokerage, net_total);
    EXPECT_TRUE(done) << done.error();
}

// The segment and head are not checked here, so a test can store a charge that the loader has to
// leave out.
void add_charge(Book& book, int64_t cn_id, std::string_view segment, std::string_view ctype,
                Paise amount) {
    auto done =
        book.db.execute("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,?3,?4)",
                        cn_id, segment, ctype, amount);
    EXPECT_TRUE(done) << done.error();
}

// One note gets a mix of sound and unusable rows, one gets treasury bills without ISIN, and one
// stays empty. All three must come back, holding just the rows that could be read.
TEST(NoteLoad, ContractNotesWithTheirChargesAndTradesInTimeOrder) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto b = test::add_broker_account(book, "FYERS", "XY9876");
    // Stored out of order: notes come back by trade date, then id.
    const int64_t late = add_note(book, a.broker_account_id, "CN-LATE", "2025-03-05");
    // Stored second but dated two days before the other notes, so it must come back first.
    const int64_t early = add_note(book, b.broker_account_id, "CN-EARLY", "2025-03-03");
    // Shares its date with CN-LATE and has the higher id, so the tie on the date puts it last.
    const int64_t empty = add_note(book, a.broker_account_id, "CN-EMPTY", "2025-03-05");

    // Inserted first though it is the latest trade of the note, so insertion order cannot pass for
    // time order. The long form SELL must come back as 'S', and BUY below as 'B'.
    add_trade(book, early, "CASH", "INFY", "INE009A01021", "SELL", 5, "2.5", 750'000, "10:15:02");
    add_trade(book, early, "CASH", "TCS", "INE467B01029", "BUY", 2, "n/a", -700'000, "09:30:00");
    // NSE is an exchange and not a segment, so this trade is dropped although its other values are
    // sound.
    add_trade(book, early, "NSE", "WIPRO", "INE075A01022", "BUY", 1, "0", -50'000, "09:31:00");
    add_trade(book, early, "CASH", "HDFC", "", "", 1, "0", -1, "09:32:00");  // no side
    add_trade(book, early, "FNO", "NIFTYFUT", "", "B", 75, "20", -100, std::nullopt);
    add_charge(book, early, "CASH", "STT", -1'200);
    add_charge(book, early, "CASH", "GST", -90);  // no such head
    // This charge is left out as well, because of its segment EQ; BROKERAGE under CASH would be a
    // normal charge.
    add_charge(book, early, "EQ", "BROKERAGE", -20);
    add_charge(book, early, "CASH", "NET", 48'800);
    // A treasury bill without ISIN takes the one the trade book records for
    // it; a bill nobody knows takes its normalised symbol.
    test::run_sql(book.db,
                  fmt::format("INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,"
                              "symbol,isin,side,qty,price,trade_id,order_id) VALUES({},"
                              "'2025-03-01','CASH','NSE','364D110925','IN002024Z333','B',1,'97',"
                              "'t1','o1')",
                              a.broker_account_id));
    // The trade says 364TB110925 and the trade book 364D110925. The ISIN is found only if the
    // symbol is normalised before the lookup.
    add_trade(book, late, "CASH", "364TB110925", "", "B", 100, "0", -975'000, "11:00:00");
    add_trade(book, late, "CASH", "91T010825", "", "B", 100, "0", -990'000, "11:05:00");

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        // A failing ASSERT in here leaves the lambda, not the test, so code placed after the
        // with_rebuild_context call would still run.
        ASSERT_TRUE(load_symbol_isin_map(context));
        auto notes = load_contract_notes(context);
        ASSERT_TRUE(notes) << notes.error();
        ASSERT_EQ(notes->size(), 3u);

        const TradeNote& first = (*notes)[0];
        EXPECT_EQ(first.note_number, "CN-EARLY");
        EXPECT_EQ(first.broker_label, "FYERS XY9876");
        EXPECT_EQ(first.source_id, early);
        EXPECT_EQ(first.broker_account_id, b.broker_account_id);
        // A note carries two ids of its broker: that of the broker_accounts row and that of the
        // ledger account this row points to. They are not interchangeable.
        EXPECT_EQ(first.ledger_account_id, b.account_id);
        EXPECT_EQ(first.trade_date, make_date(2025, 3, 3));
        EXPECT_EQ(first.kind, NoteKind::ContractNote);
        // NULL time sorts first; then by time.
        std::vector<std::string> symbols;
        // Five trades were stored for this note; WIPRO and HDFC must be missing from the three
        // collected here.
        for (const NoteTrade& t : first.trades) symbols.push_back(t.symbol);
        EXPECT_EQ(symbols, (std::vector<std::string>{"NIFTYFUT", "TCS", "INFY"}));
        const NoteTrade& tcs = first.trades[1];
        EXPECT_EQ(tcs.isin, "INE467B01029");
        EXPECT_EQ(tcs.trade_time, "09:30:00");
        EXPECT_EQ(tcs.qty, 2);
        EXPECT_EQ(tcs.brokerage, dec("0"));  // unreadable brokerage is zero
        EXPECT_EQ(tcs.net_total, -700'000);
        EXPECT_EQ(tcs.side, 'B');
        EXPECT_EQ(first.trades[2].side, 'S');
        EXPECT_EQ(first.trades[2].brokerage, dec("2.5"));
        EXPECT_EQ(first.trades[0].segment, Segment::Fno);
        // The NULL time becomes empty text in the loaded trade, so code that uses it meets no
        // missing value.
        EXPECT_EQ(first.trades[0].trade_time, "");
        // Of the four charges stored, STT and NET remain. The two dropped rows do not stop the
        // note from loading.
        ASSERT_EQ(first.charges.size(), 2u);
        EXPECT_EQ(first.charges[0].head, ChargeHead::Stt);
        EXPECT_EQ(first.charges[0].amount, -1'200);
        EXPECT_EQ(first.charges[1].head, ChargeHead::Net);

        const TradeNote& second = (*notes)[1];
        EXPECT_EQ(second.note_number, "CN-LATE");
        ASSERT_EQ(second.trades.size(), 2u);
        EXPECT_EQ(second.trades[0].symbol, "364D110925");
        EXPECT_EQ(second.trades[0].isin, "IN002024Z333");
        EXPECT_EQ(second.trades[1].symbol, "91D010825");
        // With no ISIN recorded anywhere, 91T010825 becomes 91D010825 and that symbol also stands
        // in as the ISIN, so the field is not left empty.
        EXPECT_EQ(second.trades[1].isin, "91D010825");

        EXPECT_EQ((*notes)[2].source_id, empty);  // kept without trades or charges
        EXPECT_TRUE((*notes)[2].trades.empty());
    });
}

// Makes a rebuild fail twice, once on a note's date and once inside a database step, and compares
// the books each time with a snapshot from the last good rebuild.
TEST(NoteLoad, BadDateOrDatabaseErrorFailsTheRebuildAndChangesNothing) {
    // Lies after all dates used in this test, so the outcome does not hang on the day it is run.
    FixedToday today(make_date(2025, 6, 30));
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    // Derived data of an earlier rebuild: a vouchers-before-start warning.
    test::add_manual_voucher(book, make_date(2024, 3, 1), 10'000);
    ASSERT_TRUE(rebuild_books(book));
    const test::BookSnapshot rebuilt = test::snapshot_books(book);
    // Makes sure that the snapshot holds a derived row. Without one, a failed rebuild that wiped
    // the issues could still compare equal.
    ASSERT_EQ(rebuilt.at("issues").size(), 1u);

    // Day, month and year with slashes is not the ISO form the loader reads. The insert itself
    // succeeds, so the fault shows only in the rebuild.
    const int64_t bad = add_note(book, a.broker_account_id, "CN1", "03/04/2025");
    auto failed = rebuild_books(book);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "bad contract note date");
    // The snapshot was taken before CN1 was stored and still has to match, so the raw notes are
    // not part of what it compares.
    EXPECT_EQ(test::snapshot_books(book), rebuilt);

    // The bad note has to go first, or its date error could hide the one that the next step
    // provokes.
    test::run_sql(book.db, fmt::format("DELETE FROM contract_notes WHERE id={}", bad));
    const int64_t good = add_note(book, a.broker_account_id, "CN2", "2025-04-03");
    // SQLite looks up an unqualified table name among the temporary objects first, so on this
    // connection the view stands in for the real trades. Its extra row takes abs() of the smallest
    // 64-bit integer, which has no positive counterpart, and SQLite reports an integer overflow
    // while stepping. The literals match the columns of trades by position, so a column added to
    // that table must be added here too.
    test::run_sql(book.db,
                  fmt::format("CREATE TEMP VIEW trades AS SELECT * FROM main.trades UNION ALL "
                              "SELECT 99, {}, 'CASH', '', '', '09:10:00', "
                              "CAST(abs(-9223372036854775807 - 1) AS TEXT), 'IN0020', NULL, 'B', "
                              "'NSE', 1, '0', '0', -5",
                              good));
    failed = rebuild_books(book);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "integer overflow");
    EXPECT_EQ(test::snapshot_books(book), rebuilt);
}

// Both cases use the same extra row and differ in two values. A blob as symbol can be stepped over
// but not read as text, so the row is skipped; an overflowing quantity makes the step itself fail,
// so nothing is returned.
TEST(NoteLoad, UnreadableTradeRowsAreSkippedButDatabaseErrorsEndTheStage) {
    for (bool database_error : {false, true}) {
        SCOPED_TRACE(database_error ? "database error" : "unreadable row");
        test::TempDataFolder data;
        Book book = test::make_book();
        const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
        const int64_t cn = add_note(book, a.broker_account_id, "CN1", "2025-03-03");
        // The extra row is timed 09:10:00 and sorts before this one. Finding INFY at the end
        // therefore shows that the loader went on after the row it skipped.
        add_trade(book, cn, "CASH", "INFY", "INE009A01021", "B", 1, "0", -100, "09:20:00");
        // One more trade through a temporary view: a BLOB symbol, or a
        // quantity whose abs() fails inside the step.
        test::run_sql(book.db,
                      fmt::format("CREATE TEMP VIEW trades AS SELECT * FROM main.trades UNION ALL "
                                  "SELECT 99, {}, 'CASH', '', '', '09:10:00', {}, '', NULL, 'B', "
                                  "'NSE', {}, '0', '0', -5",
                                  cn, database_error ? "'TCS'" : "X'00'",
                                  database_error ? "abs(-9223372036854775807 - 1)" : "1"));
        test::with_rebuild_context(book, [&](RebuildContext& context) {
            auto notes = load_contract_notes(context);
            if (database_error) {
                ASSERT_FALSE(notes);
                EXPECT_EQ(notes.error(), "integer overflow");
                // Leaves the lambda only; the checks below read the notes, which do not exist in
                // this case.
                return;
            }
            ASSERT_TRUE(notes) << notes.error();
            ASSERT_EQ(notes->size(), 1u);
            ASSERT_EQ((*notes)[0].trades.size(), 1u);
            EXPECT_EQ((*notes)[0].trades[0].symbol, "INFY");
        });
    }
}

// Gives a row that parses as it stands, so a test that changes one field knows what caused the
// result. The expiry and the off-market mark keep their defaults.
TradebookRow tradebook_row(std::string trade_id, std::string symbol, std::string exchange) {
    TradebookRow raw;
    raw.broker_account_id = 3;
    raw.ledger_account_id = 40;
    raw.broker_label = "ZERODHA AB1234";
    raw.broker = "ZERODHA";
    raw.trade_date = "2024-06-03";
    raw.segment = "CASH";
    raw.exchange = std::move(exchange);
    raw.symbol = std::move(symbol);
    raw.isin = "INE009A01021";
    raw.side = "BUY";
    raw.qty = 10;
    raw.price = "1500.50";
    raw.order_id = "o1";
    raw.trade_id = std::move(trade_id);
    raw.exec_time = "09:15:00";
    return raw;
}

// Covers the parser alone, without a database: first the flags and the cleaned symbol, then the
// typed values, then the rows it refuses.
TEST(NoteLoad, TradeBookRowFlagsSymbolsAndRejections) {
    struct Case {
        const char* trade_id;
        const char* symbol;
        const char* exchange;
        const char* expected_symbol;
        bool auction_or_reversal;
        bool devolved_or_physical;
    };
    // Letter case and length both count: AUCTION12 is flagged and Auction12 is not, while reversal
    // has 8 letters and REVERSALS has 9. The mark can also sit elsewhere, as the ## that is cut
    // from the symbol or as the exchange phy.
    const Case cases[] = {
        {"reversal", "INFY", "NSE", "INFY", true, false},
        {"Auction12", "INFY", "NSE", "INFY", false, false},
        {"AUCTION12", "INFY", "NSE", "INFY", true, false},
        {"REVERSALS", "INFY", "NSE", "INFY", false, false},  // not 8 characters
        {"123", "INFY##", "NSE", "INFY", true, false},
        {"devolved", "INFY", "NSE", "INFY", false, true},
        {"123", "INFY", "phy", "INFY", false, true},
        {"123", "364TB110925", "NSE", "364D110925", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trade_id) + " " + c.symbol + " " + c.exchange);
        auto trade = parse_tradebook_row(tradebook_row(c.trade_id, c.symbol, c.exchange));
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->symbol, c.expected_symbol);
        EXPECT_EQ(trade->auction_or_reversal, c.auction_or_reversal);
        EXPECT_EQ(trade->devolved_or_physical, c.devolved_or_physical);
    }

    auto trade = parse_tradebook_row(tradebook_row("1", "INFY", "NSE"));
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->side, 'B');
    EXPECT_EQ(trade->price, dec("1500.50"));
    EXPECT_EQ(trade->trade_date, make_date(2024, 6, 3));
    EXPECT_EQ(trade->broker_account_id, 3);
    EXPECT_EQ(trade->ledger_account_id, 40);
    EXPECT_EQ(trade->expiry, std::nullopt);

    TradebookRow expiring = tradebook_row("1", "NIFTY24JUNFUT", "NFO");
    expiring.segment = "FNO";
    expiring.expiry = "2024-06-27";
    EXPECT_EQ(parse_tradebook_row(expiring)->expiry, make_date(2024, 6, 27));
    // An expiry in another date form is dropped but the row is kept, unlike a trade date in that
    // form, which rejects the row below.
    expiring.expiry = "27-06-2024";
    EXPECT_EQ(parse_tradebook_row(expiring)->expiry, std::nullopt);

    struct Reject {
        const char* what;
        void (*spoil)(TradebookRow&);
    };
    // Each entry spoils one field: a date that is not ISO, an exchange given as segment, an empty
    // side, a price with a thousands comma.
    const Reject rejects[] = {
        {"trade date", [](TradebookRow& r) { r.trade_date = "03-06-2024"; }},
        {"segment", [](TradebookRow& r) { r.segment = "NSE"; }},
        {"side", [](TradebookRow& r) { r.side = ""; }},
        {"price", [](TradebookRow& r) { r.price = "1,500"; }},
    };
    for (const Reject& r : rejects) {
        SCOPED_TRACE(r.what);
        // A fresh row for each entry keeps the faults from adding up, so every rejection is due to
        // its own field.
        TradebookRow raw = tradebook_row("1", "INFY", "NSE");
        r.spoil(raw);
        EXPECT_FALSE(parse_tradebook_row(raw));
    }
}

// The mapper goes by column position, so the SELECT below must keep the order that
// map_tradebook_row reads. Changing one without the other would put values in the wrong fields.
TEST(NoteLoad, TradeBookQueryRowsMapInColumnOrder) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    test::run_sql(book.db,
                  fmt::format("INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,"
                              "symbol,isin,expiry,side,qty,price,trade_id,order_id,exec_time,"
                              "off_market) VALUES({},'2024-06-03','FNO','NFO','NIFTY24JUNFUT',"
                              "'','2024-06-27','SELL',75,'23100.5','T9','O9','10:01:02',1)",
                              a.broker_account_id));
    auto st = book.db.prepare(
        "SELECT t.broker_account_id, ba.account_id, ba.broker||' '||ba.client_code, ba.broker, "
        "t.trade_date, t.segment,\n"
        "t.exchange, t.symbol, t.isin, t.side, t.qty, t.price, t.order_id, t.off_market, t.expiry, "
        "t.trade_id, t.exec_time\n"
        "FROM tradebook t JOIN broker_accounts ba ON ba.id=t.broker_account_id\n"
        "ORDER BY t.trade_date, t.exec_time, t.id");
    ASSERT_TRUE(st) << st.error();
    auto rows = st->collect_with(map_tradebook_row);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    // Goes on from the mapped row to the parser, so the checks below cover both steps: SELL must
    // arrive as 'S' and the stored 1 as a true off-market mark.
    auto trade = parse_tradebook_row(rows->front());
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->broker_label, "ZERODHA AB1234");
    EXPECT_EQ(trade->broker, "ZERODHA");
    EXPECT_EQ(trade->exchange, "NFO");
    EXPECT_EQ(trade->symbol, "NIFTY24JUNFUT");
    EXPECT_EQ(trade->order_id, "O9");
    EXPECT_EQ(trade->exec_time, "10:01:02");
    EXPECT_EQ(trade->ledger_account_id, a.account_id);
    EXPECT_EQ(trade->qty, 75);
    EXPECT_EQ(trade->price, dec("23100.5"));
    EXPECT_EQ(trade->side, 'S');
    EXPECT_EQ(trade->expiry, make_date(2024, 6, 27));
    EXPECT_TRUE(trade->off_market);
    EXPECT_EQ(trade->segment, Segment::Fno);
}

// Sales count as positive and buys as negative, and each trade is rounded before it is added to
// the sum.
TEST(NoteLoad, NetTradeValueRoundsEachTradeToPaise) {
    auto trade = [](char side, int64_t qty, const char* price, Segment segment) {
        TradebookTrade t;
        t.side = side;
        t.qty = qty;
        t.price = dec(price);
        t.segment = segment;
        return t;
    };
    // 10 at 101.005 is 1,010.05, already whole paise, so this day tests the signs and not the
    // rounding.
    const std::vector<TradebookTrade> day = {trade('B', 10, "101.005", Segment::Cash),
                                             trade('S', 10, "102.00", Segment::Cash)};
    EXPECT_EQ(net_trade_value(day), 995);  // -1,010.05 + 1,020.00
    // Mutual-fund quantities are thousandths: one unit at 10.005 is 10.01
    // once rounded, so two make 20.02 (not 20.01 from the unrounded sum).
    const std::vector<TradebookTrade> fund = {trade('S', 1'000, "10.005", Segment::Mf),
                                              trade('S', 1'000, "10.005", Segment::Mf)};
    // One unit at 10.005 is 1,000.5 paise; the half goes up to 1,001, and two of them make 2,002.
    EXPECT_EQ(net_trade_value(fund), 2'002);
}

// Reads the same two stored positions through two queries with different columns, then lists open
// derivatives from positions held in memory.
TEST(NoteLoad, YearEndRowsAndOpenDerivativeLines) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    // Only the NIFTY contract gets a closing price, and the GOLD row has no expiry either, so the
    // optional fields are seen both filled and missing.
    test::run_sql(
        book.db, fmt::format("INSERT INTO year_end_positions(date,broker_account_id,segment,symbol,"
                             "expiry,qty,carry,kind) VALUES"
                             "('2025-03-31',{0},'FNO','NIFTY25APRFUT','2025-04-24',75,-1500,'YE'),"
                             "('2025-03-31',{0},'COMM','GOLD25APRFUT',NULL,-1,200,'YE');"
                             "INSERT INTO deriv_prices(date,symbol,price,source) "
                             "VALUES('2025-03-31','NIFTY25APRFUT','23500','NSE')",
                             a.broker_account_id));
    // The LEFT JOIN keeps a position that has no price for its date. Rows are sorted by segment as
    // text, so COMM comes before FNO although it was stored second.
    auto st = book.db.prepare(
        "SELECT y.date, ba.broker||' '||ba.client_code, y.segment, y.symbol, y.expiry, y.qty, "
        "y.carry, p.price, IFNULL(p.source,''), y.kind\n"
        "FROM year_end_positions y JOIN broker_accounts ba ON ba.id=y.broker_account_id\n"
        "LEFT JOIN deriv_prices p ON p.date=y.date AND p.symbol=y.symbol\n"
        "ORDER BY y.date, y.segment, y.symbol");
    ASSERT_TRUE(st);
    auto rows = st->collect_with(map_year_end_position_row);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].symbol, "GOLD25APRFUT");
    EXPECT_EQ((*rows)[0].expiry, std::nullopt);
    EXPECT_EQ((*rows)[0].price, std::nullopt);
    // The query turns a missing source into empty text, while the price beside it stays NULL and
    // arrives as no value.
    EXPECT_EQ((*rows)[0].price_source, "");
    EXPECT_EQ((*rows)[1].broker_label, "ZERODHA AB1234");
    // The expiry is still the stored text at this stage, not a parsed date.
    EXPECT_EQ((*rows)[1].expiry, "2025-04-24");
    EXPECT_EQ((*rows)[1].qty, 75);
    EXPECT_EQ((*rows)[1].carry, -1500);
    EXPECT_EQ((*rows)[1].price, "23500");
    EXPECT_EQ((*rows)[1].kind, "YE");

    // This query has no expiry or price and puts the broker label last, so its rows need
    // collect_year_end_rows and do not fit the mapper used above.
    auto walk = book.db.prepare(
        "SELECT y.date, y.broker_account_id, y.segment, y.symbol, y.qty, y.carry, y.kind, "
        "ba.broker||' '||ba.client_code\n"
        "FROM year_end_positions y JOIN broker_accounts ba ON ba.id=y.broker_account_id ORDER BY "
        "y.date, y.segment, y.symbol");
    ASSERT_TRUE(walk);
    auto year_end = collect_year_end_rows(*walk);
    ASSERT_TRUE(year_end) << year_end.error();
    ASSERT_EQ(year_end->size(), 2u);
    const YearEndRow& gold = (*year_end)[0];
    EXPECT_EQ(gold.date, "2025-03-31");
    EXPECT_EQ(gold.broker_account_id, a.broker_account_id);
    EXPECT_EQ(gold.segment, "COMM");
    EXPECT_EQ(gold.symbol, "GOLD25APRFUT");
    EXPECT_EQ(gold.qty, -1);
    EXPECT_EQ(gold.carry, 200);
    EXPECT_EQ(gold.kind, "YE");
    EXPECT_EQ(gold.broker_label, "ZERODHA AB1234");

    // A NULL where an integer belongs ends the collector with its error.
    auto pairs = book.db.prepare("SELECT symbol, NULL FROM year_end_positions");
    ASSERT_TRUE(pairs);
    // The symbol column reads well, so the NULL beside it is what fails. The collector must report
    // that and not pass over the row.
    EXPECT_FALSE(collect_str_int_rows(*pairs));

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        const DerivativePositionKey nifty{a.broker_account_id, Segment::Fno, "NIFTY25APRFUT"};
        const DerivativePositionKey gold{a.broker_account_id, Segment::Comm, "GOLD25APRFUT"};
        const DerivativePositionKey closed{a.broker_account_id, Segment::Fno, "BANKNIFTY25APRFUT"};
        // Two lots at different prices, 50 and 25, must come out as one line with quantity 75.
        context.open_positions[nifty] = {{50, dec("23000")}, {25, dec("23100")}};
        context.open_positions[gold] = {{-1, dec("88000")}};
        // A contract whose lots are all gone may still have its key here; it must give no line.
        context.open_positions[closed] = {};
        context.last_traded[nifty] = make_date(2025, 3, 20);

        // Starts empty and is handed to every call. The loop does not touch it, so
        // next_open_derivative_line has to move it on, or the same line would come back forever.
        std::optional<DerivativePositionKey> cursor;
        std::vector<std::string> lines;
        std::vector<std::optional<Date>> dates;
        while (auto line = next_open_derivative_line(context, cursor)) {
            lines.push_back(line->text);
            dates.push_back(line->last_traded);
        }
        // NIFTY comes before GOLD here, the reverse of the query above, so this order is not that
        // of the segment's text. GOLD has no date in last_traded, so its line ends after the
        // quantity.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"FNO NIFTY25APRFUT qty 75 (last traded 20-03-2025)",
                                            "COMM GOLD25APRFUT qty -1"}));
        EXPECT_EQ(dates, (std::vector<std::optional<Date>>{make_date(2025, 3, 20), std::nullopt}));
    });
}

}  // namespace
}  // namespace qm
