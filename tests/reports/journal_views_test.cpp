/*
 * Builds the day book and the account ledger from books posted moments before and compares the
 * finished tables cell by cell. Each fixture owns a fresh ReportBook, so voucher ids start again
 * at 1 in every test and can be written into the expected rows. A test posts vouchers first, then
 * asks its fixture's helper for the table, which goes through build_report_table and is flattened
 * to text by row_texts. The ledger tests share two posted years and by default look at the second,
 * which makes the first year the history behind the opening balances.
 */
#include "reports/journal_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/report_builder.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

const Date Y1_FROM = make_date(2023, 4, 1);
const Date Y1_TO = make_date(2024, 3, 31);
const Date Y2_FROM = make_date(2024, 4, 1);
const Date Y2_TO = make_date(2025, 3, 31);

class DayBook : public ::testing::Test {
  protected:
    // Defaults to the first year of post_two_years, so the vouchers of the second year must stay
    // out of the table unless a test widens the dates.
    ReportTable day_book(std::string_view search, Date from = Y1_FROM, Date to = Y1_TO) {
        auto table = build_report_table(books_.book(), Page::Vouchers, from, to, std::nullopt,
                                        search, false);
        // A failed build is recorded without stopping the test, since the fatal macros need a
        // function returning void. The empty table returned then makes the comparisons fail as
        // well.
        if (!table) ADD_FAILURE() << table.error();
        return table.value_or(ReportTable{});
    }
    test::ReportBook books_;
};

// post_two_years takes ids 1 to 7, so the late voucher gets 8. It shares 1 April with voucher 1
// and follows it by id. Its amount is the sum of its debits, 1500 + 2500 paise = 40.00, with the
// credit of 4000 left out.
TEST_F(DayBook, ListsThePeriodsVouchersByDateAndIdWithTheirDebitTotals) {
    test::post_two_years(books_);
    // Posted later but dated earlier: the day book orders by date first.
    const int64_t late = books_.post(make_date(2023, 4, 1), "Journal", "Split debit",
                                     {{"CASH", 1500}, {"BANK", 2500}, {"CAPITAL", -4000}});

    ReportTable table = day_book("");
    EXPECT_EQ(test::row_texts(table),
              (Rows{"01-04-2023 | 1 | Opening | Opening balances | MANUAL | 10,000.00",
                    fmt::format("01-04-2023 | {} | Journal | Split debit | MANUAL | 40.00", late),
                    "10-06-2023 | 2 | Receipt | Dividend | MANUAL | 1,200.00",
                    "01-07-2023 | 3 | Payment | Demat AMC | MANUAL | 200.00",
                    "01-09-2023 | 4 | Payment | Drawings | MANUAL | 200.00"}));
    EXPECT_EQ(table.columns, (std::vector<std::string_view>{"Date", "No.", "Type", "Narration",
                                                            "Source", "Amount"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, true, false, false, false, true}));
    EXPECT_EQ(table.rows[1].link, RowLink::voucher(late));
    EXPECT_EQ(table.note, "5 vouchers  \u00B7  click a date to view");
    EXPECT_TRUE(table.figures.empty());
}

// "contract" finds one voucher by its narration and another by its type, hence 2. Spaces around
// the search are ignored, and an empty search keeps all three vouchers. The underscore in
// "c_ntract" stands for any one character, as in SQL LIKE, because no voucher holds that text
// literally.
TEST_F(DayBook, SearchMatchesNarrationOrTypeInAnyLetterCase) {
    books_.post(make_date(2023, 5, 2), "Journal", "Contract note 101 (ZERODHA)",
                {{"CASH", 100}, {"BANK", -100}});
    books_.post(make_date(2023, 5, 3), "CONTRACT", "no match in narration",
                {{"CASH", 100}, {"BANK", -100}});
    books_.post(make_date(2023, 5, 4), "Journal", "Dividend", {{"CASH", 100}, {"BANK", -100}});

    struct Case {
        std::string search;
        size_t rows;
    };
    for (const Case& c : {Case{"contract", 2}, Case{"  Contract  ", 2}, Case{"", 3},
                          Case{"dividend", 1}, Case{"nothing like it", 0}, Case{"c_ntract", 2}}) {
        SCOPED_TRACE(c.search);
        ReportTable table = day_book(c.search);
        EXPECT_EQ(table.rows.size(), c.rows);
        EXPECT_EQ(table.note, fmt::format("{} vouchers  \u00B7  click a date to view", c.rows));
    }
}

