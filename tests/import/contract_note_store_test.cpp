/*
 * Passes hand-made parsed notes to store_contract_notes and checks both the outcome it returns and
 * the rows it leaves in the book. A note is known by its number together with its client's
 * account, so giving the same notes again skips them. Each call stands as a whole: one refused row
 * undoes the notes, charges, trades and accounts of that call. The fixture's file() builds the
 * same three notes each time, which the repeat and retry tests rely on.
 */
#include "import/contract_note_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "support/book_builder.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::count_rows;

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

ContractNoteTrade cash_trade(std::string symbol, std::string isin) {
    ContractNoteTrade t;
    t.order_no = "1100000012345678";
    t.trade_no = "55501";
    t.trade_time = "10:15:02";
    t.symbol = std::move(symbol);
    t.isin = std::move(isin);
    t.exchange = "NSE";
    t.qty = 10;
    t.brokerage = dec("0.00");
    t.rate = dec("2500.50");
    // A buy is money paid, so negative, and counted in paise: 10 * 2500.50 = 25,005.00. The expiry
    // stays unset and is stored as NULL.
    t.net_total = -2'500'500;
    t.side = 'B';
    t.segment = Segment::Cash;
    return t;
}

// Leaves the order number, trade number, time and ISIN at their defaults, so that storing it shows
// what missing texts become. A sale is positive: 50 * 22,500.25 = 1,125,012.50, or 112'501'250
// paise.
ContractNoteTrade future_trade() {
    ContractNoteTrade t;
    t.symbol = "NIFTY24APRFUT";
    t.exchange = "NFO";
    t.qty = 50;
    t.brokerage = dec("20");
    t.rate = dec("22500.25");
    t.net_total = 112'501'250;
    t.side = 'S';
    t.expiry = make_date(2024, 4, 25);
    t.segment = Segment::Fno;
    return t;
}

ParsedContractNote note(std::string cn_no, Date date, std::string client) {
    ParsedContractNote n;
    n.cn_no = std::move(cn_no);
    n.trade_date = date;
    n.settlement_no = "2024071";
    n.client_code = std::move(client);
    return n;
}

class ContractNoteStore : public testing::Test {
  protected:
    // Declared before the book, so it exists when the book is made and goes away after it; gtest
    // builds the pair anew for each test.
    test::TempDataFolder folder;
    Book book = test::make_book();

