/*
 * Builds the Trading, Charges, Reconciliation and Issues pages from a small in-memory picture of
 * the books and compares their rows, styles, figures and notes with literal expectations. A test
 * first writes its data through the fixture's book, then asks for the page, because the builder
 * reads the book at the moment of the call. Amounts go in as whole paise and come out as rupee
 * text with Indian digit grouping, so 15000000 reads 1,50,000.00. The default period is 1 April
 * 2024 to 31 March 2025, and several tests plant a row on 1 April 2025 to show that the end date
 * is a hard edge. The error tests drop a table, which spoils that test's own book and no other.
 */
#include "reports/activity_views.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "reports/report_builder.h"
#include "reports/report_fixtures.h"
#include "reports/segment_labels.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;
using test::figure_texts;
using test::FY23_END;
using test::FY23_START;
using test::FY24_END;
using test::FY24_START;
using test::row_texts;

// A book of the report tests and the page builder over it.
class PageTest : public ::testing::Test {
  protected:
    // A failed build is recorded and an empty table returned, so the caller's checks still run. An
    // ASSERT cannot be used here because it needs a function returning void.
    ReportTable page(Page which, Date from = FY24_START, Date to = FY24_END) {
        auto table = build_report_table(books_.book(), which, from, to, std::nullopt, "", false);
        if (!table) ADD_FAILURE() << table.error();
        return table.value_or(ReportTable{});
    }
    // The page fails with the error after the statement damaged the book.
    void expect_error(Page which, std::string_view damage, std::string_view error) {
        books_.sql(damage);
        auto table =
            build_report_table(books_.book(), which, FY24_START, FY24_END, std::nullopt, "", false);
        // This must stop the function: reading error() from a result that holds a table is
        // undefined.
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error(), error);
    }
    // Besides collecting the styles in row order, this checks that no row carries a link, so a
    // test that calls it covers both.
    std::vector<RowStyle> styles(const ReportTable& table) {
        std::vector<RowStyle> out;
        for (const ReportRow& row : table.rows) {
            EXPECT_EQ(row.link, RowLink::none());
            out.push_back(row.style);
        }
        return out;
    }
    // An empty entry means that the figure has no signed amount, which differs from a signed
    // amount of zero.
    std::vector<std::optional<Paise>> signed_amounts(const ReportTable& table) {
        std::vector<std::optional<Paise>> out;
        for (const ReportFigure& figure : table.figures) out.push_back(figure.signed_amount);
        return out;
    }
    // GoogleTest constructs the fixture anew for each test, so postings and dropped tables never
    // reach the next one.
    test::ReportBook books_;
};

class TradingPage : public PageTest {
  protected:
    // The stored P&L is derived as sell less buy, so it cannot disagree with the two values:
    // 14950000 less 15000000 stores -50000, a loss of 500.00.
    void add_event(std::string_view date, std::string_view kind, std::string_view symbol,
                   int64_t qty, Paise buy, Paise sell) {
        books_.sql(
            fmt::format("INSERT INTO pnl_events(date,kind,symbol,qty,buy_value,sell_value,"
                        "pnl) VALUES('{}','{}','{}',{},{},{},{})",
                        date, kind, symbol, qty, buy, sell, sell - buy));
    }
};

// Without events there are no per-kind figures, but the three overall ones still appear with
// zeros.
TEST_F(TradingPage, NoEventsGiveZeroFiguresAndTheNote) {
    const ReportTable table = page(Page::Trading);
    EXPECT_EQ(table.columns,
              (std::vector<std::string_view>{"Contract / symbol", "Kind", "Closings", "Qty",
                                             "Buy value", "Sell value", "P&L", "Turnover"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, false, true, true, true, true, true, true}));
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(figure_texts(table),
              (Rows{"Total P&L=\u20B9 0.00", "Turnover=\u20B9 0.00", "Closings=0"}));
    EXPECT_EQ(table.note,
              "Gross P&L before charges (see Charges by segment). Turnover = sum of absolute P&L "
              "per closing, as used for tax audit.");
}