// The vouchers go in by SQL with no lines, so the amount must come out as 0.00 and not drop the
// row. The text 2023-13-45 still sorts between the period's bounds, and as it is no real date it
// shows as 01-01-1970.
TEST_F(DayBook, VoucherWithoutDebitsAndUnreadableDatesStillShow) {
    books_.sql(
        "INSERT INTO vouchers(id,date,vtype,narration) VALUES(7,'2023-05-01','Journal',"
        "'empty');"
        "INSERT INTO vouchers(id,date,vtype,narration) VALUES(8,'2023-13-45','Journal',"
        "'bad date')");
    EXPECT_EQ(test::row_texts(day_book("")),
              (Rows{"01-05-2023 | 7 | Journal | empty | MANUAL | 0.00",
                    "01-01-1970 | 8 | Journal | bad date | MANUAL | 0.00"}));
}

class AccountLedger : public ::testing::Test {
  protected:
    // Runs before each test and takes voucher ids 1 to 7; the second year's dividend is voucher 5.
    void SetUp() override { test::post_two_years(books_); }

    ReportTable ledger(std::optional<int64_t> account, Date from = Y2_FROM, Date to = Y2_TO) {
        auto table = build_report_table(books_.book(), Page::Ledger, from, to, account, "", false);
        if (!table) ADD_FAILURE() << table.error();
        return table.value_or(ReportTable{});
    }
    test::ReportBook books_;
};

// Dividend income forgets the 1,200.00 of the year before and opens at 0.00. The bank keeps its
// history: 10,000.00 + 1,200.00 - 200.00 - 200.00 = 10,800.00 Dr, then 300.00 and 500.00 in and
// 100.00 out give 11,500.00 Dr.
TEST_F(AccountLedger, IncomeOpensAtZeroOnFirstAprilAndAssetsCarryTheirHistory) {
    ReportTable income = ledger(books_.account("INC_DIVIDEND"));
    EXPECT_EQ(test::row_texts(income),
              (Rows{"01-04-2024 |  | Opening balance |  |  |  | 0.00",
                    "01-05-2024 | Receipt | Dividend | Bank Account |  | 300.00 | 300.00 Cr",
                    " |  | Closing balance |  | 0.00 | 300.00 | 300.00 Cr"}));
    EXPECT_EQ(income.rows.front().style, RowStyle::Total);
    EXPECT_EQ(income.rows[1].link, RowLink::voucher(5));
    // The debits and credits cover the period's own lines and leave the opening balance out, as
    // the closing row does.
    EXPECT_EQ(test::figure_texts(income),
              (Rows{"Opening balance=\u20B9 0.00", "Debits=\u20B9 0.00", "Credits=\u20B9 300.00",
                    "Closing balance=\u20B9 300.00 Cr"}));
    EXPECT_EQ(income.note, "Click a date to open the voucher.");

    // A period that starts inside the year opens with the year's lines so far.
    ReportTable later = ledger(books_.account("INC_DIVIDEND"), make_date(2024, 6, 1));
    // The dividend of 1 May lies before 1 June but in the same financial year, so it moves into
    // the opening balance. No line is left in the period, and the table has just its opening and
    // closing rows.
    EXPECT_EQ(later.rows.front().cells.back(), "300.00 Cr");
    EXPECT_EQ(later.rows.size(), 2u);

    ReportTable bank = ledger(books_.account("BANK"));
    EXPECT_EQ(test::row_texts(bank),
              (Rows{"01-04-2024 |  | Opening balance |  |  |  | 10,800.00 Dr",
                    "01-05-2024 | Receipt | Dividend | Dividend Income | 300.00 |  | 11,100.00 Dr",
                    "01-07-2024 | Receipt | Capital introduced | Capital Account | 500.00 |  | "
                    "11,600.00 Dr",
                    "01-08-2024 | Payment | Drawings | Drawings |  | 100.00 | 11,500.00 Dr",
                    " |  | Closing balance |  | 800.00 | 100.00 | 11,500.00 Dr"}));
}

