/*
 * Checks how import_broker_file decides which reader gets a file. Most cases hand it small made-up
 * files and compare the resulting kind or error text; an error that belongs to one reader proves
 * the file got that far, so many samples are too incomplete to import. Two further tests cover the
 * helpers around an import: adding the financial years a period touches, and finding a Fyers
 * client code.
 */
#include "import/import_entry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "db/book.h"
#include "db/book_settings.h"
#include "import/contract_note_pdf.h"
#include "import/funds_ledger.h"
#include "import/trade_book_import.h"
#include "support/book_builder.h"
#include "support/ledger_fixtures.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/xlsx_builder.h"

namespace qm {
namespace {

using test::count_rows;

std::string padded_json(std::string_view marker, size_t marker_end) {
    std::string out = "\n\n\n{";
    // Pads with spaces so that the marker's last byte is byte number marker_end. For a 22-byte
    // marker and 200, the 4 bytes already written leave 174 spaces. marker_end must be at least
    // the marker's size plus 4, or the unsigned subtraction wraps round.
    out.append(marker_end - out.size() - marker.size(), ' ');
    out += marker;
    out += ",\"rows\":[]}";
    return out;
}

// A workbook of empty sheets of these names.
std::string workbook(const std::vector<std::string>& names) {
    std::vector<test::XlsxSheetSpec> sheets;
    // The single cell "x" is the same in every sheet, so the sheet names are all that can tell
    // these workbooks apart.
    for (const std::string& name : names) sheets.push_back({name, {test::xlsx_text_row({"x"})}});
    return test::build_xlsx(sheets);
}

// Which way the entry sends a file: the kind it imported it as, or the
// error it gave.
TEST(ImportRecognition, DispatchFollowsTheFixedOrder) {
    test::TempDataFolder folder;
    Book book = test::make_book();

    const std::string ledger_line =
        "Funds added,2024-04-01,NSE-EQ,Receipt,0,500.00,500.00,T1,O1,2024-04-01\n";
    const std::string mixed_case_header =
        "PARTICULARS,Posting_Date,cost_center,VOUCHER_TYPE,debit,Credit,net_balance,trade_type,"
        "order_id,"
        "trade_date\n";
    // Ten columns that satisfy both formats: the seven of a ledger, then trade_type, order_id and
    // trade_date as in a trade book.
    const std::string ledger_and_tradebook_words = mixed_case_header + ledger_line;
    const std::string bad_date_ledger =
        std::string(test::ZERODHA_LEDGER_HEADER) + "\nFunds added,01/04/2024,,,0,1,1\n";
    const std::string dhan_marker = R"("dhan_report":"ledger")";
    // Puts a complete Zerodha header and row beneath the Fyers title lines, so the case fails if
    // the Zerodha check gets hold of the file first.
    const std::string fyers_ledger = "Ledger Report\nClient ID,XA1234\n" +
                                     std::string(test::ZERODHA_LEDGER_HEADER) + "\n" +
                                     "x,2024-04-01,,,0,1,1\n";

    struct Case {
        const char* name;
        std::string path;
        std::string bytes;
        std::string outcome;  // "kind:<kind>" or the error text
    };
    // Content decides, not the name: the PDF is called ledger-AB1234.csv and still goes to the
    // contract-note reader. The Dhan marker is recognised when it ends at byte 200 but not at 201.
    // Sheet names match in any letter case, yet the trailing space in "Broking Ledger " is enough
    // to miss. The broken zip passes its length of 6 because the literal contains a zero byte,
    // where a plain conversion would stop.
    const Case cases[] = {
        {"empty file", "a.csv", "", std::string(NOT_A_BROKER_FILE_ERROR)},
        {"three bytes of a PDF", "a.pdf", "%PD", std::string(NOT_A_BROKER_FILE_ERROR)},
        {"unrelated text", "notes.txt", "Dear client,\nyour statement follows.\n",
         std::string(NOT_A_BROKER_FILE_ERROR)},
        {"a PDF goes to the contract-note reader", "ledger-AB1234.csv",
         test::PdfWriter().text(40, 800, 9, "Other Broking Ltd").build(),
         std::string(UNKNOWN_BROKER_NOTE_ERROR)},
        {"ledger columns in any case beat trade-book words", "ledger-AB1234.csv",
         ledger_and_tradebook_words, "kind:Funds ledger"},
        {"a ledger that does not read and looks like nothing else", "ledger-AB1234.csv",
         bad_date_ledger, "line 2: bad date 01/04/2024"},
        {"a Fyers ledger report is never a Zerodha ledger", "ledger-AB1234.csv", fyers_ledger,
         "not a Fyers ledger report (header row 'Date,Transaction type,...' not found)"},
        {"Dhan ledger within 200 bytes", "d.json", padded_json(dhan_marker, 200),
         "Dhan report: no client ID"},
        {"Dhan ledger beyond 200 bytes", "d.json", padded_json(dhan_marker, 201),
         std::string(NOT_A_BROKER_FILE_ERROR)},
        {"a broken zip", "a.xlsx", std::string("PK\x03\x04\x14\x00", 6) + "xl/workbook.xml",
         std::string(NOT_A_BROKER_FILE_ERROR)},
        {"a ledger workbook, sheet name in any case", "a.xlsx", workbook({"BROKING ledger"}),
         "Angel One report: no client code"},
        {"a workbook with both sheets is a ledger", "a.xlsx",
         workbook({"TradesAndCharges", "Broking Ledger"}), "Angel One report: no client code"},
        {"a trade-book workbook", "a.xlsx", workbook({"Summary", "tradesandcharges"}),
         "Angel One report: no client code"},
        {"a workbook of other sheets", "a.xlsx", workbook({"Sheet1", "Broking Ledger "}),
         std::string(NOT_A_BROKER_FILE_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = import_broker_file(book, c.path, c.bytes);
        EXPECT_EQ(outcome ? "kind:" + outcome->kind : outcome.error(), c.outcome);
    }
    // Only the one ledger was stored.
    EXPECT_EQ(count_rows(book, "broker_ledger"), 1);
}

TEST(ImportRecognition, LedgerWithBadDateThatLooksLikeTradeBookGoesToTradeBooks) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    // 31 April does not exist, so the ledger reader refuses the row, while the last three columns
    // make the file look like a trade book.
    const std::string bytes =
        "particulars,posting_date,cost_center,voucher_type,debit,credit,net_balance,trade_type,"
        "order_id,trade_date\nx,31/04/2024,,,0,1,1,buy,1,2024-04-01\n";
    // Whatever the trade-book import makes of it, the entry hands it there.
    auto outcome = import_broker_file(book, "ledger-AB1234.csv", bytes);
    auto direct = import_trade_book(book, "ledger-AB1234.csv", bytes);
    // Compares success and error text but not the counts, since both calls use the same book and
    // the second may meet rows stored by the first.
    ASSERT_EQ(outcome.has_value(), direct.has_value());
    if (!outcome) {
        EXPECT_EQ(outcome.error(), direct.error());
    }
    EXPECT_EQ(count_rows(book, "broker_ledger"), 0);
}

TEST(ImportRecognition, FinancialYearsOfAPeriod) {
    test::TempDataFolder folder;
    // The books begin on 1 April 2024, so of the two years the period below touches, the later one
    // is already covered.
    Book book =
        test::make_book(test::book_request("Holder", false, "ABCDE1234F", make_date(2024, 4, 1)));
    auto none = add_financial_years_for_period(book, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The list is empty at first although the books have a starting year. After the import period
    // is added it holds both years, while the call itself reports just the one that is new.
    EXPECT_TRUE(read_financial_years(book).empty());

    const DatePeriod period{make_date(2024, 3, 15), make_date(2024, 4, 10)};
    auto added = add_financial_years_for_period(book, period);
    ASSERT_TRUE(added) << added.error();
    // 2024-04-01 was already held (the books begin then).
    EXPECT_EQ(*added, std::vector<Date>{make_date(2023, 4, 1)});
    EXPECT_EQ(read_financial_years(book),
              (std::vector<Date>{make_date(2023, 4, 1), make_date(2024, 4, 1)}));
    auto again = add_financial_years_for_period(book, period);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(ImportRecognition, FyersLedgerClientCode) {
    // A code found in the ledger wins over the one in the file name. Without it the name is used,
    // with any folder before it ignored; if neither gives a code, the result is an error that
    // tells the user how to name the file.
    EXPECT_EQ(fyers_ledger_client_code("XB9999", "FYERS_ledger_XA1234.csv").value(), "XB9999");
    EXPECT_EQ(fyers_ledger_client_code(std::nullopt, "dl/FYERS_ledger_XA1234.csv").value(),
              "XA1234");
    auto none = fyers_ledger_client_code(std::nullopt, "ledger.csv");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              "could not find the Fyers client code in this ledger; add it to the file name (e.g. "
              "FYERS_ledger_XA1234.csv) and import again");
}

}  // namespace
}  // namespace qm
