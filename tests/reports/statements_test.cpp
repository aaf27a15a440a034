/*
 * Posts small sets of vouchers into a new book, builds the statement pages for a financial year
 * and compares their rows, links and notes with fixed figures. Amounts are posted in paise with
 * debits positive and shown in rupees, so a line of 50000 reads 500.00. The first two tests share
 * the same two years of vouchers; the others start from a book with none and change what they
 * need.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/report_builder.h"
#include "reports/report_fixtures.h"
#include "reports/statement_views.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

const Date Y1_FROM = make_date(2023, 4, 1);
const Date Y1_TO = make_date(2024, 3, 31);
const Date Y2_FROM = make_date(2024, 4, 1);
const Date Y2_TO = make_date(2025, 3, 31);

// A failed build is recorded and an empty table comes back. ASSERT macros cannot be used here,
// because they return without a value and this function has to return one.
ReportTable must_build(Book& book, Page page, Date from, Date to) {
    auto table = build_report_table(book, page, from, to, std::nullopt, "", false);
    if (!table) ADD_FAILURE() << table.error();
    return table.value_or(ReportTable{});
}

class Statements : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so vouchers posted and accounts added
    // or deleted in one do not carry over.
    test::ReportBook books_;
};

TEST_F(Statements, SecondYearClosesLastYearsProfitAndDrawingsIntoCapital) {
    test::post_two_years(books_);
    Book& book = books_.book();

    ReportTable trial = must_build(book, Page::TrialBalance, Y2_FROM, Y2_TO);
    // Capital's own lines are 10,500.00 Cr; last year's profit of 1,000.00
    // less drawings of 200.00 adds 800.00. No first-year income, expense or
    // drawings appear, only the year's movements.
    EXPECT_EQ(test::row_texts(trial),
              (Rows{"Bank Account | Bank Accounts | 11,500.00 | ",
                    "Dividend Income | Other Income |  | 300.00",
                    "Capital Account | Capital Account |  | 11,300.00",
                    "Drawings | Capital Account | 100.00 | ", "Total |  | 11,600.00 | 11,600.00"}));
    // Row 2 is Capital Account. Its balance takes in last year's result too, yet it still opens
    // the account's own ledger. The total row opens nothing.
    EXPECT_EQ(trial.rows[2].link, RowLink::account(books_.account("CAPITAL")));
    EXPECT_EQ(trial.rows.back().link, RowLink::none());
    EXPECT_EQ(trial.note, "As at 31 Mar 2025. Click an account to open its ledger.");

    // The capital lines run on from the first year: 10,800.00 + 500.00 + 300.00 - 100.00 =
    // 11,500.00, which is also the bank balance. The opening figure is 10,000.00 and the 800.00
    // kept from last year.
    ReportTable sheet = must_build(book, Page::BalanceSheet, Y2_FROM, Y2_TO);
    EXPECT_EQ(test::row_texts(sheet),
              (Rows{"CAPITAL & LIABILITIES |  | ", "  Capital Account |  | 11,500.00",
                    "      Opening balance as on 01 Apr 2024 | 10,800.00 | ",
                    "      Add: capital introduced | 500.00 | ",
                    "      Add: profit / (loss) for the year | 300.00 | ",
                    "      Less: drawings | 100.00 | ", "Total |  | 11,500.00", " |  | ",
                    "ASSETS |  | ", "  Bank Accounts |  | 11,500.00",
                    "      Bank Account | 11,500.00 | ", "Total |  | 11,500.00"}));
    EXPECT_EQ(sheet.rows[1].style, RowStyle::Heading);
    // Profit is a result over the income and expense accounts and has no ledger to open, while
    // drawings have an account of their own.
    EXPECT_EQ(sheet.rows[4].link, RowLink::none());
    EXPECT_EQ(sheet.rows[5].link, RowLink::account(books_.account("DRAWINGS")));
    EXPECT_EQ(sheet.note, "As at 31 Mar 2025  \u00B7  Balanced");

    // Openings for the second year are the closing balances of the first, with no income, expense
    // or drawings row left.
    ReportTable openings = must_build(book, Page::Openings, Y2_FROM, Y2_TO);
    EXPECT_EQ(test::row_texts(openings), (Rows{"Bank Account | Bank Accounts | 10,800.00 | ",
                                               "Capital Account | Capital Account |  | 10,800.00",
                                               "Total |  | 10,800.00 | 10,800.00"}));
    EXPECT_EQ(openings.note,
              "Balances brought forward into FY 2024-25 (closing balances of the previous year). "
              "Earlier years' profit or loss and drawings are closed into Capital Account.");
}

TEST_F(Statements, FirstYearOpeningVoucherCountsAsOpeningCapital) {
    test::post_two_years(books_);
    Book& book = books_.book();

    ReportTable sheet = must_build(book, Page::BalanceSheet, Y1_FROM, Y1_TO);
    EXPECT_EQ(test::row_starting(sheet, "Capital Account")[2], "10,800.00");
    // The opening voucher falls within the year, yet its 10,000.00 counts as the opening balance
    // and not as capital introduced. 10,000.00 + 0.00 + 1,000.00 - 200.00 gives the 10,800.00
    // above.
    EXPECT_EQ(test::row_starting(sheet, "Opening balance as on 01 Apr 2023")[1], "10,000.00");
    EXPECT_EQ(test::row_starting(sheet, "Add: capital introduced")[1], "0.00");
    EXPECT_EQ(test::row_starting(sheet, "Add: profit / (loss) for the year")[1], "1,000.00");
    EXPECT_EQ(test::row_starting(sheet, "Less: drawings")[1], "200.00");
    EXPECT_EQ(sheet.note, "As at 31 Mar 2024  \u00B7  Balanced");

    // Opening vouchers dated on the first day belong to that year's openings.
    ReportTable openings = must_build(book, Page::Openings, Y1_FROM, Y1_TO);
    EXPECT_EQ(test::row_texts(openings), (Rows{"Bank Account | Bank Accounts | 10,000.00 | ",
                                               "Capital Account | Capital Account |  | 10,000.00",
                                               "Total |  | 10,000.00 | 10,000.00"}));

    // The segments split the net result and add up to it: 1,200.00 - 200.00 = 1,000.00.
    ReportTable pnl = must_build(book, Page::ProfitLoss, Y1_FROM, Y1_TO);
    EXPECT_EQ(test::row_texts(pnl),
              (Rows{"INCOME |  | ", "  Other Income |  | 1,200.00",
                    "      Dividend Income | 1,200.00 | ", "Total income |  | 1,200.00", " |  | ",
                    "EXPENSES |  | ", "  Indirect Expenses |  | 200.00",
                    "      Demat AMC Charges | 200.00 | ", "Total expenses |  | 200.00", " |  | ",
                    "NET PROFIT |  | 1,000.00", " |  | ", "NET RESULT BY SEGMENT |  | ",
                    "  GENERAL |  | 1,200.00", "  DELIVERY |  | -200.00"}));
    EXPECT_EQ(pnl.rows[2].link, RowLink::account(books_.account("INC_DIVIDEND")));
}

// Headings, totals and the capital lines are there even with nothing to sum; apart from these, no
// account or group gets a row. Both sides are 0.00, so the sheet counts as balanced.
TEST_F(Statements, BookWithoutVouchersGivesTheEmptyLayouts) {
    Book& book = books_.book();
    EXPECT_EQ(test::row_texts(must_build(book, Page::TrialBalance, Y1_FROM, Y1_TO)),
              (Rows{"Total |  | 0.00 | 0.00"}));
    EXPECT_EQ(test::row_texts(must_build(book, Page::ProfitLoss, Y1_FROM, Y1_TO)),
              (Rows{"INCOME |  | ", "Total income |  | 0.00", " |  | ", "EXPENSES |  | ",
                    "Total expenses |  | 0.00", " |  | ", "NET PROFIT |  | 0.00", " |  | ",
                    "NET RESULT BY SEGMENT |  | "}));
    ReportTable sheet = must_build(book, Page::BalanceSheet, Y1_FROM, Y1_TO);
    EXPECT_EQ(
        test::row_texts(sheet),
        (Rows{"CAPITAL & LIABILITIES |  | ", "  Capital Account |  | 0.00",
              "      Opening balance as on 01 Apr 2023 | 0.00 | ",
              "      Add: capital introduced | 0.00 | ",
              "      Add: profit / (loss) for the year | 0.00 | ", "      Less: drawings | 0.00 | ",
              "Total |  | 0.00", " |  | ", "ASSETS |  | ", "Total |  | 0.00"}));
    EXPECT_EQ(sheet.note, "As at 31 Mar 2024  \u00B7  Balanced");
    EXPECT_EQ(test::row_texts(must_build(book, Page::Openings, Y1_FROM, Y1_TO)),
              (Rows{"Total |  | 0.00 | 0.00"}));
}

TEST_F(Statements, LossesNegativeBalancesAndUnbalancedLinesShowAsSuch) {
    // An income account with a net debit, a liability with a debit balance
    // and an asset with a credit balance.
    books_.post(make_date(2023, 5, 1), "Journal", "Loss on intraday",
                {{"SPEC", 50000, "INTRADAY"}, {"BANK", -50000}});
    books_.add_account("Loan from friend", "Loans (Liability)");
    books_.post(make_date(2023, 5, 2), "Journal", "Overpaid loan",
                {{"Loan from friend", 30000}, {"CASH", -30000}});
    Book& book = books_.book();

    // The debit of 50000 paise on the income account shows as -500.00, and the caption of the
    // result turns from NET PROFIT to NET LOSS.
    ReportTable pnl = must_build(book, Page::ProfitLoss, Y1_FROM, Y1_TO);
    EXPECT_EQ(test::row_starting(pnl, "Intraday Equity P&L (Speculative)")[1], "-500.00");
    EXPECT_EQ(test::row_starting(pnl, "NET LOSS"),
              (std::vector<std::string>{"NET LOSS", "", "-500.00"}));

    // Each balance stays on its own side with a minus sign. Capital of -500.00 and the loan of
    // -300.00 stand against bank of -500.00 and cash of -300.00; both sides come to -800.00, so
    // the sheet balances.
    ReportTable sheet = must_build(book, Page::BalanceSheet, Y1_FROM, Y1_TO);
    EXPECT_EQ(test::row_starting(sheet, "Loan from friend")[1], "-300.00");
    EXPECT_EQ(test::row_starting(sheet, "Cash")[1], "-300.00");
    EXPECT_EQ(test::row_starting(sheet, "Add: profit / (loss) for the year")[1], "-500.00");
    EXPECT_EQ(sheet.note, "As at 31 Mar 2024  \u00B7  Balanced");

    // A line with no counterpart leaves the sheet out of balance by itself.
    books_.sql(
        "INSERT INTO vouchers(id,date,vtype) VALUES(900,'2023-06-01','Journal');"
        "INSERT INTO voucher_lines(voucher_id,account_id,amount) "
        "SELECT 900, id, 5000 FROM accounts WHERE code='BANK'");
    // The extra 5000 paise raise bank from -500.00 to -450.00. Assets are then -750.00 against
    // -800.00, hence the difference of 50.00.
    sheet = must_build(book, Page::BalanceSheet, Y1_FROM, Y1_TO);
    EXPECT_EQ(sheet.note, "As at 31 Mar 2024  \u00B7  DIFFERENCE 50.00");
}

TEST_F(Statements, MissingSystemAccountEndsThePage) {
    books_.sql("DELETE FROM accounts WHERE code='DRAWINGS'");
    // These three pages need the drawings account even when nothing is posted to it. Each one has
    // to end with the error and not with a table that leaves the account out.
    for (Page page : {Page::TrialBalance, Page::BalanceSheet, Page::Openings}) {
        SCOPED_TRACE(static_cast<int>(page));
        auto table =
            build_report_table(books_.book(), page, Y1_FROM, Y1_TO, std::nullopt, "", false);
        ASSERT_FALSE(table.has_value());
        EXPECT_EQ(table.error(), "system account DRAWINGS missing");
    }
}

}  // namespace
}  // namespace qm
