/*
 * Runs import_trade_book against a fresh test book and checks both the outcome it returns and what
 * the tables hold afterwards. An import reads the bytes into rows, settles which client account
 * they belong to, then stores the rows in one transaction and skips those already there. That
 * order shows in the failures: a read error leaves no account behind, while an insert error leaves
 * the account but no rows. Other tests cover where the client code comes from and how Fyers rows
 * take their names from contract notes, which must be in the book before the import.
 */
#include "import/trade_book_import.h"

#include <gtest/gtest.h>

#include <tuple>

#include "db/accounts.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using test::FyersFill;
using test::NoteTrade;
using test::ZerodhaFill;

// Notices are compared in full and begin with the number of rows they cover, so this text and the
// next fit a file with one such row.
const std::string OFF_MARKET_NOTICE_1 =
    "1 off-market row(s) (IPO allotment etc.): booked against the Bank account with no charges";
const std::string MF_NOTICE_1 =
    "1 mutual fund row(s): booked against the Bank account with stamp duty added to cost";

// The sample file name is a fixed part of the message; the broker is the one thing that varies.
std::string could_not_tell(std::string_view broker) {
    return std::string("could not tell which ") + std::string(broker) +
           " client this trade book belongs to; add the client code to the file name (e.g. "
           "tradebook-AB1234.csv) and import again";
}

// Gives each test its own folder and book. Members are built in the order they are declared and
// destroyed in reverse, so the folder is there before the book is made and until the book is gone.
class TradeBookImport : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    Book book_ = test::make_book();

    // Runs a query that yields one number. The result has two layers, an error or else an optional
    // row, and both an error and an absent row throw, which GoogleTest reports as a failure of the
    // test.
    int64_t count(std::string_view sql) {
        auto n = book_.db.query_one<int64_t>(sql);
        if (!n || !*n) throw std::runtime_error(n ? "no row" : n.error());
        return **n;
    }
    void add_account(std::string_view broker, std::string_view client) {
        ASSERT_TRUE(find_or_create_broker_account(book_, broker, client));
    }
};

TEST_F(TradeBookImport, ZerodhaFnoFileStoredUnderTheFileNameClientOnce) {
    // These forty fills and the two special ones below make the 42 rows that the counts expect.
    std::vector<ZerodhaFill> fills = test::zerodha_fo_fills(40);
    ZerodhaFill ipo;
    ipo.trade_id = "IPO";
    ipo.exchange = "UNKNOWN";
    // Earlier than the other fills, so it becomes the start of the period: off-market rows count
    // towards it too.
    ipo.trade_date = "2024-01-12";
    ZerodhaFill fund;
    fund.symbol = "PARAG PARIKH FLEXI CAP FUND - DIRECT PLAN";
    fund.isin = "INF879O01027";
    fund.segment = "MF";
    fund.exchange = "BSE";
    // Kept in thousandths of a unit: 12346.5 ties to the even 12346, the quantity the query below
    // expects.
    fund.quantity = "12.3465";
    fund.price = "70.1234";
    fund.trade_id = "MF1";
    fills.push_back(ipo);
    fills.push_back(fund);
    const std::string csv = test::zerodha_tradebook_csv(fills);

    // The client code is the piece after "tradebook"; the FO behind it plays no part. The folders
    // are dropped, and source_file keeps the bare file name.
    auto first = import_trade_book(book_, "/downloads/zerodha/tradebook-XY9876-FO.csv", csv);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Trade book");
    EXPECT_EQ(first->accounts, std::vector<std::string>{"ZERODHA XY9876"});
    EXPECT_EQ(first->added, 42);
    EXPECT_EQ(first->skipped, 0);
    ASSERT_TRUE(first->period);
    EXPECT_EQ(first->period->first, make_date(2024, 1, 12));
    EXPECT_EQ(first->period->second, make_date(2024, 1, 19));
    EXPECT_EQ(first->messages, (std::vector<std::string>{OFF_MARKET_NOTICE_1, MF_NOTICE_1}));

    EXPECT_EQ(count("SELECT COUNT(*) FROM tradebook t JOIN broker_accounts ba ON "
                    "ba.id=t.broker_account_id WHERE ba.broker='ZERODHA' AND "
                    "ba.client_code='XY9876'"),
              42);
    using Stored = std::tuple<std::string, std::string, std::string, std::string,
                              std::optional<std::string>, std::string, int64_t, std::string,
                              std::string, std::string, std::string, int64_t, std::string>;
    // The tuple is matched with the selected columns by position, so the two lists must change
    // together. Expiry is optional because the column can be NULL.
    auto option = book_.db.query_one<Stored>(
        "SELECT trade_date, segment, exchange, symbol, expiry, side, qty, price, trade_id, "
        "order_id, exec_time, off_market, source_file FROM tradebook WHERE trade_id='50000000'");
    ASSERT_TRUE(option && *option) << (option ? "no row" : option.error());
    EXPECT_EQ(**option, (Stored{"2024-01-15", "FNO", "NFO", "NIFTY24JAN21500CE", "2024-01-25", "B",
                                50, "112.35", "50000000", "1300000000000000", "2024-01-15T09:00:00",
                                0, "tradebook-XY9876-FO.csv"}));
    auto special = book_.db.query_all<std::tuple<std::string, int64_t, int64_t>>(
        "SELECT trade_id, qty, off_market FROM tradebook WHERE trade_id IN ('IPO','MF1') "
        "ORDER BY trade_id");
    ASSERT_TRUE(special) << special.error();
    EXPECT_EQ(*special, (std::vector<std::tuple<std::string, int64_t, int64_t>>{
                            {"IPO", 10, 1}, {"MF1", 12346, 0}}));

    // The same bytes again, now without folders in the name. All 42 rows are known and skipped,
    // yet the period and messages equal those of the first import: they describe the file, not the
    // rows added.
    auto again = import_trade_book(book_, "tradebook-XY9876-FO.csv", csv);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 42);
    EXPECT_EQ(again->period, first->period);
    EXPECT_EQ(again->messages, first->messages);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tradebook"), 42);
}