    // Three notes of two clients, the second without a client code.
    std::vector<ParsedContractNote> file() {
        // The dates run 10, 8, 12 April, out of order, so a period taken from the first and last
        // note would be wrong; it has to span the earliest and latest.
        ParsedContractNote a = note("CNT-24/25-1001", make_date(2024, 4, 10), "AB1234");
        a.trades = {cash_trade("INFY", "INE009A01021"), future_trade()};
        // The zero brokerage has to come back as a row with amount 0: the store does not drop it.
        a.charges = {{Segment::Cash, ChargeHead::Brokerage, 0},
                     {Segment::Cash, ChargeHead::Stt, 2'501},
                     {Segment::Fno, ChargeHead::Net, 112'490'000}};
        a.warnings = {"trade line not read: 12:00 ???"};
        ParsedContractNote b = note("CNT-24/25-1002", make_date(2024, 4, 8), "");
        b.trades = {cash_trade("TCS", "")};
        ParsedContractNote c = note("CNT-24/25-1003", make_date(2024, 4, 12), "AB1234");
        c.trades = {cash_trade("WIPRO", "INE075A01022")};
        return {a, b, c};
    }
};

TEST_F(ContractNoteStore, StoresNotesOnceWithTheirTradesAndCharges) {
    auto first = store_contract_notes(book, "ZERODHA", file(), "notes.pdf");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Contract notes");
    // Three notes but two accounts: the first and third share one, and the empty client code
    // becomes UNKNOWN.
    EXPECT_EQ(first->accounts, (std::vector<std::string>{"ZERODHA AB1234", "ZERODHA UNKNOWN"}));
    EXPECT_EQ(first->added, 3);
    EXPECT_EQ(first->skipped, 0);
    EXPECT_EQ(first->messages, std::vector<std::string>{
                                   "CNT-24/25-1001 (2024-04-10): trade line not read: 12:00 ???"});
    const DatePeriod period{make_date(2024, 4, 8), make_date(2024, 4, 12)};
    EXPECT_EQ(first->period, period);

    using Trade =
        std::tuple<std::string, std::string, std::string, std::optional<std::string>, std::string,
                   std::string, int64_t, std::string, std::string, int64_t, std::string>;
    // The column order has to match the Trade tuple. The joins drop a trade whose note or account
    // is missing, so the count of 4 also shows that each trade is linked.
    auto trades = book.db.query_all<Trade>(
        "SELECT t.segment, t.symbol, t.isin, t.expiry, t.side, t.exchange, t.qty, t.brokerage, "
        "t.rate, t.net_total, ba.client_code FROM trades t JOIN contract_notes c ON c.id=t.cn_id "
        "JOIN broker_accounts ba ON ba.id=c.broker_account_id ORDER BY t.id");
    ASSERT_TRUE(trades) << trades.error();
    ASSERT_EQ(trades->size(), 4u);
    // Decimals are compared as texts, so their scale has to survive: "0.00" here, "20" for the
    // future.
    EXPECT_EQ((*trades)[0], Trade("CASH", "INFY", "INE009A01021", std::nullopt, "B", "NSE", 10,
                                  "0.00", "2500.50", -2'500'500, "AB1234"));
    EXPECT_EQ((*trades)[1], Trade("FNO", "NIFTY24APRFUT", "", "2024-04-25", "S", "NFO", 50, "20",
                                  "22500.25", 112'501'250, "AB1234"));
    EXPECT_EQ((*trades)[2], Trade("CASH", "TCS", "", std::nullopt, "B", "NSE", 10, "0.00",
                                  "2500.50", -2'500'500, "UNKNOWN"));
    // Texts the note did not give are stored empty, never NULL.
    auto nulls = book.db.query_one<int64_t>(
        "SELECT COUNT(*) FROM trades WHERE order_no IS NULL OR trade_no IS NULL OR "
        "trade_time IS NULL OR exchange IS NULL");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(**nulls, 0);

    using Charge = std::tuple<std::string, std::string, int64_t>;
    auto charges =
        book.db.query_all<Charge>("SELECT segment, ctype, amount FROM cn_charges ORDER BY rowid");
    ASSERT_TRUE(charges);
    EXPECT_EQ(*charges,
              (std::vector<Charge>{
                  {"CASH", "BROKERAGE", 0}, {"CASH", "STT", 2'501}, {"FNO", "NET", 112'490'000}}));
    using Note = std::tuple<std::string, std::string, std::string, std::string>;
    auto notes = book.db.query_all<Note>(
        "SELECT cn_no, trade_date, settlement_no, source_file FROM contract_notes ORDER BY id");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->front(), Note("CNT-24/25-1001", "2024-04-10", "2024071", "notes.pdf"));

    // The same file again: everything skipped, nothing reported, same period.
    auto again = store_contract_notes(book, "ZERODHA", file(), "notes.pdf");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 3);
    EXPECT_TRUE(again->messages.empty());
    EXPECT_EQ(again->period, period);
    EXPECT_EQ(count_rows(book, "trades"), 4);
    EXPECT_EQ(count_rows(book, "cn_charges"), 3);
}

TEST_F(ContractNoteStore, SameNumberIsSkippedForTheSameClientOnly) {
    ParsedContractNote a = note("77", make_date(2024, 4, 1), "AB1234");
    // Another date, a trade and a warning, yet the same number and client: it is skipped whole,
    // within the very call that stored the first. Only its date counts, moving the end of the
    // period to 1 May.
    ParsedContractNote again = note("77", make_date(2024, 5, 1), "AB1234");
    again.warnings = {"not reported"};
    again.trades = {cash_trade("INFY", "")};
    ParsedContractNote other = note("77", make_date(2024, 4, 1), "CD5678");
    auto stored = store_contract_notes(book, "FYERS", {a, again, other}, "f.pdf");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->added, 2);
    EXPECT_EQ(stored->skipped, 1);
    EXPECT_TRUE(stored->messages.empty());
    EXPECT_EQ(stored->period, DatePeriod(make_date(2024, 4, 1), make_date(2024, 5, 1)));
    EXPECT_EQ(count_rows(book, "contract_notes"), 2);
    EXPECT_EQ(count_rows(book, "trades"), 0);
}

TEST_F(ContractNoteStore, AClientCodeInLowerCaseIsTheSameClient) {
    // A code read from a file name may be in lower case; the account is
    // the one the trade book and the ledger use.
    ParsedContractNote a = note("77", make_date(2024, 4, 1), "ab1234");
    ParsedContractNote again = note("77", make_date(2024, 4, 1), "AB1234");
    auto stored = store_contract_notes(book, "FYERS", {a, again}, "f.pdf");
    ASSERT_TRUE(stored) << stored.error();
    // Upper case, even though the note that opens the account gave the code in lower case.
    EXPECT_EQ(stored->accounts, std::vector<std::string>{"FYERS AB1234"});
    EXPECT_EQ(stored->added, 1);
    EXPECT_EQ(stored->skipped, 1);
}

TEST_F(ContractNoteStore, AFailingNoteLeavesNothingOfTheFile) {
    // WIPRO is traded in the third note, so two notes come before the refusal. In SQLite,
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the store
    // itself has to roll back the rest.
    test::run_sql(book.db,
                  "CREATE TRIGGER refuse_wipro BEFORE INSERT ON trades WHEN NEW.symbol='WIPRO' "
                  "BEGIN SELECT RAISE(ABORT, 'trade refused'); END");
    auto stored = store_contract_notes(book, "ZERODHA", file(), "notes.pdf");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "trade refused");
    for (std::string_view table : {"contract_notes", "cn_charges", "trades", "broker_accounts"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count_rows(book, table), 0);
    }
    // The connection is usable again: the transaction was rolled back.
    EXPECT_FALSE(book.db.in_transaction());
    test::run_sql(book.db, "DROP TRIGGER refuse_wipro");
    // All three are added: a note left over from the failed call would be known by now and
    // skipped.
    auto retried = store_contract_notes(book, "ZERODHA", file(), "notes.pdf");
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->added, 3);
}

TEST_F(ContractNoteStore, ANoteWithoutTradesOrChargesIsStillStored) {
    auto stored = store_contract_notes(book, "ZERODHA",
                                       {note("5", make_date(2024, 6, 3), "AB1234")}, "n.pdf");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->added, 1);
    EXPECT_EQ(count_rows(book, "contract_notes"), 1);
    // An empty list is no error, but without a note there is no date to make a period from.
    auto empty = store_contract_notes(book, "ZERODHA", {}, "n.pdf");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->added, 0);
    EXPECT_FALSE(empty->period);
}

}  // namespace
}  // namespace qm