TEST_F(TradingPage, ContractRowsThenTotalsPerKindInKindOrder) {
    // Two closings of one contract: a loss of 500.00 and a gain of 300.00.
    add_event("2024-06-27", "FNO", "NIFTY24JUN23000CE", 1500, 15000000, 14950000);
    // Joins the row of the June closing: quantity 1500 + 75 = 1575, P&L -500.00 + 300.00 =
    // -200.00, but turnover 500.00 + 300.00 = 800.00, since losses count by their size.
    add_event("2024-07-25", "FNO", "NIFTY24JUN23000CE", 75, 100000, 130000);
    // The negative quantity must reach the page with its sign.
    add_event("2024-05-02", "INTRADAY", "RELIANCE", -10, 2900000, 2912500);
    add_event("2024-08-29", "FNO", "BANKNIFTY24AUGFUT", 15, 75000000, 75120000);
    // If this event were counted, the contract would show two closings and 9,999.99 more P&L.
    add_event("2025-04-01", "FNO", "BANKNIFTY24AUGFUT", 15, 0, 999999);  // the next year

    const ReportTable table = page(Page::Trading);
    // Total rows stand together after all contracts. Their turnover adds up the rows' turnovers,
    // so FNO gives 1,200.00 + 800.00 = 2,000.00 although its net P&L is 1,000.00.
    EXPECT_EQ(row_texts(table),
              (Rows{
                  "BANKNIFTY24AUGFUT | FNO | 1 | 15 | 7,50,000.00 | 7,51,200.00 | 1,200.00 | "
                  "1,200.00",
                  "NIFTY24JUN23000CE | FNO | 2 | 1575 | 1,51,000.00 | 1,50,800.00 | -200.00 | "
                  "800.00",
                  "RELIANCE | INTRADAY | 1 | -10 | 29,000.00 | 29,125.00 | 125.00 | 125.00",
                  "Total FNO | FNO |  |  |  |  | 1,000.00 | 2,000.00",
                  "Total INTRADAY | INTRADAY |  |  |  |  | 125.00 | 125.00",
              }));
    EXPECT_EQ(styles(table),
              (std::vector<RowStyle>{RowStyle::Normal, RowStyle::Normal, RowStyle::Normal,
                                     RowStyle::Total, RowStyle::Total}));
    EXPECT_EQ(figure_texts(table),
              (Rows{"F&O P&L=\u20B9 1,000.00", "Intraday P&L=\u20B9 125.00",
                    "Total P&L=\u20B9 1,125.00", "Turnover=\u20B9 2,125.00", "Closings=4"}));
    // The three P&L figures carry their paise; turnover and the count of closings have no sign to
    // show and stay empty.
    EXPECT_EQ(signed_amounts(table), (std::vector<std::optional<Paise>>{
                                         100000, 12500, 112500, std::nullopt, std::nullopt}));
}

TEST_F(TradingPage, AQueryErrorEndsThePage) {
    // The database's message is expected word for word, with nothing added by the page.
    expect_error(Page::Trading, "DROP TABLE pnl_events", "no such table: pnl_events");
}

class ChargesPage : public PageTest {};

// Rows and figures follow different orders: GENERAL heads the rows, yet its figure comes after
// Cash and F&O.
TEST_F(ChargesPage, LinesWithoutSegmentLeadUnderGeneralWhileItsFigureSortsByText) {
    const Date day = make_date(2024, 6, 3);
    books_.post(day, "Payment", "Demat AMC", {{"EXP_AMC", 20000}, {"BANK", -20000}});
    // The two CASH brokerage lines merge into one row of 50.00, while the FNO one stays apart. The
    // dividend has a segment too but is income, so it must not lower the charges of CASH. The
    // lines add up to zero, as in a balanced voucher.
    books_.post(day, "Journal", "Contract note",
                {{"EXP_STT", 10000, "CASH"},
                 {"EXP_BROKERAGE", 2000, "CASH"},
                 {"EXP_BROKERAGE", 3000, "CASH"},
                 {"EXP_BROKERAGE", 3000, "FNO"},
                 {"INC_DIVIDEND", -5000, "CASH"},
                 {"BANK", -13000}});
    books_.post(make_date(2025, 4, 1), "Payment", "Next year",
                {{"EXP_AMC", 99900}, {"BANK", -99900}});

    const ReportTable table = page(Page::Charges);
    EXPECT_EQ(table.columns, (std::vector<std::string_view>{"Segment", "Expense head", "Amount"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, false, true}));
    // Each segment's total follows its own rows directly, unlike on the Trading page. Within CASH,
    // brokerage precedes transaction tax although the tax was posted first.
    EXPECT_EQ(row_texts(table), (Rows{
                                    "GENERAL | Demat AMC Charges | 200.00",
                                    "Total GENERAL |  | 200.00",
                                    "CASH | Brokerage & Other Trading Expenses | 50.00",
                                    "CASH | Securities Transaction Tax | 100.00",
                                    "Total CASH |  | 150.00",
                                    "FNO | Brokerage & Other Trading Expenses | 30.00",
                                    "Total FNO |  | 30.00",
                                }));
    EXPECT_EQ(styles(table),
              (std::vector<RowStyle>{RowStyle::Normal, RowStyle::Total, RowStyle::Normal,
                                     RowStyle::Normal, RowStyle::Total, RowStyle::Normal,
                                     RowStyle::Total}));
    EXPECT_EQ(figure_texts(table), (Rows{"Cash=\u20B9 150.00", "F&O=\u20B9 30.00",
                                         "General=\u20B9 200.00", "Total charges=\u20B9 380.00"}));
    // Charges are plain amounts, so none of the four figures carries a signed amount.
    EXPECT_EQ(signed_amounts(table), (std::vector<std::optional<Paise>>(4, std::nullopt)));
    EXPECT_EQ(table.note, "");
}

