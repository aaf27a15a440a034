/*
 * Checks the reading of a Fyers ledger report from its small parts up to a stored ledger. Finding
 * the client ID and classifying a line are tested alone, then the whole CSV parse with its line
 * order, amounts and error messages, and last the import into a book. The report lists the newest
 * line first, while parsed and stored rows run from the oldest, numbered from 1. Expected amounts
 * are whole paise, and an error that concerns one line names its place in the file, not among the
 * ledger rows.
 */
#include "brokers/fyers/fyers_ledger.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::fyers_ledger_heading;
using test::fyers_ledger_report;
using test::FyersLedgerLine;

TEST(FyersLedger, ClientIdLine) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // The first line that begins with the exact label decides, even when its value is empty, so an
    // AB1234 further down is not used. Blanks, quotes and padding commas around the value are
    // dropped, and \"xy12345\" comes out in capitals.
    const Case cases[] = {
        {"plain", "Ledger Report\nClient ID,XY12345\n", "XY12345"},
        {"quoted", "Ledger Report\nClient ID,\"XY12345\"\n", "XY12345"},
        {"blanks and CR around", "Ledger Report\r\nClient ID,  XY12345 \r\n", "XY12345"},
        {"padded with commas", "Client ID,XY12345,,\n", "XY12345"},
        {"blank padded line", "Client ID,,,,\nClient ID,AB1234\n", std::nullopt},
        {"quoted and padded", "Client ID, \"xy12345\" ,,\n", "XY12345"},
        {"empty ends the search", "Client ID,\nClient ID,AB1234\n", std::nullopt},
        {"quotes only", "Client ID,\"\"\n", std::nullopt},
        {"label in another case", "client id,XY12345\n", std::nullopt},
        {"label not at the line start", " Client ID,XY12345\n", std::nullopt},
        {"no client line", "Ledger Report\nDate,Transaction type\n", std::nullopt},
        {"last line without newline", "Ledger Report\nClient ID,XY12345", "XY12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_fyers_ledger_client_id(c.text), c.expected);
    }
}

