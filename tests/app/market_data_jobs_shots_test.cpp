/*
 * Takes pictures of the status bar in two states of the corporate-actions job, each in a light and
 * a dark look, on a virtual X screen. Replaced workers bring about the states: one blocks until
 * the pictures are done, the other answers at once with an error text. The scenes object drives
 * the order, creating the app first, then setting up each scene and drawing it through update_app.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Looked at, not compared: the status bar while the corporate-actions job
// runs and after it failed, light and dark, as PNG files in the build's
// screenshots folder.
TEST(MarketDataJobsShots, StartAndFailureTextsInTheStatusBarInBothLooks) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        // The inner block closes the book before the scenes reopen it from its path.
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");

    // The running scene's worker waits until the test is done.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the worker, so each look's running job waits on the same
    // release.
    std::shared_future<void> released = release->get_future().share();
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "market-status";
    scenes.names = {"running", "failed"};
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        // Installing the book again clears the job slot and the done flags, so each scene starts
        // its own fetch.
        install_book(*app, test::reopen(book_path));
        app->page = Page::TrialBalance;
        // Has to follow install_book, which resets this flag; otherwise a price fetch would start
        // as well.
        app->auto_prices_done = true;
        app->service_addresses.nse_site = "http://127.0.0.1:9";
        if (scene == 0) {
            app->corporate_actions_worker = [released](CorporateActionsFetch,
                                                       JobSender<CorporateActionsMessage> sender,
                                                       RepaintHandle) {
                released.wait();
                sender.send(std::vector<CorporateActionBatch>{});
            };
        } else {
            app->corporate_actions_worker = [](CorporateActionsFetch,
                                               JobSender<CorporateActionsMessage> sender,
                                               RepaintHandle repaint) {
                sender.send(
                    std::string("NSE answered 403 for 2023-04-01 to 2024-03-31; try again later"));
                // Sending alone draws nothing; the request brings the frame that picks up the
                // error.
                repaint.request("corporate actions fetched");
            };
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    const bool shot = test::shoot_scenes(screen, scenes, taken);
    // Comes before the assertion, whose early return would skip it and leave the waiting workers
    // unreleased.
    release->set_value();
    ASSERT_TRUE(shot);
    // Two scenes in two looks make four pictures.
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
