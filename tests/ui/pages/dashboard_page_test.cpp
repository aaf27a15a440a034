/*
 * Tests the dashboard from its figures up to the drawn page: the list of figures worked out from
 * the books, the small functions for the ledger line, card width and count-up, and the cards and
 * lines found on the screen. The page tests put a book and one financial year into an App, fix
 * today inside that year, draw some frames and then look labels up. Amounts are whole paise, so
 * 10100 is shown as 101.00 rupees.
 */
#include "ui/pages/dashboard_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "app.h"
#include "db/issues.h"
#include "reports/report_fixtures.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// A plain struct and not a gtest fixture, so a test can build a fresh one for each pass of a loop.
// The folder and the fixed day are declared before app and ui, so they are set up first and
// outlive the book the app holds.
struct DashboardFixture {
    test::TempDataFolder folder;
    test::FixedToday today{make_date(2025, 1, 10)};
    std::unique_ptr<App> app = std::make_unique<App>();
    test::HeadlessUi ui;

    explicit DashboardFixture(bool trader = false) {
        app->book = test::make_book(test::book_request("Test Holder", trader));
        app->financial_years = {FinancialYear{make_date(2024, 4, 1), make_date(2025, 3, 31)}};
    }
    // The 0 handed to the page is an index into financial_years, which the constructor fills with
    // a single year.
    void frames(int count = 2) {
        for (int i = 0; i < count; ++i) {
            ui.frame(
                [&] { test::draw_in_light_window("dash", [&] { draw_dashboard_page(*app, 0); }); });
        }
    }
};

TEST(DashboardPage, AnEmptyYearShowsZeroCardsAndAllClear) {
    for (bool trader : {false, true}) {
        SCOPED_TRACE(trader ? "trader" : "investor");
        DashboardFixture f(trader);
        const auto figures = dashboard_figures(*f.app->book, f.app->financial_years[0]);
        // A trader has one card fewer than an investor, and the fourth card differs too, which is
        // why its label is chosen by kind below.
        EXPECT_EQ(figures.size(), trader ? 5u : 6u);
        for (const auto& figure : figures) EXPECT_EQ(figure.amount, 0) << figure.label;
        f.frames(90);
        EXPECT_TRUE(f.ui.find("This year: FY 2024-25"));
        EXPECT_TRUE(f.ui.find("No broker ledger for this year."));
        EXPECT_TRUE(f.ui.find("All clear"));
        EXPECT_TRUE(f.ui.find("NET PROFIT / (LOSS)"));
        // Rows of three: the fourth card starts a row under the first.
        auto first = f.ui.find("NET PROFIT / (LOSS)");
        auto fourth = f.ui.find(trader ? "F&O P&L (GROSS)" : "INTRADAY P&L (GROSS)");
        ASSERT_TRUE(first && fourth);
        EXPECT_NEAR(first->min_x, fourth->min_x, 0.5f);
        EXPECT_GT(fourth->min_y, first->max_y);
    }
}

TEST(DashboardPage, LedgerLineWithinOneRupeeMatches) {
    // The limit is inclusive: 10100 - 10000 is 100 paise, exactly one rupee, and matches; 10101 is
    // 101 paise off and does not. The first call sets matched to true, so the second must actively
    // set it back to false.
    LedgerClosingCheck check;
    check.books_figure = 10000;
    bool matched = false;
    check.broker_figure = 10100;
    EXPECT_EQ(ledger_check_line(check, matched), "Matches broker ledger (\u20B9 101.00)");
    EXPECT_TRUE(matched);
    check.broker_figure = 10101;
    EXPECT_EQ(ledger_check_line(check, matched),
              "Broker ledger \u20B9 101.01 \u2014 difference \u20B9 1.01");
    EXPECT_FALSE(matched);
}

