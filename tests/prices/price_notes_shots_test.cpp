#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fake_archive.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Looked at, not compared: the status bar after a price fetch whose
// bhavcopy had an unreadable row and whose NAV answer was an error page, the
// real prices job run against the fake archive, light and dark.
TEST(EquityBhavcopy, ItsNotesInTheStatusBarInBothLooks) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    const Date monday = make_date(2024, 4, 8);
    test::FixedToday today(monday);
    std::filesystem::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
    }
    test::FakeArchive archive;
    archive.serve_equity(monday, test::equity_bhavcopy_zip({{"INE001", "ALPHA", "EQ", "10"},
                                                            {"INE002", "BETA", "EQ", "1O.5"}}));
    archive.serve_nav("<html><body>Service unavailable</body></html>");

    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "price-notes";
    scenes.names = {"status"};
    scenes.seconds_per_scene = 1;  // the worker's two requests
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        install_book(*app, test::reopen(book_path));
        app->page = Page::TrialBalance;
        // The light scene's fetch was applied today: let the dark one fetch too.
        test::run_sql(app->book->db, "DELETE FROM meta WHERE key='prices_fetched'");
        app->service_addresses.nse_archive = archive.origin();
        app->service_addresses.amfi_portal = archive.origin();
        app->prices_worker = fetch_prices_job;
        app->auto_prices_done = false;
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(app->status_line,
              "Prices updated (0); NSE bhavcopy: 1 row(s) could not be read, the first at line 3; "
              "AMFI NAV: no NAV line in a known layout");
}

}  // namespace
}  // namespace qm
