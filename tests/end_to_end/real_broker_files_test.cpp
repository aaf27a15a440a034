// Broker files as users have them: saved by the broker's own spreadsheet
// (heading lines padded with commas, empty trailing rows, "-" for nil, ids
// and prices as the spreadsheet rewrote them), re-saved as "CSV UTF-8", with
// client codes in file names written in lower case, and BSE orders of
// today's numbering. Every file goes through import_broker_file into a new
// book, and every file that imports is imported a second time, adding
// nothing and changing nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using test::FyersLedgerLine;
using test::FyersReportFill;
using test::ZerodhaFill;
using test::ZerodhaLedgerLine;
using Rows = std::vector<std::string>;

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Every heading line of a Fyers report is padded to the table's width.
constexpr std::string_view PAD = ",,,,,,,,";

struct BrokerFile {
    std::string path;
    std::string bytes;
};

// A Fyers tradebook report under heading lines padded with commas.
std::string padded_report(std::string_view client_line,
                          const std::vector<FyersReportFill>& fills = {{}}) {
    return test::fyers_tradebook_report(
        {fmt::format("Tradebook Report{}", PAD), fmt::format("{}{}", client_line, PAD),
         fmt::format("Client Name,Test Holder{}", PAD), fmt::format("{}", PAD)},
        fills);
}

// A Fyers funds ledger under heading lines padded with commas, ended by the
// row of empty cells the spreadsheet leaves below the table.
std::string padded_ledger(std::string_view client_line) {
    std::string bytes = test::fyers_ledger_report(
        {fmt::format("Ledger Report{}", PAD), fmt::format("{}{}", client_line, PAD),
         fmt::format("Client Name,Test Holder{}", PAD)},
        test::fyers_ledger_sample_lines());
    return bytes + ",,,,,\n";
}

FyersReportFill report_fill(std::string symbol, std::string segment, std::string order_id) {
    FyersReportFill fill;
    fill.symbol = std::move(symbol);
    fill.segment = std::move(segment);
    fill.order_id = std::move(order_id);
    return fill;
}

ZerodhaFill priced(std::string price, std::string trade_id) {
    ZerodhaFill fill;
    fill.price = std::move(price);
    fill.trade_id = std::move(trade_id);
    return fill;
}

const std::vector<ZerodhaLedgerLine> ZERODHA_LEDGER = {
    {"Opening Balance", "", "", "", "", "", "0.00"},
    {"Funds added using UPI", "2024-05-02", "NSE-EQ", "Bank Receipts", "-", "5000.00", "5000.00"},
    {"DP charges", "2024-05-09", "NSE-EQ", "Journal Entry", "15.93", "-", "4984.07"},
    {"Closing Balance", "", "", "", "", "", "4984.07"},
};

const char* const FYERS_NO_CLIENT =
    "could not find the Fyers client code in this ledger; add it to the file name (e.g. "
    "FYERS_ledger_XA1234.csv) and import again";
const char* const FYERS_TRADE_BOOK_NO_CLIENT =
    "could not tell which FYERS client this trade book belongs to; add the client code to the "
    "file name (e.g. tradebook-AB1234.csv) and import again";

struct Case {
    const char* name;
    std::vector<BrokerFile> files;
    // The text the last file fails with; nullptr when every file imports.
    const char* error;
    // What the book holds afterwards.
    const char* query;
    Rows expected;
};

