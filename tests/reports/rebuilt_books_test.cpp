// The report pages on books rebuilt from contract-note rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "reports/report_builder.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

using test::ChargeSpec;
using test::NoteBook;
using Rows = std::vector<std::string>;

const Date FROM = make_date(2024, 4, 1);
const Date TO = make_date(2025, 3, 31);
constexpr const char* INFY = "INE009A01021";

ReportTable page(Book& book, Page which, Date to = TO) {
    auto table = build_report_table(book, which, FROM, to, std::nullopt, "", false);
    if (!table) ADD_FAILURE() << table.error();
    return table.value_or(ReportTable{});
}

TEST(CapitalGains, RebuiltTradersDeliverySaleIsTaxedAsTheBooksRecordIt) {
    NoteBook notes(true);
    notes.add_note("2001", make_date(2024, 5, 6), {{"INFY", INFY, 'B', 100, 10000000}},
                   {{ChargeHead::Stt, -10000}, {ChargeHead::Brokerage, -2000}});
    notes.add_note("2002", make_date(2024, 7, 1), {{"INFY", INFY, 'S', 100, 12000000}},
                   {{ChargeHead::Stt, -12000}, {ChargeHead::Brokerage, -2000}});
    notes.rebuild();
    Book& book = notes.book();

    // The sale carries its STT share but no charges: those were expensed.
    EXPECT_EQ(test::query_rows(book.db, "SELECT term, charges, stt, gain FROM lot_sales"),
              (Rows{"BUS | 0 | 12000 | 2000000"}));
    ReportTable gains = page(book, Page::CapitalGains);
    ASSERT_EQ(gains.rows.size(), 2u);
    const std::vector<std::string>& sale = gains.rows[0].cells;
    EXPECT_EQ(sale[2], "BUS");
    EXPECT_EQ(sale[7], "0.00");        // transfer expenses
    EXPECT_EQ(sale[9], "20,000.00");   // taxable gain
    EXPECT_EQ(sale[11], "20,000.00");  // gain in books
    EXPECT_EQ(test::figure_texts(gains)[2], "Business (delivery)=\u20B9 20,000.00");

    // The same gain stands in the profit and loss, beside the expensed charges.
    ReportTable pnl = page(book, Page::ProfitLoss);
    EXPECT_EQ(test::row_starting(pnl, "Profit on Sale of Shares (Delivery)")[1], "20,000.00");
    EXPECT_EQ(test::row_starting(pnl, "NET PROFIT")[2], "19,740.00");
    EXPECT_EQ(page(book, Page::BalanceSheet).note, "As at 31 Mar 2025  \u00B7  Balanced");
    ReportTable trial = page(book, Page::TrialBalance);
    EXPECT_EQ(trial.rows.back().cells[2], trial.rows.back().cells[3]);

    EXPECT_EQ(test::row_texts(page(book, Page::Holdings, make_date(2024, 6, 30))),
              (Rows{"INFY | ZERODHA AB1234 | INE009A01021 | 06-05-2024 | 100 | 1,00,000.00 | "
                    "1,000.00",
                    "Total |  |  |  |  | 1,00,000.00 | "}));
    EXPECT_EQ(test::row_texts(page(book, Page::Holdings)), (Rows{"Total |  |  |  |  | 0.00 | "}));
}

TEST(CapitalGains, RebuiltInvestorsLotHeldSince2017IsGrandfathered) {
    NoteBook notes(false);
    // Bought 1,000 at 200.00 before 31 January 2018, fair value 250.00 that
    // day, sold at 300.00.
    notes.add_opening_lot(INFY, "INFY", 1000, "2017-06-01", 20000000, "250");
    notes.add_note("3001", make_date(2024, 7, 1), {{"INFY", INFY, 'S', 1000, 30000000}},
                   {{ChargeHead::Stt, -30000}});
    notes.rebuild();

    ReportTable gains = page(notes.book(), Page::CapitalGains);
    ASSERT_EQ(gains.rows.size(), 2u);
    const std::vector<std::string>& sale = gains.rows[0].cells;
    EXPECT_EQ(sale[0], "INFY *");
    EXPECT_EQ(sale[2], "LT");
    EXPECT_EQ(sale[3], "01-06-2017");
    EXPECT_EQ(sale[7], "0.00");         // the only charge is STT
    EXPECT_EQ(sale[8], "2,50,000.00");  // cost for tax
    EXPECT_EQ(sale[9], "50,000.00");    // taxable gain
    EXPECT_EQ(sale[10], "300.00");
    EXPECT_EQ(sale[11], "99,700.00");  // the books keep the historical cost
    EXPECT_EQ(gains.rows[1].cells[0], "Long term (112A)");
}

}  // namespace
}  // namespace qm