// No voucher moves profit or drawings into capital, so the report has to add them to the opening
// itself. The running year is not folded in: 10,800.00 plus the 500.00 introduced closes at
// 11,300.00, without the 300.00 dividend or the 100.00 drawings. Drawings in turn restart at zero
// each April.
TEST_F(AccountLedger, CapitalOpensWithEarlierProfitAndDrawingsClosedIntoIt) {
    ReportTable capital = ledger(books_.account("CAPITAL"));
    // Own lines 10,000.00 Cr, plus last year's profit 1,000.00 less drawings 200.00.
    EXPECT_EQ(capital.rows.front().cells.back(), "10,800.00 Cr");
    EXPECT_EQ(capital.rows.back().cells.back(), "11,300.00 Cr");

    ReportTable drawings = ledger(books_.account("DRAWINGS"));
    EXPECT_EQ(test::row_texts(drawings),
              (Rows{"01-04-2024 |  | Opening balance |  |  |  | 0.00",
                    "01-08-2024 | Payment | Drawings | Bank Account | 100.00 |  | 100.00 Dr",
                    " |  | Closing balance |  | 100.00 | 0.00 | 100.00 Dr"}));
}

// CASH has no lines in post_two_years, so it opens at zero and the running balance comes from this
// test alone. The four rows are the opening, the two memos and the closing. Among the other
// accounts BANK has the largest amount, 900 against 600 and 100, whatever the sign, and the
// remaining two are counted as "+2 more".
TEST_F(AccountLedger, LinesGroupByVoucherAndMemo) {
    const Date day = make_date(2024, 9, 1);
    // Same memo on both sides nets to nothing and is not shown.
    books_.post(day, "Journal", "Reversed", {{"CASH", 700, "", "m"}, {"CASH", -700, "", "m"}});
    // Two memos stay two rows; three other accounts name the largest.
    books_.post(day, "Journal", "Contract note 9",
                {{"CASH", 1000, "", "INFY"},
                 {"CASH", 400, "", "TCS"},
                 {"BANK", -900},
                 {"EXP_STT", 100},
                 {"CAPITAL", -600}});
    ReportTable cash = ledger(books_.account("CASH"));
    const Rows rows = test::row_texts(cash);
    // Fatal on purpose, as the checks below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1],
              "01-09-2024 | Journal | Contract note 9 \u2014 INFY | Bank Account (+2 more) "
              "| 10.00 |  | 10.00 Dr");
    EXPECT_EQ(rows[2],
              "01-09-2024 | Journal | Contract note 9 \u2014 TCS | Bank Account (+2 more) "
              "| 4.00 |  | 14.00 Dr");
    // The closing equals the last running balance, with the shown rows' totals.
    EXPECT_EQ(rows[3], " |  | Closing balance |  | 14.00 | 0.00 | 14.00 Dr");
}

// No choice of account is a normal state: the table keeps its seven captions and carries a hint.
// An id that is not in the book is an error, and no table comes back.
TEST_F(AccountLedger, NoAccountOrAMissingOneGivesTheNoteOrAnError) {
    ReportTable none = ledger(std::nullopt);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(none.figures.empty());
    EXPECT_EQ(none.columns.size(), 7u);
    EXPECT_EQ(none.note, "Choose an account above.");

    auto missing =
        build_report_table(books_.book(), Page::Ledger, Y2_FROM, Y2_TO, 99999, "", false);
    EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace qm
