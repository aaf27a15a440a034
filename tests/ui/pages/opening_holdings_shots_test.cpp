// Looked at, not compared: the Import page with its opening holdings card
// holding a few rows and a refusal under the entry row, light and dark, as
// PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "app_main.h"
#include "db/accounts.h"
#include "db/opening_lots.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(OpeningHoldings, TheImportPageWithTheCardUnderXvfb) {
    // A machine without the program skips the test; once the program is there, a screen that fails
    // to start is a failure.
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        // Only the path leaves this block. The Book is destroyed at its end, before the app opens
        // the same file in the create callback.
        Book book = test::make_book(test::book_request("Meera Investments", false, "ABCPE1234F"));
        book_path = book.path;
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        test::must(find_or_create_broker_account(book, "ZERODHA", "AB1234"), "broker");
        test::must(find_or_create_broker_account(book, "FYERS", "FY7788"), "broker");
        // The rows differ in their gaps: the second has an empty sixth field and the third names
        // no account.
        const OpeningLotEntry rows[] = {
            {"INE009A01021", "INFY", "10", "15-06-2016", "7,000.00", "1,140.00", "AB1234"},
            {"INE002A01018", "RELIANCE", "25", "03-11-2019", "35,612.75", "", "FY7788"},
            {"INE467B01029", "TCS", "4", "21-01-2018", "10,880.00", "3,012.45", ""},
        };
        for (const OpeningLotEntry& row : rows) test::must(insert_opening_lot(book, row), "lot");
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "import";
    scenes.names = {"opening-holdings"};
    scenes.frames_per_scene = 40;  // past the page's entry
    scenes.window_height = 900;
    // The app can only be made here, since the fonts need the pixels per point handed over with
    // the creation context. The two callbacks below dereference it, so this one has to run first.
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::Import;
        // The entry and its refusal are put straight into the app's state; nothing is submitted.
        // The two agree with each other: 02-05-2024 lies after 01-04-2024.
        app->opening_holdings.entry = {"INE040A01034", "HDFCBANK", "12",    "02-05-2024",
                                       "18,000",       "",         "AB1234"};
        app->opening_holdings.error = "Acquired 02-05-2024 is after the books begin (01-04-2024)";
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // One scene in two themes gives two pictures.
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace qm
