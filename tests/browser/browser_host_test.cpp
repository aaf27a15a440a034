// The broker browser's host rules: whose pages may post messages, when a
// Console address means logged in (and how a page load keeps or drops the
// flag), the console log's lines, and "Log out", also when clearing the
// profile fails.
#include "browser/browser_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "browser/browser_handlers.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BrowserHost, MessagesAreQueuedOnlyFromTheBrokersOwnHost) {
    struct Case {
        const char* broker;
        const char* start;
        const char* page;
        bool queued;
    };
    const Case cases[] = {
        // Fyers: the domain and any host below it.
        {"FYERS", "https://login.fyers.test/", "https://fyers.test/x", true},
        {"FYERS", "https://login.fyers.test/", "https://trade.fyers.test/x?y=1", true},
        {"FYERS", "https://login.fyers.test/", "https://A.B.FYERS.TEST:8443/", true},
        {"FYERS", "https://login.fyers.test/", "https://evilfyers.test/", false},
        {"FYERS", "https://login.fyers.test/", "https://fyers.test.evil.example/", false},
        {"FYERS", "https://login.fyers.test/", "https://x@evil.example/?fyers.test", false},
        {"FYERS", "https://login.fyers.test/", "file:///fyers.test/", false},
        // The others: exactly the start page's host and port.
        {"DHAN", "https://web.dhan.test/login", "https://web.dhan.test/orders", true},
        {"DHAN", "https://web.dhan.test/login", "https://WEB.dhan.test:443/", true},
        {"DHAN", "https://web.dhan.test/login", "https://api.dhan.test/", false},
        {"DHAN", "https://web.dhan.test/login", "https://dhan.test/", false},
        {"DHAN", "https://web.dhan.test/login", "https://web.dhan.test:8443/", false},
        {"DHAN", "https://web.dhan.test/login", "http://web.dhan.test/", false},
        {"ZERODHA", "http://127.0.0.1:4100/", "http://127.0.0.1:4100/dashboard", true},
        {"ZERODHA", "http://127.0.0.1:4100/", "http://127.0.0.1:4101/dashboard", false},
        {"ANGELONE", "https://trade.angel.test/", "https://trade.angel.test/", true},
        {"ANGELONE", "https://trade.angel.test/", "https://other.angel.test/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.broker) + " " + c.page);
        auto state = std::make_shared<BrowserPageState>();
        ServiceAddresses addresses;
        addresses.fyers_domain = "fyers.test";
        WebViewHandlers handlers =
            broker_browser_handlers(state, c.broker, c.start, addresses, RepaintHandle());
        handlers.on_message(c.page, "{\"type\":\"LOGGEDIN\"}");
        EXPECT_EQ(state->queued_messages.size(), c.queued ? 1u : 0u);
    }
}

TEST(BrowserHost, OnlyConsolePagesPastTheLoginAreLoggedIn) {
    const std::string root = "https://console.test/";
    struct Case {
        const char* broker;
        std::string url;
        bool logged_in;
    };
    const Case cases[] = {
        {"ZERODHA", root, false},
        {"ZERODHA", root + "login?next=/dashboard", false},
        {"ZERODHA", root + "?redirect=dashboard", false},
        {"ZERODHA", root + "dashboard", true},
        {"ZERODHA", "https://console.test.evil.example/dashboard", false},
        {"ZERODHA", "https://kite.test/dashboard", false},
        {"FYERS", root + "dashboard", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_console_logged_in_url(c.broker, c.url, root), c.logged_in);
    }
    EXPECT_FALSE(is_console_logged_in_url("ZERODHA", root + "dashboard", ""));
}

TEST(BrowserHost, APageLoadSetsTheFlagForZerodhaAndLeavesBackOfficeLoginsAlone) {
    ServiceAddresses addresses;
    addresses.console_site_root = "https://console.test/";
    auto zerodha = std::make_shared<BrowserPageState>();
    WebViewHandlers z = broker_browser_handlers(zerodha, "ZERODHA", "https://kite.test/", addresses,
                                                RepaintHandle());
    z.on_page_load("https://console.test/dashboard", false);
    EXPECT_TRUE(zerodha->logged_in);
    EXPECT_FALSE(zerodha->loading);
    EXPECT_EQ(zerodha->current_url, "https://console.test/dashboard");
    z.on_page_load("https://console.test/login", true);
    EXPECT_FALSE(zerodha->logged_in);
    EXPECT_TRUE(zerodha->loading);

    // A back-office broker's flag comes from its page's message alone.
    auto fyers = std::make_shared<BrowserPageState>();
    fyers->logged_in = true;
    WebViewHandlers f = broker_browser_handlers(fyers, "FYERS", "https://login.fyers.test/",
                                                addresses, RepaintHandle());
    f.on_page_load("https://login.fyers.test/", false);
    EXPECT_TRUE(fyers->logged_in);
}