std::vector<Case> cases() {
    const std::string zerodha_trades = test::zerodha_tradebook_csv({ZerodhaFill{}});
    // Header on line 1, a fill on line 2, a blank line 3, a bad price on 4.
    std::string after_blank = test::zerodha_tradebook_csv({ZerodhaFill{}}) + "\n";
    after_blank += test::zerodha_tradebook_csv({priced("12.5.0", "1002")})
                       .substr(test::zerodha_tradebook_header().size() + 1);

    return {
        {"padded Fyers headings name one client",
         {{"fyers_tradebook_report.csv", padded_report("Client ID,XA12345")},
          {"fyers_ledger.csv", padded_ledger("Client ID,XA12345")}},
         nullptr,
         "SELECT broker, client_code FROM broker_accounts",
         {"FYERS | XA12345"}},
        {"blanked Fyers client lines fall back to the file name",
         {{"tradebook-XA12345.csv", padded_report("Client ID,")},
          {"FYERS_ledger_XA12345.csv", padded_ledger("Client ID,")}},
         nullptr,
         "SELECT broker, client_code FROM broker_accounts",
         {"FYERS | XA12345"}},
        {"blanked Fyers ledger named without a client",
         {{"ledger.csv", padded_ledger("Client ID,")}},
         FYERS_NO_CLIENT,
         "SELECT COUNT(*) FROM broker_accounts",
         {"0"}},
        {"blanked Fyers report named without a client",
         {{"report.csv", padded_report("Client ID,")}},
         FYERS_TRADE_BOOK_NO_CLIENT,
         "SELECT COUNT(*) FROM broker_accounts",
         {"0"}},
        {"a lower-case code in two file names is one account",
         {{"tradebook-ab1234-EQ.csv", zerodha_trades},
          {"ledger-ab1234.csv", test::zerodha_ledger_csv(ZERODHA_LEDGER)}},
         nullptr,
         "SELECT broker, client_code, (SELECT name FROM accounts a WHERE a.id=account_id) "
         "FROM broker_accounts",
         {"ZERODHA | AB1234 | Zerodha - AB1234"}},
        {"exchanges of Fyers report rows",
         {{"report.csv",
           padded_report("Client ID,XA12345",
                         {report_fill("TCS", "Equity", "1787112171370617491"),
                          report_fill("SBIN", "Equity", "1600000000000000001"),
                          report_fill("INFY", "Equity", "1300000005765808"),
                          report_fill("SENSEX25JAN80000CE", "F&O", "25011500012345"),
                          report_fill("NIFTY25JAN23000CE", "F&O", "25011500012346")})}},
         nullptr,
         "SELECT symbol, order_id, exchange FROM tradebook ORDER BY id",
         {"TCS | 1787112171370617491 | BSE", "SBIN | 1600000000000000001 | BSE",
          "INFY | 1300000005765808 | NSE", "SENSEX25JAN80000CE | 25011500012345 | BSE",
          "NIFTY25JAN23000CE | 25011500012346 | NSE"}},
        {"an order id in exponent form refuses the report",
         {{"report.csv",
           padded_report("Client ID,XA12345", {report_fill("INFY", "Equity", "1300000005765808"),
                                               report_fill("SBIN", "Equity", "1.1E+15")})}},
         // Four heading lines, the header on line 5, the fills on 6 and 7.
         "line 7: the order id 1.1E+15 was rewritten by a spreadsheet; import the file as the "
         "broker sent it",
         "SELECT COUNT(*) FROM tradebook",
         {"0"}},
        {"single-precision prices of a Zerodha trade book",
         {{"tradebook-AB1234.csv",
           test::zerodha_tradebook_csv({priced("274.200012", "1"), priced("3427.350098", "2"),
                                        priced("12345.650391", "3"), priced("130000.046875", "4"),
                                        priced("69.010002", "5"), priced("82.2525", "6")})}},
         nullptr,
         "SELECT price FROM tradebook ORDER BY id",
         {"274.2", "3427.35", "12345.65", "130000.05", "69.01", "82.2525"}},
        {"a Zerodha trade book saved as CSV UTF-8",
         {{"tradebook-AB1234.csv", std::string(BOM) + zerodha_trades}},
         nullptr,
         "SELECT symbol, price FROM tradebook",
         {"INFY | 1500.5"}},
        {"a trailing row of empty cells and '-' amounts in a Zerodha ledger",
         {{"ledger-AB1234.csv", test::zerodha_ledger_csv(ZERODHA_LEDGER) + ",,,,,,\n"}},
         nullptr,
         "SELECT date, particulars, debit, credit, balance FROM broker_ledger ORDER BY id",
         {"2024-05-02 | Opening Balance | 0 | 0 | 0",
          "2024-05-02 | Funds added using UPI | 0 | 500000 | 500000",
          "2024-05-09 | DP charges | 1593 | 0 | 498407",
          "2024-05-09 | Closing Balance | 0 | 0 | 498407"}},
        {"a trailing row of empty cells in a Fyers ledger",
         {{"fyers_ledger.csv", padded_ledger("Client ID,XA12345")}},
         nullptr,
         "SELECT COUNT(*), COUNT(date), SUM(debit=0 AND credit=0) FROM broker_ledger",
         {"7 | 7 | 0"}},
        {"an error after a blank line names the file's line",
         {{"tradebook-AB1234.csv", after_blank}},
         "line 4: bad price",
         "SELECT COUNT(*) FROM tradebook",
         {"0"}},
    };
}

// Imports the case's files in order, each twice; a failed assertion ends
// this case only.
void import_twice(const Case& c) {
    test::TempDataFolder data;
    Book book = test::make_book();
    for (size_t i = 0; i < c.files.size(); ++i) {
        const BrokerFile& file = c.files[i];
        SCOPED_TRACE(file.path);
        const bool fails = c.error && i + 1 == c.files.size();
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const test::TableDump before = test::dump_tables(book);
            auto outcome = import_broker_file(book, file.path, file.bytes);
            if (fails) {
                ASSERT_FALSE(outcome);
                EXPECT_EQ(outcome.error(), c.error);
                EXPECT_EQ(test::dump_tables(book), before);
                continue;
            }
            ASSERT_TRUE(outcome) << outcome.error();
            if (round == 1) {
                EXPECT_GT(outcome->added, 0);
                EXPECT_EQ(outcome->skipped, 0);
            } else {
                EXPECT_EQ(outcome->added, 0);
                EXPECT_GT(outcome->skipped, 0);
                EXPECT_EQ(test::dump_tables(book), before);
            }
        }
    }
    EXPECT_EQ(test::query_rows(book.db, c.query), c.expected);
}

TEST(RealBrokerFiles, ImportAsTheBrokerOrTheSpreadsheetWroteThem) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        import_twice(c);
    }
}

}  // namespace
}  // namespace qm