// A segment gets a figure when it has charges; the total is shown regardless.
TEST_F(ChargesPage, NoExpensesGiveOnlyTheTotalFigure) {
    const ReportTable table = page(Page::Charges);
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(figure_texts(table), (Rows{"Total charges=\u20B9 0.00"}));
}

TEST_F(ChargesPage, AQueryErrorEndsThePage) {
    expect_error(Page::Charges, "DROP TABLE voucher_lines", "no such table: voucher_lines");
}

TEST_F(ChargesPage, SegmentDisplayLabelMatchesWholeCodesExactly) {
    // Lower case, a trailing space or an extra letter is enough to miss a code, and the text then
    // comes back unchanged. An empty code is the exception and reads General.
    const std::pair<const char*, const char*> cases[] = {
        {"", "General"},        {"GENERAL", "General"},   {"CASH", "Cash"},
        {"FNO", "F&O"},         {"COMM", "Commodity"},    {"CDS", "Currency"},
        {"MF", "Mutual funds"}, {"INTRADAY", "Intraday"}, {"DELIVERY", "Delivery"},
        {"fno", "fno"},         {"FNO ", "FNO "},         {"General", "General"},
        {"CASHX", "CASHX"},
    };
    for (const auto& [code, label] : cases) {
        // The quotes in the message make an empty code or a trailing space visible on failure.
        EXPECT_EQ(segment_display_label(code), label) << '"' << code << '"';
    }
}

class ReconciliationPage : public PageTest {
  protected:
    // Runs after the base class has built books_, which it needs. The account exists in every test
    // of this fixture, but without ledger lines or transfers it yields no check.
    BrokerAccountIds zerodha_ = test::add_broker_account(books_.book(), "ZERODHA", "AB1234");
};

const char* const RECONCILIATION_NOTE =
    "Positive = broker owes you. Opening rows check each year's ledger opening against the "
    "books' previous-year closing. A few paise of difference come from the broker's "
    "fractional-paise ledger. F&O margin still blocked on the date is added back to the "
    "broker's figure: it is your money, and the books ignore margin entries.";

TEST_F(ReconciliationPage, NoChecksGiveOnlyTheNote) {
    const ReportTable table = page(Page::Reconciliation);
    EXPECT_EQ(table.columns,
              (std::vector<std::string_view>{"Broker account", "Date", "As per broker",
                                             "As per books", "Difference"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, false, true, true, true}));
    EXPECT_TRUE(table.rows.empty());
    EXPECT_TRUE(table.figures.empty());
    EXPECT_EQ(table.note, RECONCILIATION_NOTE);
}

