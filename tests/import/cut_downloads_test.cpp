// Files whose download stopped inside their last row: every such cut either
// refuses the file, naming the row's line, and stores nothing, or stores
// exactly what the whole file stores; the whole file imported afterwards
// leaves the book as importing it alone does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "import/funds_ledger.h"
#include "import/import_entry.h"
#include "import/trade_book_csv.h"
#include "support/book_builder.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "text/csv_reader.h"

namespace qm {
namespace {

using test::dump_tables;
using test::TableDump;

std::string zerodha_2023_tradebook() {
    return "symbol,isin,trade_date,exchange,segment,series,trade_type,auction,quantity,price,"
           "trade_id,order_id,order_execution_time\n"
           "INFY,INE009A01021,2023-08-01,NSE,EQ,EQ,buy,false,10.000000,1450.50,51000001,"
           "1100000011111111,2023-08-01T09:20:11\n"
           "IRCTC,INE335Y01020,2023-08-03,NSE,EQ,EQ,sell,false,2.000000,655.15,51000002,"
           "1100000022222222,2023-08-03T10:05:00\n"
           "IRCTC,INE335Y01020,2023-08-03,NSE,EQ,EQ,buy,false,4.000000,2.00,51000003,"
           "1100000033333333,2023-08-03T09:15:42\n";
}

std::string fyers_report() {
    test::FyersReportFill second;
    second.symbol = "TCS";
    second.when = "16 Jan 2024, 02:45:09 PM";
    second.side = "Sell";
    second.qty = "1,000";
    second.price = "3,710.25";
    second.order_id = "1000000000000777";
    return test::fyers_tradebook_report({"Tradebook Report", "Client ID,XA1234"},
                                        {test::FyersReportFill{}, second});
}

std::string zerodha_ledger() {
    return test::zerodha_ledger_csv({
        {"Opening Balance", "", "", "", "", "", "50000.00"},
        {"Funds added using UPI", "2024-06-03", "NSE-EQ", "Bank Receipts", "0.00", "12000.00",
         "62000.00"},
        {"Payout of funds", "2024-06-20", "NSE-EQ", "Bank Payments", "34984.50", "0.00",
         "27015.50"},
    });
}

std::string fyers_ledger() {
    return test::fyers_ledger_report(
        test::fyers_ledger_heading(),
        {{"30 Apr 2024", "Funds Withdrawn", "Payout to bank", "2,000.00", "", "3,120.50"},
         {"18 Apr 2024", "Journal", "DP charges, April", "15.93", "", "5,120.50"},
         {"01 Apr 2024", "Opening Balance", "Opening balance", "", "", "5136.43"}},
        "\r\n");
}

// The first line of the input's last line (1-based), and where that line
// starts and where its text ends (before its line end).
struct LastRow {
    int64_t line = 0;
    size_t start = 0;
    size_t end = 0;
};

LastRow last_row(const std::string& bytes) {
    size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r')) --end;
    const size_t start = bytes.find_last_of('\n', end - 1) + 1;
    int64_t line = 1;
    for (size_t i = 0; i < start; ++i) line += bytes[i] == '\n';
    return {line, start, end};
}

// The tables an import writes: the raw rows and their broker accounts.
TableDump imported_tables(Book& book) {
    TableDump all = dump_tables(book);
    TableDump raw;
    for (const char* table :
         {"broker_accounts", "broker_ledger", "tradebook", "contract_notes", "trades"}) {
        raw[table] = all[table];
    }
    return raw;
}

struct Layout {
    const char* name;
    std::string path;
    std::string bytes;
};

TEST(CutDownloads, EveryCutInsideTheLastRowRefusesOrStoresTheWholeFile) {
    const Layout layouts[] = {
        {"Zerodha trade book", "tradebook-AB1234-EQ.csv", zerodha_2023_tradebook()},
        {"Fyers trade-book report", "tradebook.csv", fyers_report()},
        {"Zerodha ledger", "ledger-AB1234.csv", zerodha_ledger()},
        {"Fyers ledger", "FYERS_ledger.csv", fyers_ledger()},
    };
    test::TempDataFolder folder;
    int books = 0;
    auto new_book = [&books] {
        ++books;
        return test::make_book(test::book_request(fmt::format("Holder {}", books), false,
                                                  fmt::format("ABCDE{:04}F", books),
                                                  make_date(2023, 4, 1)));
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);

        Book alone = new_book();
        auto whole = import_broker_file(alone, layout.path, layout.bytes);
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_GE(whole->added, 2);
        const TableDump whole_alone = imported_tables(alone);

        Book book = new_book();
        const LastRow last = last_row(layout.bytes);
        const std::string refusal = csv_incomplete_row_error(last.line);
        int refused = 0;
        int accepted = 0;
        // Every byte of the last row, its line end included but the final
        // one (the whole file).
        for (size_t cut = last.start + 1; cut < layout.bytes.size(); ++cut) {
            SCOPED_TRACE(
                fmt::format("cut after \"{}\"", layout.bytes.substr(last.start, cut - last.start)));
            const TableDump before = imported_tables(book);
            auto outcome = import_broker_file(book, layout.path, layout.bytes.substr(0, cut));
            if (!outcome) {
                ++refused;
                EXPECT_EQ(outcome.error(), refusal);
                // A cut file may leave its broker account (made before the
                // rows' transaction), never a row.
                TableDump after = imported_tables(book);
                TableDump before_rows = before;
                after.erase("broker_accounts");
                before_rows.erase("broker_accounts");
                EXPECT_EQ(after, before_rows);
            } else {
                ++accepted;
                EXPECT_EQ(imported_tables(book), whole_alone);
            }
        }
        EXPECT_GT(refused, 0);
        // At least the last row without its line end stands whole.
        EXPECT_GT(accepted, 0);

        auto again = import_broker_file(book, layout.path, layout.bytes);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(imported_tables(book), whole_alone);
    }
}

// A trade-book row that stops short anywhere in the file is refused with its
// line.
TEST(CutDownloads, ShortTradeBookRowsAreRefused) {
    const std::string whole = test::zerodha_tradebook_csv({test::ZerodhaFill{}});
    const std::string short_row = "TCS,INE467B01029,2024-01-16,NSE,EQ,sell,5\n";
    auto rows = parse_zerodha_tradebook_csv(whole + short_row + whole.substr(whole.find('\n') + 1));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), csv_incomplete_row_error(3));
}

