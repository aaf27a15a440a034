#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Looked at, not compared: the Trial balance and the Holdings page of a
// generated book, light and dark, as PNG files in the build's screenshots
// folder.
TEST(PageDispatcher, ScreenshotsOfTheTrialBalanceAndHoldingsUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        test::fill_statement_book(book, {make_date(2024, 4, 1), 1, 400, 60, 3});
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    const std::vector<Page> pages = {Page::TrialBalance, Page::Holdings};
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "page";
    scenes.names = {"trial-balance", "holdings"};
    scenes.frames_per_scene = 40;  // past the page's entry
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        // Opened as it is: the generated vouchers are not the rebuild's.
        app->book = test::reopen(book_path);
        reload_financial_years(*app);
        app->holdings_details = true;
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = pages[scene];
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
