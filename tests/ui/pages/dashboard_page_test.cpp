#include "ui/pages/dashboard_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include "app.h"
#include "db/issues.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

struct DashboardFixture {
    test::TempDataFolder folder;
    test::FixedToday today{make_date(2025, 1, 10)};
    std::unique_ptr<App> app = std::make_unique<App>();
    test::HeadlessUi ui;

    explicit DashboardFixture(bool trader = false) {
        app->book = test::make_book(test::book_request("Test Holder", trader));
        app->financial_years = {FinancialYear{make_date(2024, 4, 1), make_date(2025, 3, 31)}};
    }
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
    ASSERT_TRUE(add_issue(book, make_date(2024, 5, 1), "WARN", "first warning"));
    ASSERT_TRUE(add_issue(book, make_date(2024, 6, 1), "WARN", "second warning"));
    ASSERT_TRUE(add_issue(book, make_date(2024, 6, 2), "INFO", "just so"));
    f.frames(3);
    EXPECT_TRUE(f.ui.find("2 issue(s) need attention"));
    EXPECT_TRUE(f.ui.find("\u2022  first warning"));
    EXPECT_TRUE(f.ui.find("\u2022  second warning"));
    EXPECT_FALSE(f.ui.find("\u2022  just so"));
    EXPECT_FALSE(f.ui.find("All clear"));
    f.ui.click("View all issues \u2192", [&] {
        test::draw_in_light_window("dash", [&] { draw_dashboard_page(*f.app, 0); });
    });
    EXPECT_EQ(f.app->page, Page::Issues);
}

TEST(DashboardPage, CardWidthAndCountUp) {
    EXPECT_FLOAT_EQ(dashboard_card_width(1000), 324);
    EXPECT_FLOAT_EQ(dashboard_card_width(400), 180);
    EXPECT_EQ(counted_amount(1001, 0.5f), 501);
    EXPECT_EQ(counted_amount(-1001, 0.5f), -501);
    EXPECT_EQ(counted_amount(1001, 1.0f), 1001);
}

}  // namespace
}  // namespace qm