// Last lines without their line break that stop short, or whose last cell
// would still read, are refused with the row's line; a complete file
// without its final line break imports.
TEST(CutDownloads, ShortRowsAndCutLastCells) {
    const std::string header = std::string(test::ZERODHA_LEDGER_HEADER) + "\n";
    const std::string full_row = "Funds added,2024-06-03,NSE-EQ,Bank Receipts,0.00,100.00,100.00";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: the file imports
    };
    const Case cases[] = {
        {"cut after a date", header + full_row + "\nPayout,2024-06-2", csv_incomplete_row_error(3)},
        {"cut after the debit's point",
         header + full_row + "\nPayout,2024-06-04,NSE-EQ,Bank Payments,34984.",
         csv_incomplete_row_error(3)},
        {"a balance short of its decimals",
         header + full_row + "\n" + full_row.substr(0, full_row.size() - 1),
         csv_incomplete_row_error(3)},
        {"a balance cut to its first digit",
         header + full_row + "\n" + full_row.substr(0, full_row.size() - 5),
         csv_incomplete_row_error(3)},
        {"whole, without a final line break", header + full_row + "\n" + full_row, ""},
        {"a blank line and a spreadsheet's empty row pass", header + full_row + "\n\n,,,\n", ""},
        {"the line named is the row's own, blank lines counted",
         header + "\n\n" + full_row + "\r\nPayout,2024-06-04", csv_incomplete_row_error(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_zerodha_ledger_csv(c.bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(rows) << rows.error();
        } else {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace qm
