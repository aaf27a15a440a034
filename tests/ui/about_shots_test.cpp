#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "repaint_debug.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Looked at, not compared: the About section with an installed update and
// every contact row, an open book's navigation with its lockup, and the
// repaint overlay over the home screen, light and dark, as PNG files in the
// build's screenshots folder.
TEST(AboutShots, AboutSectionLockupsAndRepaintOverlayInBothLooks) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::TempDir runtime;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");
    test::ScopedEnv no_repaint("QUILLMARSH_DEBUG_REPAINT", std::nullopt);

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "about";
    scenes.names = {"section", "book-nav", "repaint-overlay"};
    // Past the cards' entrance and a whole second of the overlay's count.
    scenes.frames_per_scene = 40;
    scenes.seconds_per_scene = 1.5;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({});
        app->repaint_debug.log_path = runtime.path() / "quillmarsh-repaint.log";
        UpdateInfo update;
        update.version = "1.0.0-alpha.3";
        update.notes = "Faster rebuilds of large books; the trial balance exports its totals.";
        app->installed_update = update;
        app->about_contacts = AboutContacts{
            .company = "Brindlemoor Software LLP",
            .support_email = "support@example.com",
            .support_mobile = "+91 98765 43210",
            .website = "https://example.com",
            .user_manual = "https://example.com/manual",
        };
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        set_repaint_debug(app->repaint_debug, scene == 2);
        if (scene == 1) {
            // No fetches: the screenshot shows the navigation, not the network.
            app->auto_corporate_actions_done = true;
            app->auto_prices_done = true;
            install_book(*app, test::reopen(book_path));
            app->page = Page::TrialBalance;
        } else {
            app->book.reset();
            app->home_section = scene == 0 ? HomeSection::About : HomeSection::Accounts;
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 6u);
}

}  // namespace
}  // namespace qm