TEST(FyersLedger, VoucherTypeAndCostCentre) {
    struct Case {
        const char* type;
        const char* narration;
        const char* vtype;
        const char* cost_center;
    };
    // The type is tried before the narration, trimmed and without regard to case: an opening
    // balance or a movement of funds keeps its class even if the narration speaks of margin or
    // F&O. For a journal line the narration decides. Margin blocked or released goes to F&O even
    // when F&O is not mentioned, while margin money interest is an ordinary journal entry under
    // FYERS-EQ.
    const Case cases[] = {
        {" Opening Balance ", "Margin blocked", "Opening", ""},
        {"FUNDS WITHDRAWN", "Executed trades F&O", "Bank Payments", "FYERS-EQ"},
        {"Funds Added", "Margin blocked for F&O", "Bank Receipts", "FYERS-EQ"},
        {"Journal", "Margin-blocked for F&O obligation", "Delivery Voucher", "FYERS-F&O"},
        {"Journal", "Margin released", "Delivery Voucher", "FYERS-F&O"},
        {"Journal", "Executed trades Equity for 01-04-2024", "Book Voucher", "FYERS-EQ"},
        {"Journal", "Executed trades F&O", "Book Voucher", "FYERS-F&O"},
        {"Journal", "F&O DP charges", "Journal Entry", "FYERS-F&O"},
        {"Journal", "Margin money interest", "Journal Entry", "FYERS-EQ"},
        {"", "", "Journal Entry", "FYERS-EQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.narration);
        const FyersLedgerClass got = classify_fyers_ledger_line(c.type, c.narration);
        EXPECT_EQ(got.vtype, c.vtype);
        EXPECT_EQ(got.cost_center, c.cost_center);
    }
}

TEST(FyersLedger, NewestFirstLinesComeOutOldestFirst) {
    // The three lines go in newest first and mix the accepted spellings: a date with blanks, one
    // digit and a small month, amounts with thousands commas, and a balance in brackets, which
    // means minus, so (250.25) is -25025. The 0.125 is 12.5 paise and becomes 13.
    const std::string text = fyers_ledger_report(
        fyers_ledger_heading(),
        {
            {"03 Apr 2024", "Journal", "  Executed trades F&O  ", "1,234.50", "-", "-100.00"},
            {"02 Apr 2024", "Funds Added", "UPI", "", "5,000", "(250.25)"},
            {" 1 apr 2024 ", "Opening Balance", "Opening Balance", "", "0.125", "0.125"},
        },
        "\r\n");
    auto rows = parse_fyers_ledger_csv(text);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    const BrokerLedgerRow& opening = (*rows)[0];
    EXPECT_EQ(opening.date, make_date(2024, 4, 1));
    EXPECT_EQ(opening.line_no, 1);
    EXPECT_TRUE(opening.is_opening);
    EXPECT_EQ(opening.vtype, "Opening");
    EXPECT_EQ(opening.cost_center, "");
    EXPECT_EQ(opening.credit, 13);  // halves away from zero
    const BrokerLedgerRow& added = (*rows)[1];
    EXPECT_EQ(added.date, make_date(2024, 4, 2));
    EXPECT_EQ(added.line_no, 2);
    EXPECT_EQ(added.credit, 500000);
    EXPECT_EQ(added.debit, 0);  // left empty
    EXPECT_EQ(added.balance, -25025);
    EXPECT_EQ(added.vtype, "Bank Receipts");
    const BrokerLedgerRow& trades = (*rows)[2];
    EXPECT_EQ(trades.date, make_date(2024, 4, 3));
    EXPECT_EQ(trades.line_no, 3);
    EXPECT_EQ(trades.particulars, "Executed trades F&O");
    EXPECT_EQ(trades.debit, 123450);
    EXPECT_EQ(trades.credit, 0);  // written as -
    EXPECT_EQ(trades.balance, -10000);
    EXPECT_EQ(trades.cost_center, "FYERS-F&O");
    // The loop variable has to be a reference: the opening row is recognised by its address, and a
    // copy would not match it.
    for (const BrokerLedgerRow& row : *rows) {
        EXPECT_FALSE(row.is_closing);
        EXPECT_EQ(row.is_opening, &row == &opening);
    }
}

TEST(FyersLedger, MalformedReportsNameTheLine) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string header = test::fyers_ledger_header_row();
    const std::string good = "02 Apr 2024,Funds Added,UPI,,100,100";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"header on the fourth line after a byte-order mark",
         bom + "Ledger Report\nClient ID,XY12345\n\n" + header + "\n31 Apr 2024,Journal,x,1,,1\n",
         "line 5: bad date '31 Apr 2024'"},
        {"a short record keeps the next one's line",
         header + "\n" + good + "\n02 Apr 2024,Journal,only five,1,\n2024-04-03,Journal,x,1,,1\n",
         "line 4: bad date '2024-04-03'"},
        {"blank date", header + "\n  ,Journal,x,1,,1\n", "line 2: bad date ''"},
        {"unclosed quote", "Ledger Report\n" + header + "\n" + good + "\n03 Apr 2024,J,\"x,1,,1\n",
         "line 4: the row is incomplete (the file may have been cut off); nothing was imported"},
        {"blank before the first comma", "Date ,Transaction type,Narration\n" + good + "\n",
         std::string(FYERS_LEDGER_HEADER_ERROR)},
        {"Type capitalised", "Date,Transaction Type,Narration\n" + good + "\n",
         std::string(FYERS_LEDGER_HEADER_ERROR)},
        {"no table at all", "Ledger Report\nClient ID,XY12345\n",
         std::string(FYERS_LEDGER_HEADER_ERROR)},
        {"header only", "Ledger Report\n" + header + "\n", "no ledger lines found"},
        {"short records only", header + "\n02 Apr 2024,Journal,x\n\n", "no ledger lines found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_fyers_ledger_csv(c.text);
        // Fatal, because the error may be read only from a failed result.
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), c.error);
    }
}