TEST(DashboardPage, WarningsListedWithALinkToIssues) {
    DashboardFixture f;
    Book& book = *f.app->book;
    // Two warnings and one piece of information in the same year: the count must be 2, and the
    // INFO text must stay out of the list.
    ASSERT_TRUE(add_issue(book, make_date(2024, 5, 1), "WARN", "first warning"));
    ASSERT_TRUE(add_issue(book, make_date(2024, 6, 1), "WARN", "second warning"));
    ASSERT_TRUE(add_issue(book, make_date(2024, 6, 2), "INFO", "just so"));
    f.frames(3);
    EXPECT_TRUE(f.ui.find("2 issue(s) need attention"));
    EXPECT_TRUE(f.ui.find("\u2022  first warning"));
    EXPECT_TRUE(f.ui.find("\u2022  second warning"));
    EXPECT_FALSE(f.ui.find("\u2022  just so"));
    EXPECT_FALSE(f.ui.find("All clear"));
    // The click draws the page itself, so it gets the same window and contents as frames().
    f.ui.click("View all issues \u2192", [&] {
        test::draw_in_light_window("dash", [&] { draw_dashboard_page(*f.app, 0); });
    });
    EXPECT_EQ(f.app->page, Page::Issues);
}

// The two-column row under the cards: a broker ledger a rupee off still
// matches, a paisa more shows the difference in the warning colour.
class DashboardLedger : public ::testing::Test, protected test::LedgerBooks {};

