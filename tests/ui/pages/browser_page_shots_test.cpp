// Looked at, not compared: the Browser page before the login (address line
// and the frame where the view goes), logged in with the download card and
// its log, with the PAN question open, and the card on the Import page,
// light and dark, as PNG files in
// the build's screenshots folder. The view is a recording one: its place
// stays empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_jobs.h"
#include "app_main.h"
#include "db/accounts.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(BrowserPageShots, BeforeAndAfterTheLoginAndThePanQuestionUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    fs::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv display("DISPLAY", screen.display());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv bridge("NO_AT_BRIDGE", "1");

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "browser";
    scenes.names = {"not-logged-in", "logged-in", "pan-question", "import-card"};
    scenes.frames_per_scene = 40;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
        open_broker_browser(*app, BrowserLoginRequest{"ZERODHA", "AB1234"}, RepaintHandle(),
                            [](const fs::path& profile, const std::string& url,
                               WebViewHandlers handlers) -> Result<std::unique_ptr<WebView>> {
                                return std::unique_ptr<WebView>(std::make_unique<RecordingWebView>(
                                    profile, url, std::move(handlers)));
                            });
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = scene == 3 ? Page::Import : Page::Browser;
        ASSERT_TRUE(app->broker_browser && app->broker_browser->session);
        BrokerBrowser& browser = *app->broker_browser;
        BrowserSession& session = *browser.session;
        browser.page_state->loading = false;
        browser.page_state->logged_in = scene != 0;
        browser.page_state->current_url = browser.start_url;
        session.question.reset();
        session.log.clear();
        session.client_code = "AB1234";
        if (scene == 0) {
            session.stage = BrowserStage::WaitingForLogin;
            return;
        }
        session.log = {
            {false,
             "Logged in as AB1234. To download (3): tradebook EQ FY 2024-25, tradebook FO "
             "FY 2024-25, ledger FY 2024-25"},
            {false, "tradebook EQ FY 2024-25: 128 rows imported"},
            {true,
             "tradebook FO FY 2024-25: Console said the report is not ready yet; trying "
             "again"},
            {true, "FAILED — ledger FY 2023-24: the file is for another client"},
        };
        if (scene == 1 || scene == 3) {
            session.stage = BrowserStage::Downloading;
            return;
        }
        session.log.resize(1);
        session.stage = BrowserStage::AwaitingAnswer;
        session.question =
            "No client ID is saved for this broker. Is AB1234 an account of Meera Traders (PAN "
            "ABCPEXXXXF)?";
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 8u);
}

}  // namespace
}  // namespace qm