TEST(FyersLedger, ImportedOnceOldestFirstUnderTheReportsClient) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    // The heading gives XY12345 while the file name below contains AB9999; the client from the
    // report has to win.
    const std::string text = fyers_ledger_report(fyers_ledger_heading("Client ID,\"XY12345\""),
                                                 test::fyers_ledger_sample_lines(), "\r\n");
    auto first = import_broker_file(book, "/downloads/fyers/ledger_AB9999.csv", text);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Funds ledger");
    EXPECT_EQ(first->accounts, std::vector<std::string>{"FYERS XY12345"});
    EXPECT_EQ(first->added, 7);
    EXPECT_EQ(first->skipped, 0);
    // The period runs from the oldest to the newest ledger line, the dates of rows 1 and 7 below.
    const DatePeriod period{make_date(2024, 4, 1), make_date(2024, 4, 30)};
    EXPECT_EQ(first->period, period);

    using Row = std::tuple<int64_t, std::string, std::string, std::string, std::string, int64_t,
                           int64_t, int64_t, int64_t, std::string>;
    auto rows = book.db.query_all<Row>(
        "SELECT line_no, date, particulars, vtype, cost_center, debit, credit, balance, "
        "is_opening, source_file FROM broker_ledger ORDER BY line_no");
    ASSERT_TRUE(rows) << rows.error();
    // Each balance is the one before it plus credit minus debit: 51593 + 500000 = 551593, then +
    // 150050 = 701643, then - 1593 = 700050. The source file is stored without its folder.
    const std::vector<Row> expected = {
        {1, "2024-04-01", "Opening Balance", "Opening", "", 0, 51593, 51593, 1,
         "ledger_AB9999.csv"},
        {2, "2024-04-02", "Funds added via UPI", "Bank Receipts", "FYERS-EQ", 0, 500000, 551593, 0,
         "ledger_AB9999.csv"},
        {3, "2024-04-05", "Executed trades Equity for 05-04-2024", "Book Voucher", "FYERS-EQ", 0,
         150050, 701643, 0, "ledger_AB9999.csv"},
        {4, "2024-04-18", "DP charges, April", "Journal Entry", "FYERS-EQ", 1593, 0, 700050, 0,
         "ledger_AB9999.csv"},
        {5, "2024-04-25", "Margin-blocked for F&O obligation", "Delivery Voucher", "FYERS-F&O",
         150000, 0, 550050, 0, "ledger_AB9999.csv"},
        {6, "2024-04-26", "Settlement of Executed trades F&O for 26-04-2024", "Book Voucher",
         "FYERS-F&O", 38000, 0, 512050, 0, "ledger_AB9999.csv"},
        {7, "2024-04-30", "Payout to bank", "Bank Payments", "FYERS-EQ", 200000, 0, 312050, 0,
         "ledger_AB9999.csv"},
    };
    EXPECT_EQ(*rows, expected);

    // Importing the same text again has to recognise all seven lines, so the row counts stay put
    // and no second account appears.
    auto again = import_broker_file(book, "/downloads/fyers/ledger_AB9999.csv", text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 7);
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 7);
    EXPECT_EQ(test::count_rows(book, "broker_accounts"), 1);
}

TEST(FyersLedger, ImportTakesTheClientFromTheFileNameOrFails) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    // A default line is a valid ledger line, as the import below shows by accepting it.
    const std::vector<FyersLedgerLine> lines = {FyersLedgerLine{}};
    const std::string without_client = fyers_ledger_report({"Ledger Report", "Client ID,"}, lines);
    auto named = import_broker_file(book, "FYERS_ledger_XA1234.csv", without_client);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->accounts, std::vector<std::string>{"FYERS XA1234"});

    // Neither the report nor this file name gives a client code, so the import has to fail and
    // tell the user how to supply one.
    auto unnamed = import_broker_file(book, "ledger.csv", without_client);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error(),
              "could not find the Fyers client code in this ledger; add it to the file name (e.g. "
              "FYERS_ledger_XA1234.csv) and import again");

    // A bad line stores nothing, not even the lines before it.
    const std::string bad =
        fyers_ledger_report(fyers_ledger_heading("Client ID,ZZ0001"),
                            {FyersLedgerLine{}, {"32 Apr 2024", "Journal", "x", "1", "", "1"}});
    // The bad date is in the second ledger line, after one that reads well.
    auto failed = import_broker_file(book, "ledger.csv", bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "line 7: bad date '32 Apr 2024'");
    // The one row left is from the first import of this test; neither failed import added to it.
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 1);
}

}  // namespace
}  // namespace qm