TEST_F(DashboardLedger, LedgerCardMatchesWithinOneRupeeElseWarns) {
    struct Case {
        Paise broker;
        const char* line;
        bool warn;
    };
    // The books hold 10000 paise with the broker, so these closing balances are 100 and 101 paise
    // away from them.
    const Case cases[] = {
        {10100, "Matches broker ledger (\u20B9 101.00)", false},
        {10101, "Broker ledger \u20B9 101.01 \u2014 difference \u20B9 1.01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::FixedToday today(make_date(2025, 1, 10));
        open_books(test::FY24_START);
        // The counter belongs to the fixture and would carry on from the case before, while the
        // books are new in each pass.
        line_no_ = 0;
        books_->transfer_to(zerodha_.account_id, make_date(2024, 5, 1), 10000);
        add_rows(zerodha_, {{"2024-05-01", c.broker}});
        auto app = std::make_unique<App>();
        // The book moves into the app, so the rest of the pass must go through app and not through
        // book().
        app->book = std::move(book());
        app->financial_years = {FinancialYear{test::FY24_START, test::FY24_END}};
        test::HeadlessUi ui;
        for (int i = 0; i < 90; ++i) {
            ui.frame(
                [&] { test::draw_in_light_window("dash", [&] { draw_dashboard_page(*app, 0); }); });
        }
        ASSERT_TRUE(ui.find(c.line));
        const auto colour = ui.colour_of(c.line);
        ASSERT_TRUE(colour);
        // Compares two truths, so the matching case also proves that its line is not in the
        // warning colour.
        EXPECT_EQ(*colour == palette_for(false).warn, c.warn);
        EXPECT_FALSE(ui.find("No broker ledger for this year."));
    }
}

TEST(DashboardPage, OnlyInformationIsAllClear) {
    DashboardFixture f;
    // Information alone neither counts as needing attention nor brings up the link to the issues.
    ASSERT_TRUE(add_issue(*f.app->book, make_date(2024, 6, 2), "INFO", "just so"));
    f.frames(3);
    EXPECT_TRUE(f.ui.find("All clear"));
    EXPECT_FALSE(f.ui.find("View all issues \u2192"));
}

// Six cards are two rows of three, five a row of three and one of two; a
// narrow window keeps cards 180 points wide.
TEST(DashboardPage, CardsInRowsOfThree) {
    struct Case {
        bool trader;
        float width;
        float card;
    };
    // A card of 0 means that only the minimum width is checked. At 1280 a card is (1280 - 32 - 28)
    // / 3, about 406.7 wide, where 28 is the two gaps of 14 between three cards.
    for (const Case& c :
         {Case{false, 1280, (1280.0f - 32 - 28) / 3}, Case{true, 1280, 0}, Case{false, 400, 180}}) {
        SCOPED_TRACE(testing::Message() << (c.trader ? "trader " : "investor ") << c.width);
        DashboardFixture f(c.trader);
        f.ui.set_display_size(c.width, 820);
        f.frames(3);
        std::vector<LoggedItem> labels;
        for (const auto& figure : dashboard_figures(*f.app->book, f.app->financial_years[0])) {
            std::string upper = figure.label;
            // The page draws labels in capitals while the figures keep mixed case. The cast to
            // unsigned char is needed because std::toupper is undefined for negative values.
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            auto found = f.ui.find(upper);
            ASSERT_TRUE(found) << upper;
            labels.push_back(*found);
        }
        ASSERT_EQ(labels.size(), c.trader ? 5u : 6u);
        for (size_t i = 1; i < labels.size(); ++i) {
            // Index 3 is the only one to start a new row here, under card 0 and below the row
            // before. The others stand level with their left neighbour.
            if (i % 3 == 0) {
                EXPECT_NEAR(labels[i].min_x, labels[0].min_x, 0.5f) << i;
                EXPECT_GT(labels[i].min_y, labels[i - 1].max_y) << i;
            } else {
                EXPECT_NEAR(labels[i].min_y, labels[i - 1].min_y, 0.5f) << i;
                const float step = labels[i].min_x - labels[i - 1].min_x;
                // Holds in the 400 wide window too: three cards of 180 with their gaps need 568,
                // and they still stay in one row instead of wrapping.
                EXPECT_GE(step, 180 + 14 - 0.5f) << i;
                if (c.card > 0) {
                    EXPECT_NEAR(step, c.card + 14, 1.0f) << i;
                }
            }
        }
    }
}

// A net profit that cannot be worked out leaves its card out; the other
// cards count what they can, as zero when their query fails too.
TEST(DashboardPage, AFailingNetProfitQueryLeavesItsCardOut) {
    DashboardFixture f;
    Book& book = *f.app->book;
    // Each line carries the largest 64-bit integer, so adding the two overflows. SQLite's SUM
    // reports that as an error instead of a number, which makes the query itself fail.
    test::run_sql(book.db,
                  "INSERT INTO vouchers(id, date, vtype, narration, source, source_ref) VALUES "
                  "(900, '2024-05-01', 'Journal', 'huge', 'MANUAL', 'x');"
                  "INSERT INTO voucher_lines(voucher_id, account_id, amount, segment) VALUES "
                  "(900, (SELECT id FROM accounts WHERE code='SPEC'), 9223372036854775807, "
                  "'SPEC'), (900, (SELECT id FROM accounts WHERE code='SPEC'), "
                  "9223372036854775807, 'SPEC')");
    const auto figures = dashboard_figures(book, f.app->financial_years[0]);
    // An investor normally has six figures. The failed one is dropped from the list, so another
    // card moves up to first place.
    ASSERT_EQ(figures.size(), 5u);
    EXPECT_NE(figures[0].label, "Net profit / (loss)");
    f.frames(3);
    EXPECT_FALSE(f.ui.find("NET PROFIT / (LOSS)"));
    EXPECT_TRUE(f.ui.find("SHORT TERM CAPITAL GAIN"));
}

TEST(DashboardPage, CardWidthAndCountUp) {
    // Three cards share what two gaps of 14 leave: (1000 - 28) / 3 is 324. For 400 the same sum
    // gives 124, which is raised to the minimum of 180.
    EXPECT_FLOAT_EQ(dashboard_card_width(1000), 324);
    EXPECT_FLOAT_EQ(dashboard_card_width(400), 180);
    // Half of 1001 is 500.5, and halves round away from zero on both sides, giving 501 and -501.
    // At 1.0 the amount is exact.
    EXPECT_EQ(counted_amount(1001, 0.5f), 501);
    EXPECT_EQ(counted_amount(-1001, 0.5f), -501);
    EXPECT_EQ(counted_amount(1001, 1.0f), 1001);
}

}  // namespace
}  // namespace qm