TEST_F(TradeBookImport, HeaderOnlyFileSettlesTheAccountAndStoresNothing) {
    // The file name alone settles the account here, and the account is made although there is no
    // row to store under it.
    auto outcome =
        import_trade_book(book_, "tradebook-AB1234.csv", test::zerodha_tradebook_header() + "\n");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"ZERODHA AB1234"});
    EXPECT_EQ(outcome->added, 0);
    EXPECT_EQ(outcome->skipped, 0);
    EXPECT_EQ(outcome->period, std::nullopt);
    EXPECT_TRUE(outcome->messages.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM broker_accounts WHERE client_code='AB1234'"), 1);
}

TEST_F(TradeBookImport, ClientCodeResolution) {
    struct Case {
        const char* name;
        const char* file_name;
        bool zerodha;                       // else a Fyers CSV
        std::vector<std::string> accounts;  // broker accounts made first (same broker)
        std::vector<NoteTrade> notes;       // contract notes in the book
        const char* code;                   // expected, or nullptr for the error
    };
    // Used by one case. Two accounts alone leave the client undecided, as the "two accounts" case
    // shows; this note tips it to CD5678.
    NoteTrade zerodha_note;
    zerodha_note.broker = "ZERODHA";
    zerodha_note.client_code = "CD5678";
    zerodha_note.segment = "CASH";
    zerodha_note.trade_no = "1001";
    zerodha_note.symbol = "INFY";
    // A code in the file name comes first, then contract notes, then the broker's sole account.
    // The piece after "tradebook" needs a letter: 2024 has none, and XA1234 behind it is not
    // tried, so the sole account AB1234 is used. A code after the broker's name counts for Fyers
    // but not for Zerodha. An account ending in -COM does not count as a second one.
    const Case cases[] = {
        {"piece after tradebook", "tradebook-AB1234-EQ-2024.csv", true, {}, {}, "AB1234"},
        {"upper-cased", "Tradebook_ab12cd.csv", false, {}, {}, "AB12CD"},
        {"piece without a letter", "tradebook-2024-XA1234.csv", true, {"AB1234"}, {}, "AB1234"},
        {"Fyers file-name code", "fyers_XA1234.csv", false, {}, {}, "XA1234"},
        {"Zerodha file-name code ignored", "zerodha_XA1234.csv", true, {"AB1234"}, {}, "AB1234"},
        {"contract notes", "trades.csv", true, {"AB1234", "CD5678"}, {zerodha_note}, "CD5678"},
        {"sole account ignores -COM", "trades.csv", true, {"AB1234", "AB1234-COM"}, {}, "AB1234"},
        {"two accounts", "trades.csv", true, {"AB1234", "CD5678"}, {}, nullptr},
        {"nothing", "trades.csv", true, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and book, since accounts or notes left by an earlier case
        // would change which client is found.
        test::TempDataFolder data;
        Book book = test::make_book();
        const char* broker = c.zerodha ? "ZERODHA" : "FYERS";
        for (const std::string& client : c.accounts) {
            ASSERT_TRUE(find_or_create_broker_account(book, broker, client));
        }
        for (const NoteTrade& note : c.notes) test::add_contract_note_trade(book, note);
        const std::string bytes = c.zerodha ? test::zerodha_tradebook_csv({ZerodhaFill{}})
                                            : test::fyers_tradebook_csv({FyersFill{}});
        auto outcome = import_trade_book(book, c.file_name, bytes);
        if (!c.code) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), could_not_tell(broker));
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->accounts, std::vector<std::string>{std::string(broker) + " " + c.code});
    }
}

