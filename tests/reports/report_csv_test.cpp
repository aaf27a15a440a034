/*
 * Pins down how a report table becomes CSV, from the proposed file name through the single cell to
 * the whole text, the last built from a small table with one row of each kind.
 */
#include "reports/report_csv.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Each slash or ampersand becomes one hyphen and the spaces around it stay, so "F&O P&L" gives
// "F-O P-L".
TEST(CsvExport, ProposesTheTitleWithSlashesAndAmpersandsReplaced) {
    EXPECT_EQ(csv_file_name_for_title("Profit & Loss"), "Profit - Loss.csv");
    EXPECT_EQ(csv_file_name_for_title("Intraday & F&O P&L"), "Intraday - F-O P-L.csv");
    EXPECT_EQ(csv_file_name_for_title("Buy/Sell"), "Buy-Sell.csv");
}

// Commas go from text cells too, which is why the one between the HYPERLINK arguments disappears.
// A text cell starting with =, +, @ or - gets a leading apostrophe so that a spreadsheet shows it
// as text, except where the whole cell is a number: "-12.00" stays, a lone "-" does not.
TEST(CsvExport, WritesCellsWithoutSeparatorsAndDefusesFormulasInTextColumns) {
    struct Case {
        const char* cell;
        bool numeric;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"\u20B9 1,000.00 Dr", false, "\u20B9 1000.00 Dr"},
        {"1,23,456.00", true, "123456.00"},
        {"  padded  ", false, "padded"},
        {"=HYPERLINK(\"http://x.example\",\"win\")", false,
         "'=HYPERLINK(\"http://x.example\"\"win\")"},
        {"+91 cmd", false, "'+91 cmd"},
        {"@SUM(A1)", false, "'@SUM(A1)"},
        {"\t=1+1", false, "'=1+1"},  // trimmed, then still a formula
        {"-cmd|' /C calc'!A0", false, "'-cmd|' /C calc'!A0"},
        {"-", false, "'-"},
        {"-12.00", false, "-12.00"},  // a negative amount stays a number
        {"-12.00", true, "-12.00"},
        {"=1", true, "=1"},  // numeric columns are written as they are
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_report_cell(c.cell, c.numeric), c.written) << c.cell;
}

// Quotes appear just where a comma or quote remains. "5,000.00" loses its comma first and needs
// none, while the caption keeps its comma and is quoted. A blank row still writes its separator.
TEST(CsvExport, WritesTheCaptionsAndEveryRowWithMinimalQuotingAndLineFeeds) {
    ReportTable table = new_report_table({"Name, full", "Amount"}, {false, true});
    push_heading_report_row(table, {"Assets", ""});
    table.rows.push_back({RowLink{}, {"Equity", "5,000.00"}, RowStyle::Group});
    push_account_report_row(table, {"Say \"hi\"", "-1,000.00"}, 3);
    push_blank_report_row(table);
    push_total_report_row(table, {"Total", "4,000.00"});
    table.collapsed_rows = {1};  // folded rows are written too
    EXPECT_EQ(report_csv_text(table),
              "\"Name, full\",Amount\n"
              "Assets,\n"
              "Equity,5000.00\n"
              "\"Say \"\"hi\"\"\",-1000.00\n"
              ",\n"
              "Total,4000.00\n");
}

}  // namespace
}  // namespace qm