TEST(BrowserHost, ConsoleLinesAreTheTimeAndTheTextInTheDaysFile) {
    test::TempDataFolder data;
    const DateTime morning{make_date(2025, 6, 10), {9, 5, 7}};
    append_console_log(data.path(), morning, "Logged in as AB1234.");
    append_console_log(data.path(), {make_date(2025, 6, 10), {23, 59, 59}}, "WARN late");
    append_console_log(data.path(), {make_date(2025, 6, 11), {0, 0, 1}}, "next day");
    EXPECT_EQ(read_file(data.path() / "logs" / "console-2025-06-10.log"),
              "09:05:07 Logged in as AB1234.\n23:59:59 WARN late\n");
    EXPECT_EQ(read_file(data.path() / "logs" / "console-2025-06-11.log"), "00:00:01 next day\n");

    // A "logs" that is a file: the line is lost, nothing fails.
    test::TempDataFolder blocked;
    std::ofstream(blocked.path() / "logs") << "x";
    append_console_log(blocked.path(), morning, "lost");
    EXPECT_EQ(read_file(blocked.path() / "logs"), "x");
}

class BrowserHostLogOut : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<RecordingWebView>("/nowhere", "https://x", WebViewHandlers{});
        view = owned.get();
        browser.broker_code = "FYERS";
        browser.view = std::move(owned);
        browser.start_url = "https://login.fyers.test/";
        browser.page_state = std::make_shared<BrowserPageState>();
        browser.page_state->logged_in = true;
        browser.page_state->queued_messages = {"{\"type\":\"DONE\"}"};
        browser.session.emplace(data.path() / "downloads" / "fyers");
        browser.session->stage = BrowserStage::Downloading;
        browser.session->log = {{false, "Logged in as AB1234."}};
        browser.session->files_downloaded = 2;
        browser.session->confirmed_client = "AB1234";
    }
    std::string console_log() {
        return read_file(console_log_path(data.path(), today_local_date()));
    }

    test::TempDataFolder data;
    test::FixedToday today{make_date(2025, 6, 10)};
    BrokerBrowser browser;
    RecordingWebView* view = nullptr;
};

TEST_F(BrowserHostLogOut, ClearsTheProfileResetsTheSessionAndLoadsTheStartPage) {
    log_out_of_broker(browser, "ABCPE1234F");
    EXPECT_EQ(view->calls(), (std::vector<std::string>{"create https://x", "clear website data",
                                                       "load https://login.fyers.test/"}));
    EXPECT_FALSE(browser.page_state->logged_in);
    EXPECT_TRUE(browser.page_state->queued_messages.empty());
    ASSERT_TRUE(browser.session);
    EXPECT_EQ(browser.session->stage, BrowserStage::WaitingForLogin);
    EXPECT_TRUE(browser.session->log.empty());
    EXPECT_EQ(browser.session->files_downloaded, 0u);
    EXPECT_EQ(browser.session->confirmed_client, "AB1234");
    EXPECT_EQ(console_log(), "");
}

TEST_F(BrowserHostLogOut, AFailingClearGoesToTheConsoleLogAloneAndStillResets) {
    view->clear_error = "no profile at /data/browser/fyers-default-abcpe1234f";
    log_out_of_broker(browser, "ABCPE1234F");
    const std::string log = console_log();
    EXPECT_NE(log.find(" WARN could not clear the FYERS session: no profile at "
                       "/data/browser/fyers-default-abcpeXXXXf\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("abcpe1234f"), std::string::npos);
    EXPECT_TRUE(browser.session->log.empty());
    EXPECT_EQ(browser.session->stage, BrowserStage::WaitingForLogin);
    EXPECT_FALSE(browser.page_state->logged_in);
    EXPECT_EQ(view->calls().back(), "load https://login.fyers.test/");
}

TEST(BrowserHost, HidingTheViewHandsTheFocusBackOnce) {
    BrokerBrowser browser;
    auto owned = std::make_unique<RecordingWebView>("/nowhere", "https://x", WebViewHandlers{});
    RecordingWebView* view = owned.get();
    browser.view = std::move(owned);
    int focused = 0;
    browser.focus_main_window = [&] { ++focused; };
    hide_browser_view(browser);
    EXPECT_EQ(focused, 0);
    browser.shown = true;
    hide_browser_view(browser);
    hide_browser_view(browser);
    EXPECT_EQ(focused, 1);
    EXPECT_FALSE(browser.shown);
    EXPECT_EQ(view->calls().back(), "hide");
}

}  // namespace
}  // namespace qm