TEST_F(TradeBookImport, ReportClientIdWinsOverTheFileName) {
    // The file name carries a usable code as well, so the expected account shows that the report's
    // own client id ranks higher.
    const std::string report =
        test::fyers_tradebook_report({"Tradebook Report", "Client ID,XB4321"}, {{}});
    auto outcome = import_trade_book(book_, "tradebook-XA1234.csv", report);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"FYERS XB4321"});
}

// A row whose order is found in a contract note takes over that note's symbol, ISIN, exchange and
// expiry. The others keep what the file gave them.
TEST_F(TradeBookImport, FyersRowsTakeContractNoteNames) {
    // Rows by order: a 16-character order whose first 15 characters are a
    // contract-note order, one whose exact order also has a trade, one whose
    // first 14 characters are not enough, and two rows of one symbol of
    // which only the second has a contract note.
    auto fo = [](std::string order, std::string symbol) {
        FyersFill f;
        f.segment = "NSE_FO";
        f.order_id = std::move(order);
        f.symbol = std::move(symbol);
        return f;
    };
    const std::vector<FyersFill> fills = {
        fo("1000000000000001A", "IO CE NIFTY 25Jan2024 21000"),
        fo("2000000000000002", "IO PE NIFTY 25Jan2024 21000"),
        fo("3000000000000003", "IF NIFTY 25Jan2024"),
        fo("4000000000000004", "SO CE INFY 25Jan2024 1500"),
        fo("4000000000000005", "SO CE INFY 25Jan2024 1500"),
        fo("3000000000000006", "IF NIFTY 25Jan2024"),
        [] {
            // A cash fill has no note for its order either, but it keeps its name without being
            // listed in the notice.
            FyersFill cash;
            cash.order_id = "9";
            return cash;
        }(),
    };
    auto note = [](std::string order, std::string symbol, std::string isin = "") {
        NoteTrade t;
        // The order is copied into the note number before it is moved from; the other way round
        // the number would be built from a moved-from string.
        t.cn_no = "CN-" + order;
        t.order_no = std::move(order);
        t.symbol = std::move(symbol);
        t.isin = std::move(isin);
        t.exchange = "NFO";
        t.expiry = "2024-01-25";
        return t;
    };
    test::add_contract_note_trade(book_, note("1000000000000001", "NIROD30IPV88178BE"));
    // This order is a 15-character prefix of the second row's order and is added first, yet the
    // exact match added next must win, so "PREFIX ONLY" never shows up.
    test::add_contract_note_trade(book_, note("200000000000000", "PREFIX ONLY"));
    test::add_contract_note_trade(book_, note("2000000000000002", "NINGT78BHG99562PF"));
    test::add_contract_note_trade(book_, note("30000000000000", "FOURTEEN"));
    // The note has the order of the fifth row alone. The fourth row has the same symbol in the
    // file and takes the same name and ISIN through it.
    test::add_contract_note_trade(book_,
                                  note("4000000000000005", "INFY24JAN1500CE", "INE009A01021"));
    // The order equals that of the third row, but the note is in the cash segment and so must not
    // name a derivative.
    NoteTrade cash_note = note("3000000000000003", "WRONG SEGMENT");
    cash_note.segment = "CASH";
    test::add_contract_note_trade(book_, cash_note);

    auto outcome = import_trade_book(book_, "fyers_XA1234.csv", test::fyers_tradebook_csv(fills));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 7);
    // Two rows keep the name FUTIDX NIFTY 25Jan2024, and the notice lists it once. They are stored
    // all the same, which is why seven rows were added.
    EXPECT_EQ(outcome->messages,
              std::vector<std::string>{
                  "no contract note shares an order with FUTIDX NIFTY 25Jan2024: kept as named "
                  "in the file, so holdings of these may not match; import a contract note that "
                  "traded them and re-import this file"});

    auto rows = book_.db.query_all<
        std::tuple<std::string, std::string, std::string, std::optional<std::string>>>(
        "SELECT symbol, isin, exchange, expiry FROM tradebook ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    using Row = std::tuple<std::string, std::string, std::string, std::optional<std::string>>;
    // Ordering by id gives the rows in file order. The unmatched futures keep NSE from their
    // NSE_FO segment and the expiry read from their symbol, while the matched rows have the note's
    // NFO.
    EXPECT_EQ(*rows, (std::vector<Row>{
                         {"NIROD30IPV88178BE", "", "NFO", "2024-01-25"},
                         {"NINGT78BHG99562PF", "", "NFO", "2024-01-25"},
                         {"FUTIDX NIFTY 25Jan2024", "", "NSE", "2024-01-25"},
                         {"INFY24JAN1500CE", "INE009A01021", "NFO", "2024-01-25"},
                         {"INFY24JAN1500CE", "INE009A01021", "NFO", "2024-01-25"},
                         {"FUTIDX NIFTY 25Jan2024", "", "NSE", "2024-01-25"},
                         {"INFY", "", "NSE", std::nullopt},
                     }));
}

