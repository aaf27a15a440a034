// Opening the broker browser for a login request: the registry's broker, a
// profile folder per broker account, the web view made at the start page
// with its handlers, the download session, and the failures, each reported
// once in the status line and log while everything else stays as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "app_jobs.h"
#include "db/broker_registry.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/web_view_testing.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TempDataFolder;

// Requests go through open_broker_browser itself; only the view creator is swapped, so no real web
// view is started and what the app does to the view can be read back from its recorded calls.
class BrokerBrowserOpening : public ::testing::Test {
  protected:
    // Makes recording views; last points at the one made most recently.
    WebViewCreator recording() {
        // Captures the fixture by address, so a creator kept in a case table works only while the
        // test object lives.
        return [this](const fs::path& profile, const std::string& url,
                      WebViewHandlers handlers) -> Result<std::unique_ptr<WebView>> {
            auto view = std::make_unique<RecordingWebView>(profile, url, std::move(handlers));
            // Taken before the move below. The app ends up owning the view, so last is a bare
            // pointer that dangles once the app drops that view.
            last = view.get();
            return std::unique_ptr<WebView>(std::move(view));
        };
    }
    void open(const std::string& code, const std::string& client) {
        open_broker_browser(app, BrowserLoginRequest{code, client}, RepaintHandle(), recording());
    }

    // Declared before app, so the data folder is set up before App is constructed and outlives it.
    TempDataFolder data;
    App app;
    RecordingWebView* last = nullptr;
};

TEST_F(BrokerBrowserOpening, AZerodhaRequestOpensItsProfileAtTheStartPageAndGoesToTheBrowser) {
    app.page = Page::Import;
    open("zerodha", "AB1234");
    ASSERT_TRUE(app.broker_browser) << app.status_line;
    const BrokerBrowser& browser = *app.broker_browser;
    // The registry supplies the expected address, so a changed start page needs no edit here.
    const std::string start = *find_broker("ZERODHA")->start_page;
    EXPECT_EQ(browser.broker_code, "ZERODHA");
    EXPECT_EQ(browser.client_code, "AB1234");
    // The folder name is lower-cased, AB1234 giving ab1234, while client_code above keeps the case
    // it was given in.
    EXPECT_EQ(browser.profile_folder, data.path() / "browser" / "zerodha-ab1234");
    EXPECT_TRUE(fs::is_directory(browser.profile_folder));
    EXPECT_EQ(browser.start_url, start);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->profile_folder(), browser.profile_folder);
    // A single create call: opening neither places nor shows the view, which agrees with
    // last_bounds and shown below.
    EXPECT_EQ(last->calls(), std::vector<std::string>{"create " + start});
    ASSERT_TRUE(browser.page_state);
    EXPECT_EQ(browser.page_state->current_url, start);
    EXPECT_TRUE(browser.page_state->loading);
    EXPECT_FALSE(browser.page_state->logged_in);
    ASSERT_TRUE(browser.session);
    EXPECT_EQ(browser.session->downloads_folder, data.path() / "downloads" / "zerodha");
    EXPECT_EQ(browser.session->stage, BrowserStage::WaitingForLogin);
    // Opening only records where downloads will go; unlike the profile folder, this one is not
    // created yet.
    EXPECT_FALSE(fs::exists(data.path() / "downloads"));
    EXPECT_FALSE(browser.last_bounds);
    EXPECT_FALSE(browser.shown);
    EXPECT_EQ(app.page, Page::Browser);
    EXPECT_TRUE(app.status_log.empty());
}

