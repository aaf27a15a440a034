// Whole download sessions in the real web view under Xvfb: the broker
// browser opened as the program opens it, on start pages and service
// addresses pointed at the fake Fyers and Console sites, pumped frame by
// frame with GTK served between frames, importing into a temporary book.
// Page scripts run a hundred times faster than in the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_jobs.h"
#include "app_main.h"
#include "brokers/zerodha_console/console_segments.h"
#include "browser/browser_session.h"
#include "browser/download_index.h"
#include "browser/page_script.h"
#include "db/broker_registry.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fake_console_site.h"
#include "support/fake_fyers_site.h"
#include "support/fake_site.h"
#include "support/fixed_today.h"
#include "support/ledger_fixtures.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "support/web_view_testing.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

const Date TODAY = make_date(2024, 6, 16);

class BrowserDownloads : public ::testing::Test {
  protected:
    void SetUp() override {
        set_page_time_scale(0.01);
        install_book(app_, test::make_book(test::book_request("Asha Rao")));
    }
    void TearDown() override {
        app_.broker_browser.reset();
        set_page_time_scale(1.0);
        clear_broker_start_page_overrides();
    }

    void open(const std::string& broker, const std::string& client) {
        open_broker_browser(app_, BrowserLoginRequest{broker, client},
                            RepaintHandle(std::make_shared<RepaintQueue>()), create_web_view);
        ASSERT_TRUE(app_.broker_browser) << app_.status_line;
    }

    // Frames until the session finishes (or the time runs out): GTK served,
    // then the pump, and a rebuild whenever the pump asks for one; how many
    // times it asked.
    int run_session(double seconds = 60) {
        BrokerBrowser& browser = *app_.broker_browser;
        int rebuilds = 0;
        const bool finished = test::pump_gtk_until(
            [&] {
                if (pump_browser_session(browser, *app_.book, app_.book->pan, app_.book->name)) {
                    ++rebuilds;
                    rebuild_open_book(app_);
                }
                return browser.session->stage == BrowserStage::Finished;
            },
            seconds);
        EXPECT_TRUE(finished) << "the session did not finish: " << log_dump();
        // A few more frames: nothing more may come of a finished session.
        test::pump_gtk_until(
            [&] {
                if (pump_browser_session(browser, *app_.book, app_.book->pan, app_.book->name)) {
                    ++rebuilds;
                }
                return false;
            },
            0.3);
        return rebuilds;
    }

    // The years before this one are in the index already, so that only the
    // running year is surveyed.
    void record_earlier_console_years() {
        for (const ConsoleSegment& segment : console_segments()) {
            for (int32_t fy = CONSOLE_FIRST_YEAR; fy < 2024; ++fy) {
                const auto [from, to] = fy_date_range(fy);
                ASSERT_TRUE(record_download_check(*app_.book, "ZERODHA", "AB1234",
                                                  DownloadReport::Tradebook, segment.code,
                                                  {from, to, fy}, 0, TODAY));
            }
        }
    }
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const SessionLogLine& line : app_.broker_browser->session->log)
            texts.push_back(line.text);
        return texts;
    }
    std::string log_dump() const {
        std::string all;
        for (const std::string& text : log_texts()) all += "\n  " + text;
        return all;
    }
    bool logged(const std::string& start) const {
        const auto texts = log_texts();
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.starts_with(start); });
    }
    int64_t count(const std::string& sql) {
        auto n = app_.book->db.query_one<int64_t>(sql);
        return n && *n ? **n : -1;
    }

    test::TempDataFolder data_;
    test::FixedToday today_{TODAY};
    App app_;
};