TEST_F(TradeBookImport, FyersJsonGivesNoUnmatchedNotice) {
    test::FyersJsonFill fill;
    // The quotes are part of the value, because the fixture field holds the symbol as it is
    // written in JSON. The book has no contract note, and still no notice is expected.
    fill.symbol = "\"NSE:NIFTY24JANFUT\"";
    auto outcome =
        import_trade_book(book_, "fyers_XA1234.json", test::fyers_tradebook_json({fill}));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 1);
    EXPECT_TRUE(outcome->messages.empty());
}

TEST_F(TradeBookImport, FailureAtRowTenStoresNothingOfTheFile) {
    std::vector<ZerodhaFill> fills = test::zerodha_fo_fills(20);

    // A reader failure: nothing is written, not even the account.
    std::vector<ZerodhaFill> bad = fills;
    bad[9].price = "1O2.5";
    auto read = import_trade_book(book_, "tradebook-XY9876.csv", test::zerodha_tradebook_csv(bad));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "line 11: bad price");
    // The whole file is read before the account is settled, so a bad row leaves no trace in the
    // book.
    EXPECT_EQ(count("SELECT COUNT(*) FROM broker_accounts"), 0);

    // A failure of the tenth INSERT rolls back the nine before it.
    test::run_sql(book_.db,
                  "CREATE TRIGGER tb_fail BEFORE INSERT ON tradebook WHEN NEW.trade_id='50000009' "
                  "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    const std::string csv = test::zerodha_tradebook_csv(fills);
    auto stored = import_trade_book(book_, "tradebook-XY9876.csv", csv);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "forced failure");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tradebook"), 0);
    // The account made before the rows' transaction stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM broker_accounts WHERE client_code='XY9876'"), 1);

    // The trigger has to go first, or the same row would stop the retry. All 20 rows then count as
    // added, so nothing of the failed import was left to be skipped as a duplicate.
    test::run_sql(book_.db, "DROP TRIGGER tb_fail");
    auto retried = import_trade_book(book_, "tradebook-XY9876.csv", csv);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->added, 20);
}

TEST_F(TradeBookImport, ReachedFromTheImportEntry) {
    // Goes in through the general entry, which must recognise the layout from the same name and
    // bytes and give the same kind of outcome as a direct call.
    auto outcome = import_broker_file(book_, "tradebook-XY9876-FO.csv",
                                      test::zerodha_tradebook_csv(test::zerodha_fo_fills(3)));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, "Trade book");
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"ZERODHA XY9876"});
    EXPECT_EQ(outcome->added, 3);
}

TEST_F(TradeBookImport, LayoutsNotReadHere) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The second text is recognised as a Dhan report and fails for its missing from_date, so its
    // error differs from that of a text with no known layout.
    const Case cases[] = {
        {"plain text", "hello", "not a Zerodha, Fyers, Dhan or Angel One trade book"},
        {"Dhan report without its period", R"({"dhan_report":"tradebook","client_id":"1100"})",
         "Dhan report: no from_date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name gives a client code, so these failures come from the contents and not from
        // an unknown client.
        auto outcome = import_trade_book(book_, "tradebook-AB1234.csv", c.bytes);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
    }
}

}  // namespace
}  // namespace qm