TEST_F(ReconciliationPage, ClosingsThenTheOpeningsOfThePeriod) {
    // Statements opening on 1 April 2024 and on 1 April 2025; the books are
    // 3 paise short of the broker at the end of 2024-25.
    const int64_t id = zerodha_.broker_account_id;
    test::add_ledger_line(books_.book(), id, 1, "2024-04-01", "Opening Balance", 0, 0, 600000, 1);
    test::add_ledger_line(books_.book(), id, 2, "2024-06-01", "Funds added", 0, 0, 1000000, 0);
    test::add_ledger_line(books_.book(), id, 1, "2025-04-01", "Opening Balance", 0, 0, 1000000, 1);
    // The books hold 5,000.00 on 31 March 2024 and 5,000.00 + 4,999.97 = 9,999.97 from June on.
    // The transfer on the last day of the year counts towards that year's closing.
    books_.transfer_to(zerodha_.account_id, make_date(2024, 3, 31), 500000);
    books_.transfer_to(zerodha_.account_id, make_date(2024, 6, 1), 499997);

    struct Case {
        Date from;
        Date to;
        Rows rows;
    };
    const Case cases[] = {
        // The opening on the first day of the year is shown.
        {FY24_START,
         FY24_END,
         {"ZERODHA AB1234 closing | 31-03-2025 | 10,000.00 | 9,999.97 | 0.03",
          "ZERODHA AB1234 opening | 01-04-2024 | 6,000.00 | 5,000.00 | 1,000.00"}},
        // The opening on the day after the year is not.
        {FY23_START,
         FY23_END,
         {"ZERODHA AB1234 closing | 31-03-2024 | 6,000.00 | 5,000.00 | "
          "1,000.00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.from));
        const ReportTable table = page(Page::Reconciliation, c.from, c.to);
        EXPECT_EQ(row_texts(table), c.rows);
        // The vector starts with one heading and resize fills only the added places, so two rows
        // give Heading, Normal and a single row leaves just the heading.
        std::vector<RowStyle> expected = {RowStyle::Heading};
        expected.resize(c.rows.size(), RowStyle::Normal);
        EXPECT_EQ(styles(table), expected);
    }
}

TEST_F(ReconciliationPage, ACheckErrorEndsThePage) {
    expect_error(Page::Reconciliation, "DROP TABLE broker_ledger", "no such table: broker_ledger");
}

class IssuesPage : public PageTest {};

// Issues are added out of order on purpose: within a severity the undated one comes first and the
// others follow by date.
TEST_F(IssuesPage, WarningsOpenAndInformationFoldedBeneathThem) {
    books_.add_issue("2024-09-01", "WARN", "third warning");
    books_.add_issue("2024-05-01", "INFO", "first note");
    books_.add_issue(std::nullopt, "WARN", "undated warning");
    books_.add_issue("2024-06-01", "WARN", "second warning");
    books_.add_issue("2024-07-01", "INFO", "second note");
    // A severity other than WARN and INFO gets no row and is not counted in a group heading.
    books_.add_issue("2024-07-01", "DEBUG", "not shown");
    books_.add_issue("2025-04-01", "WARN", "next year");

    const ReportTable table = page(Page::Issues);
    EXPECT_EQ(table.columns, (std::vector<std::string_view>{"Date", "Severity", "Message"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(row_texts(table), (Rows{
                                    "Warnings (3) |  | ",
                                    " | WARN | undated warning",
                                    "01-06-2024 | WARN | second warning",
                                    "01-09-2024 | WARN | third warning",
                                    "Information (2) |  | ",
                                    "01-05-2024 | INFO | first note",
                                    "01-07-2024 | INFO | second note",
                                }));
    EXPECT_EQ(styles(table),
              (std::vector<RowStyle>{RowStyle::Group, RowStyle::Warning, RowStyle::Warning,
                                     RowStyle::Warning, RowStyle::Group, RowStyle::Normal,
                                     RowStyle::Normal}));
    // Index 4 is the Information heading itself, after the Warnings heading at 0 and its three
    // rows at 1 to 3.
    EXPECT_EQ(table.collapsed_rows, (std::set<size_t>{4}));
    EXPECT_TRUE(table.figures.empty());
    EXPECT_EQ(table.note,
              "From the last rebuild. Fix the source data (import missing files or opening "
              "holdings) and the books rebuild automatically.");
}

// Information is folded only when warnings stand above it; alone, it stays open.
TEST_F(IssuesPage, WithoutWarningsInformationIsOpenAndUndatedIssuesShowInEveryYear) {
    books_.add_issue("2024-05-01", "INFO", "dated note");
    books_.add_issue(std::nullopt, "INFO", "undated note");
    // An empty date string is treated like a missing one: a blank date cell, placed before dated
    // issues and shown for any period.
    books_.add_issue("", "INFO", "empty-dated note");

    const ReportTable current = page(Page::Issues);
    EXPECT_EQ(row_texts(current),
              (Rows{"Information (3) |  | ", " | INFO | undated note", " | INFO | empty-dated note",
                    "01-05-2024 | INFO | dated note"}));
    EXPECT_TRUE(current.collapsed_rows.empty());

    // The dated note of May 2024 falls outside this period, so the count drops from 3 to 2 while
    // both undated notes remain.
    const ReportTable earlier = page(Page::Issues, FY23_START, FY23_END);
    EXPECT_EQ(row_texts(earlier), (Rows{"Information (2) |  | ", " | INFO | undated note",
                                        " | INFO | empty-dated note"}));
    EXPECT_TRUE(earlier.collapsed_rows.empty());
}

TEST_F(IssuesPage, AQueryErrorEndsThePage) {
    expect_error(Page::Issues, "DROP TABLE issues", "no such table: issues");
}

}  // namespace
}  // namespace qm