TEST_F(BrokerBrowserOpening, ProfileNamesKeepAccountsApart) {
    struct Case {
        std::string code, client;
        bool with_book;
        std::string profile, downloads;
    };
    // An empty client code becomes default- plus the open book's PAN in lower case, or nothing
    // after the dash without a book. A given code is lower-cased and its other characters become
    // underscores: Ab 1.2 gives ab_1_2. Zoë·K gives two underscores, one for each non-ASCII
    // character; counting UTF-8 bytes would give four.
    const std::vector<Case> cases = {
        {"FYERS", "", false, "fyers-default-", "fyers"},
        {"FYERS", "", true, "fyers-default-abcde1234f", "fyers"},
        {"dhan", "Ab 1.2", false, "dhan-ab_1_2", "dhan"},
        {"ANGELONE", "Zoë·K", false, "angelone-zo__k", "angelone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + "/" + c.client);
        // Dropped for each case, since a book left open would put its PAN into the next default
        // name.
        app.book.reset();
        if (c.with_book) app.book = test::make_book();
        open(c.code, c.client);
        ASSERT_TRUE(app.broker_browser) << app.status_line;
        EXPECT_EQ(app.broker_browser->profile_folder.filename(), c.profile);
        EXPECT_EQ(app.broker_browser->session->downloads_folder.filename(), c.downloads);
    }
    app.book.reset();
    // Two accounts of one broker: two folders.
    open("DHAN", "A1");
    // The second opening replaces the browser held by the app but leaves the first account's
    // folder on disk.
    open("DHAN", "A2");
    EXPECT_TRUE(fs::is_directory(data.path() / "browser" / "dhan-a1"));
    EXPECT_TRUE(fs::is_directory(data.path() / "browser" / "dhan-a2"));
    EXPECT_EQ(app.broker_browser->client_code, "A2");
}

TEST_F(BrokerBrowserOpening, FailuresAreReportedOnceAndKeepTheEarlierBrowser) {
    open("FYERS", "F1");
    ASSERT_TRUE(app.broker_browser);
    // Kept apart from last, which a recording creator would overwrite if a refused request still
    // got as far as making a view.
    RecordingWebView* earlier = last;
    app.page = Page::Import;

    struct Case {
        std::string code;
        WebViewCreator creator;
        std::string text;
    };
    // The first two cases carry a creator that works, so their failure has to come from the broker
    // check and not from the view.
    const std::vector<Case> cases = {
        {"nosuch", recording(), "unknown broker nosuch"},
        {"GROWW", recording(), "logging in to Groww is not supported yet"},
        {"ZERODHA", test::failing_web_view_creator(),
         "could not start the in-app browser (is WebKitGTK 4.1 installed?): the embedded web "
         "view is not available in this build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Emptied for each case, so the comparison below proves that exactly one entry was added.
        app.status_log.clear();
        open_broker_browser(app, BrowserLoginRequest{c.code, "Z9"}, RepaintHandle(), c.creator);
        EXPECT_EQ(app.status_line, c.text);
        EXPECT_EQ(app.status_log, std::vector<std::string>{"Broker login FAILED — " + c.text});
        EXPECT_EQ(app.page, Page::Import);
        ASSERT_TRUE(app.broker_browser);
        EXPECT_EQ(app.broker_browser->view.get(), earlier);
        EXPECT_EQ(app.broker_browser->client_code, "F1");
    }
    // No folder for the brokers refused before step 7; the failing host
    // leaves the one it was given.
    EXPECT_FALSE(fs::exists(data.path() / "browser" / "groww-z9"));
    EXPECT_TRUE(fs::is_directory(data.path() / "browser" / "zerodha-z9"));
}

TEST_F(BrokerBrowserOpening, AFolderThatCannotBeMadeIsReportedWithoutThePan) {
    app.book = test::make_book();
    // A plain file where the parent folder belongs makes creating anything beneath it fail.
    test::write_file(data.path() / "browser", "not a folder");
    open("FYERS", "");
    EXPECT_FALSE(app.broker_browser);
    EXPECT_TRUE(app.status_line.starts_with("could not create "));
    // The message names the folder only as far as the part that would be the PAN.
    EXPECT_NE(app.status_line.find("fyers-default-"), std::string::npos);
    ASSERT_EQ(app.status_log.size(), 1u);
    EXPECT_EQ(app.status_log[0], "Broker login FAILED — " + app.status_line);
    // Both spellings are searched for: the book holds the PAN in upper case, the folder name in
    // lower case.
    for (const std::string& text : {app.status_line, app.status_log[0]}) {
        EXPECT_EQ(text.find("ABCDE1234F"), std::string::npos) << text;
        EXPECT_EQ(text.find("abcde1234f"), std::string::npos) << text;
    }
}

TEST_F(BrokerBrowserOpening, TheHandlersShareThePageStateAndOnlyTheBrokersPagesPost) {
    open("ZERODHA", "AB1");
    ASSERT_TRUE(last);
    WebViewHandlers& h = last->handlers();
    // The same object the handlers write to, so their effects show here without a frame being run.
    BrowserPageState& state = *app.broker_browser->page_state;
    h.on_page_load("https://console.zerodha.com/reports", false);
    EXPECT_FALSE(state.loading);
    EXPECT_EQ(state.current_url, "https://console.zerodha.com/reports");
    EXPECT_TRUE(h.on_navigation("https://kite.zerodha.com/x"));
    EXPECT_TRUE(state.loading);
    // The host must be the broker's domain or end in a dot followed by it. The second host ends in
    // the same letters without that dot, the third only begins with the domain, and both messages
    // are dropped.
    h.on_message("https://console.zerodha.com/a", "ok");
    h.on_message("https://evilzerodha.com/a", "bad");
    h.on_message("https://zerodha.com.evil.io/a", "bad");
    EXPECT_EQ(state.queued_messages, std::vector<std::string>{"ok"});
    h.on_new_window("https://zerodha.com/popup");
    EXPECT_EQ(state.new_window_url, "https://zerodha.com/popup");
}

}  // namespace
}  // namespace qm
