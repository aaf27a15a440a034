// Looked at, not compared: the Dashboard of a year whose broker ledger
// differs from the books and that has warnings, and of an all-clear year,
// light and dark, as PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "reports/report_fixtures.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

class DashboardPageShots : public ::testing::Test, protected test::LedgerBooks {
  protected:
    // Two years of an investor's books with ZERODHA AB1234: FY 2023-24
    // matches its broker ledger and has no warnings; FY 2024-25 is ₹ 245.50
    // off and has two warnings.
    void build() {
        open_books(test::FY23_START);
        test::ReportBook& b = *books_;
        b.post(make_date(2023, 4, 1), "Opening", "Opening balances",
               {{"BANK", 50000000}, {"CAPITAL", -50000000}});
        b.transfer_to(zerodha_.account_id, make_date(2023, 4, 10), 2500000);
        b.post(make_date(2023, 9, 12), "Journal", "Sale of shares",
               {{"BANK", 842050}, {"GAIN_ST", -842050}});
        b.post(make_date(2024, 1, 5), "Journal", "Sale of shares",
               {{"BANK", 1930000}, {"GAIN_LT", -1930000}});
        b.post(make_date(2023, 11, 3), "Journal", "Intraday",
               {{"SPEC", 61275, "SPEC"}, {"BANK", -61275}});
        add_rows(zerodha_, {{"2023-04-10", 2500000}, {"2024-03-28", 2500000}});

        b.transfer_to(zerodha_.account_id, make_date(2024, 4, 15), 1000000);
        b.post(make_date(2024, 6, 18), "Journal", "Sale of shares",
               {{"BANK", 2314590}, {"GAIN_ST", -2314590}});
        b.post(make_date(2024, 8, 2), "Journal", "Sale of shares",
               {{"BANK", 486000}, {"GAIN_LT", -486000}});
        b.post(make_date(2024, 10, 21), "Journal", "Intraday",
               {{"BANK", 128440}, {"SPEC", -128440, "SPEC"}});
        b.post(make_date(2024, 12, 9), "Journal", "Options",
               {{"FNO_PNL", 934500, "FNO"}, {"BANK", -934500}});
        add_rows(zerodha_, {{"2024-04-15", 3500000}, {"2025-03-27", 3524550}});
        b.add_lot({"INE002A01018", "RELIANCE", "2024-05-06", 40, 11842000});
        b.add_lot({"INE467B01029", "TCS", "2024-07-11", 15, 6183000});
        b.add_issue("2024-09-02", "WARN",
                    "Contract note 2024-09-02 (ZERODHA AB1234): charges differ from the trade "
                    "book by \u20B9 12.40");
        b.add_issue("2025-01-17", "WARN",
                    "Sale of 10 INFY on 2025-01-17 has no matching purchase; cost taken as zero");
        b.add_issue("2024-11-01", "INFO", "Prices for 2 holdings were typed in by hand");
    }
};

TEST_F(DashboardPageShots, AYearWithDifferencesAndAnAllClearYearUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::FixedToday today(make_date(2025, 3, 30));
    build();
    const std::filesystem::path book_path = book().path;
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "dashboard";
    scenes.names = {"warnings", "all-clear"};
    scenes.frames_per_scene = 40;
    scenes.seconds_per_scene = 2;  // past the count-up and the pop-in
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        // Opened as it is: a rebuild would rewrite the vouchers and issues.
        app->book = test::reopen(book_path);
        reload_financial_years(*app);
        app->auto_corporate_actions_done = true;
        app->auto_prices_done = true;
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::Dashboard;
        const int wanted = scene == 0 ? 2024 : 2023;
        for (size_t i = 0; i < app->financial_years.size(); ++i) {
            if (static_cast<int>(app->financial_years[i].start.year()) == wanted)
                app->selected_year = i;
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 4u);
    app.reset();
}

}  // namespace
}  // namespace qm