TEST_F(BrowserDownloads, FyersLoginImportsAndRecordsBothReportsThenFindsNothingMore) {
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view";
    test::FakeFyersSite fake;
    test::FakeFyersSite::Options options;
    options.trade_book_years = {"FY 2024-25"};
    options.ledger_years = {"2024-2025"};
    options.polls_needed = 1;
    test::FyersJsonFill fill;
    fill.trade_date_time = "1715744100000";  // 15 May 2024 in India
    options.tradebook_rows = "[" + test::fyers_json_element(fill) + "]";
    fake.set_options(options);
    ASSERT_TRUE(set_broker_start_page_override("FYERS", fake.logged_in_page()));
    app_.service_addresses.fyers_domain = "127.0.0.1";
    app_.service_addresses.fyers_reports_api = fake.reports_api();
    open("FYERS", "XY12345");

    EXPECT_EQ(run_session(), 1) << log_dump();
    EXPECT_TRUE(
        logged("Logged in as XY12345. To download (2): FY 2024-25 trade book (01-04-2024 "
               "to 15-06-2024); FY 2024-25 ledger (01-04-2024 to 15-06-2024)"))
        << log_dump();
    EXPECT_TRUE(logged("Done: 2 file(s) downloaded and imported")) << log_dump();
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks WHERE broker='FYERS' AND "
                    "client_code='XY12345' AND fy=2024 AND covered_to='2024-06-15'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tradebook"), 1);
    EXPECT_EQ(fake.refused_calls(), 0);

    // "Check again": the same login is noticed again and nothing is left.
    reset_browser_session(*app_.broker_browser);
    EXPECT_EQ(run_session(), 0) << log_dump();
    EXPECT_EQ(log_texts().back(),
              "Logged in as XY12345. Everything is in the books through yesterday.");
}

TEST_F(BrowserDownloads, ConsoleRunSurveysDownloadsAndThenFindsNothingMore) {
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view";
    record_earlier_console_years();
    test::ZerodhaFill first;
    first.trade_date = "2024-05-02";
    first.exec_time = "2024-05-02T09:15:02";
    test::ZerodhaFill second = first;
    second.trade_id = "1002";
    second.trade_type = "sell";
    test::ConsoleSiteContent content;
    content.heat_map["EQ"]["2024-05-02"] = {1, 1};
    content.tradebook_csv["EQ"] = test::zerodha_tradebook_csv({first, second});
    content.ledger_csv["EQ"] = std::string(test::ZERODHA_LEDGER_HEADER) +
                               "\nOpening Balance,2024-04-01,,,,,0\n"
                               "Funds added,2024-04-02,,Bank Receipts,0,100,100\n"
                               "Closing Balance,2024-06-15,,,,,100\n";
    test::FakeConsoleSite site(content);
    ASSERT_TRUE(set_broker_start_page_override("ZERODHA", site.tradebook_page()));
    app_.service_addresses.console_site_root = site.site().origin() + "/";
    open("ZERODHA", "AB1234");

    EXPECT_EQ(run_session(), 1) << log_dump();
    EXPECT_TRUE(logged("Logged in as AB1234; counting new trades…")) << log_dump();
    EXPECT_TRUE(
        logged("To download (2): FY 2024-25 Equity trade book (01-04-2024 to "
               "15-06-2024); FY 2024-25 funds statement (01-04-2024 to 15-06-2024)"))
        << log_dump();
    EXPECT_TRUE(logged("Done: 2 file(s) downloaded and imported")) << log_dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks WHERE broker='ZERODHA' AND "
                    "client_code='AB1234' AND fy=2024 AND covered_to='2024-06-15' AND rows > 0"),
              2);
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    EXPECT_EQ(site.header_faults(), 0);

    reset_browser_session(*app_.broker_browser);
    EXPECT_EQ(run_session(), 0) << log_dump();
    EXPECT_EQ(log_texts().back(), "Everything is in the books through yesterday.") << log_dump();
}

// Console names the client in the file names it sends: files of another
// account than the one logged in are refused and deleted, nothing of them
// reaches the books or the download index.
TEST_F(BrowserDownloads, ConsoleFilesOfAnotherClientAreRefusedAndNothingIsImported) {
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view";
    record_earlier_console_years();
    test::ZerodhaFill fill;
    fill.trade_date = "2024-05-02";
    fill.exec_time = "2024-05-02T09:15:02";
    test::ConsoleSiteContent content;
    content.heat_map["EQ"]["2024-05-02"] = {1, 0};
    content.tradebook_csv["EQ"] = test::zerodha_tradebook_csv({fill});
    content.ledger_csv["EQ"] = std::string(test::ZERODHA_LEDGER_HEADER) +
                               "\nOpening Balance,2024-04-01,,,,,0\n"
                               "Funds added,2024-04-02,,Bank Receipts,0,100,100\n"
                               "Closing Balance,2024-06-15,,,,,100\n";
    content.file_client = "zz9999";
    test::FakeConsoleSite site(content);
    ASSERT_TRUE(set_broker_start_page_override("ZERODHA", site.tradebook_page()));
    app_.service_addresses.console_site_root = site.site().origin() + "/";
    open("ZERODHA", "AB1234");

    EXPECT_EQ(run_session(), 0) << log_dump();
    EXPECT_TRUE(
        logged("FAILED — FY 2024-25 Equity trade book (01-04-2024 to 15-06-2024): the "
               "file is for another client"))
        << log_dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tradebook"), 0);
    // Only the segments without trades are recorded, as empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks WHERE fy=2024 AND (rows > 0 OR "
                    "segment IN ('EQ', ''))"),
              0);
    const std::filesystem::path saved = app_.book->path.parent_path() / "downloads";
    size_t files = 0;
    if (std::filesystem::exists(saved)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(saved)) {
            files += entry.is_regular_file() ? 1 : 0;
        }
    }
    EXPECT_EQ(files, 0u) << "the refused file is not kept";
}

// Looked at, not compared: the Browser page with the real view showing a
// broker's sign-in page, before the login and while downloading, light and
// dark, as PNG files in the build's screenshots folder.
TEST_F(BrowserDownloads, BrowserPageWithTheViewUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::FakeSite site;
    site.serve_html("/web/login",
                    "<!doctype html><html><body style='font-family:sans-serif;margin:40px'>"
                    "<h2>Sign in to your trading account</h2>"
                    "<p><label>Client ID <input value='XY12345'></label></p>"
                    "<p><label>Password <input type='password' value='secret'></label></p>"
                    "<button>Continue</button></body></html>");
    ASSERT_TRUE(set_broker_start_page_override("FYERS", site.url("/web/login")));
    const std::filesystem::path book_path = app_.book->path;
    app_.book.reset();
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv display("DISPLAY", screen.display());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv bridge("NO_AT_BRIDGE", "1");
    // Xvfb has no GPU: WebKit paints without its compositor.
    test::ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "browser-view";
    scenes.names = {"sign-in", "downloading"};
    scenes.frames_per_scene = 40;
    scenes.seconds_per_scene = 4;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
        app->service_addresses.fyers_domain = "127.0.0.1";
        open_broker_browser(*app, BrowserLoginRequest{"FYERS", "XY12345"}, creation.repaint,
                            create_web_view);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::Browser;
        ASSERT_TRUE(app->broker_browser && app->broker_browser->session);
        BrowserSession& session = *app->broker_browser->session;
        reset_browser_session(*app->broker_browser);
        app->broker_browser->page_state->logged_in = false;
        if (scene == 0) return;
        app->broker_browser->page_state->logged_in = true;
        session.client_code = "XY12345";
        session.stage = BrowserStage::Downloading;
        session.log = {
            {false, "--- FYERS XY12345: logged in"},
            {false,
             "Logged in as XY12345. To download (2): FY 2024-25 trade book (01-04-2024 to "
             "15-06-2024); FY 2024-25 ledger (01-04-2024 to 15-06-2024)"},
            {false,
             "FY 2024-25 trade book (01-04-2024 to 15-06-2024): 1 rows → "
             "downloads/fyers/tradebook-XY12345-2024-25-20240401-20240615.json; imported 1 new, "
             "0 already present"},
        };
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 4u);
    app.reset();
}

}  // namespace
}  // namespace qm
