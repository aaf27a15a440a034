// The Browser page in headless frames with a recording view: the header and
// address line, the view placed on the screen from the main window's corner
// (and moved only when that place changes), hidden while logged in and when
// the user leaves (the download goes on, its card on the Import page), the
// PAN question's two answers, "Log out" while busy, pop-ups loaded in place,
// and the download card's buttons.
#include "ui/pages/browser_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>

#include "app.h"
#include "app_jobs.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/import_page.h"
#include "ui/theme.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class FakeWindow : public WindowControl {
  public:
    void set_title(const std::string&) override {}
    void set_icon(const RgbaImage&) override {}
    std::optional<uint64_t> load_texture(std::string_view, const RgbaImage&) override {
        return std::nullopt;
    }
    ScreenPoint content_position() const override { return at; }
    void focus() override { ++focused; }

    ScreenPoint at{100, 50};
    int focused = 0;
};

class BrowserPage : public ::testing::Test {
  protected:
    void SetUp() override {
        install_book(app, test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F")));
        open_broker_browser(app, BrowserLoginRequest{"ZERODHA", "AB1234"}, RepaintHandle(),
                            [this](const fs::path& profile, const std::string& url,
                                   WebViewHandlers handlers) -> Result<std::unique_ptr<WebView>> {
                                auto made = std::make_unique<RecordingWebView>(profile, url,
                                                                               std::move(handlers));
                                view = made.get();
                                return std::unique_ptr<WebView>(std::move(made));
                            });
        ASSERT_TRUE(app.broker_browser) << app.status_line;
        app.broker_browser->page_state->loading = false;
        app.broker_browser->focus_main_window = [this] { window.focus(); };
        ctx.window = &window;
        ctx.services.open_folder = [this](const fs::path& folder) { opened.push_back(folder); };
    }
    BrokerBrowser& browser() { return *app.broker_browser; }
    BrowserSession& session() { return *app.broker_browser->session; }
    BrowserPageState& state() { return *app.broker_browser->page_state; }
    void frame() { ui.frame(draw, 1.0); }
    bool click(std::string_view label) { return ui.click(label, draw); }
    bool shown(std::string_view label) { return ui.find(label).has_value(); }
    // The view's calls since the last look.
    std::vector<std::string> new_calls() {
        const std::vector<std::string>& all = view->calls();
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // A session waiting for the answer about AB1234, with two held
    // messages and a newer one queued.
    void ask_the_pan_question() {
        session().client_code = "AB1234";
        session().stage = BrowserStage::AwaitingAnswer;
        session().resume_stage = BrowserStage::IdentifyingClient;
        session().question =
            "No client ID is saved for this broker. Is AB1234 an account of Meera Traders (PAN "
            "ABCPEXXXXF)?";
        session().held_messages = {"held 1", "held 2"};
        state().queued_messages = {"newer"};
    }

    test::TempDataFolder data;
    test::FixedToday today{make_date(2025, 6, 10)};
    test::HeadlessUi ui;
    App app;
    FakeWindow window;
    FrameContext ctx;
    RecordingWebView* view = nullptr;
    size_t seen = 0;
    std::vector<fs::path> opened;
    std::function<void()> draw = [this] {
        test::draw_in_light_window("page", [this] {
            if (app.page == Page::Browser) {
                draw_browser_page(app, ctx);
            } else {
                draw_import_page(app, nullptr, ctx.services.open_folder);
            }
        });
    };
};

TEST_F(BrowserPage, WithoutABrowserTheImportPageTakesOverInTheSameFrame) {
    app.broker_browser.reset();
    app.page = Page::Browser;
    frame();
    EXPECT_EQ(app.page, Page::Import);
}

TEST_F(BrowserPage, NotLoggedInShowsTheAddressAndPlacesTheViewFromTheWindowsCorner) {
    state().current_url = "https://kite.test/login?x=1";
    frame();
    EXPECT_TRUE(shown("Zerodha · AB1234"));
    EXPECT_TRUE(shown("Log in to continue"));
    EXPECT_TRUE(shown("https://kite.test/login?x=1"));
    for (const char* label : {"‹ Import", "⟳", "⌂", "←"}) EXPECT_TRUE(shown(label)) << label;
    EXPECT_FALSE(shown("Log out"));
    EXPECT_TRUE(shown("Trade books & funds statements the books are missing"));
    EXPECT_TRUE(shown("starts when you log in"));

    const auto area = ui.find("web view");
    ASSERT_TRUE(area);
    // The view lies inside its 1-point outline, from the window's corner.
    const ScreenRect expected{100 + static_cast<int>(area->min_x) + 1,
                              50 + static_cast<int>(area->min_y) + 1,
                              static_cast<int>(area->max_x - area->min_x) - 2,
                              static_cast<int>(area->max_y - area->min_y) - 2};
    EXPECT_EQ(new_calls(),
              (std::vector<std::string>{"create " + browser().start_url,
                                        fmt::format("bounds {},{} {}x{}", expected.x, expected.y,
                                                    expected.width, expected.height),
                                        "show", "focus"}));
    EXPECT_TRUE(browser().shown);

    frame();
    EXPECT_TRUE(new_calls().empty()) << "no move, no call";
    window.at = {340, 80};
    frame();
    EXPECT_EQ(
        new_calls(),
        (std::vector<std::string>{fmt::format("bounds {},{} {}x{}", expected.x + 240,
                                              expected.y + 30, expected.width, expected.height)}));
}

TEST_F(BrowserPage, BoundsAreScaledOnceRoundedAndAtLeastOnePixel) {
    struct Case {
        ScreenPoint origin;
        PointRect area;
        float ppp;
        ScreenRect bounds;
    };
    const Case cases[] = {
        {{0, 0}, {10.2f, 20.6f, 100, 200}, 1.5f, {15, 31, 150, 300}},
        {{100, 50}, {10.2f, 20.6f, 100, 200}, 1.5f, {115, 81, 150, 300}},
        {{340, 80}, {10.2f, 20.6f, 100, 200}, 1.5f, {355, 111, 150, 300}},
        {{0, 0}, {10.2f, 20.6f, 0, 0}, 1.5f, {15, 31, 1, 1}},
        {{0, 0}, {0.5f, -0.5f, 2.5f, 0.2f}, 1, {1, -1, 3, 1}},
        {{INT_MAX, 0}, {1e12f, 0, 1e12f, 1}, 1, {INT_MAX, 0, INT_MAX, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{},{} {}x{}", c.area.x, c.area.y, c.area.width, c.area.height));
        EXPECT_EQ(web_view_bounds(c.origin, c.area, c.ppp), c.bounds);
    }
}

TEST_F(BrowserPage, LoggedInHidesTheViewAndLeavingKeepsTheDownloadGoing) {
    frame();
    ASSERT_TRUE(browser().shown);
    new_calls();
    state().logged_in = true;
    session().stage = BrowserStage::Downloading;
    session().log = {{false, "Logged in as AB1234. To download (2): …"}};
    frame();
    EXPECT_EQ(new_calls(), std::vector<std::string>{"hide"});
    EXPECT_EQ(window.focused, 1);
    EXPECT_FALSE(browser().shown);
    EXPECT_TRUE(shown("Logged in"));
    EXPECT_TRUE(shown("Log out"));
    EXPECT_TRUE(shown("downloading…"));
    EXPECT_FALSE(shown("web view"));
    EXPECT_FALSE(shown(browser().start_url));
    // The log fills the page's height.
    const auto line = ui.find("Logged in as AB1234. To download (2): …");
    ASSERT_TRUE(line);

    // Back on the Import page the session goes on, its card under the
    // brokers card; coming back while logged in does not show the view.
    ASSERT_TRUE(click("‹ Import"));
    EXPECT_EQ(app.page, Page::Import);
    ASSERT_TRUE(app.broker_browser && app.broker_browser->session);
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
    frame();
    EXPECT_TRUE(shown("Trade books & funds statements the books are missing"));
    EXPECT_TRUE(shown("downloading…"));
    EXPECT_TRUE(shown("Logged in as AB1234. To download (2): …"));
    app.page = Page::Browser;
    frame();
    EXPECT_FALSE(browser().shown);

    // Forgetting the login brings the address line and the view back.
    state().logged_in = false;
    frame();
    EXPECT_TRUE(browser().shown);
    EXPECT_TRUE(shown("web view"));
}

TEST_F(BrowserPage, LeavingWhileNotLoggedInHidesTheView) {
    frame();
    ASSERT_TRUE(browser().shown);
    ASSERT_TRUE(click("‹ Import"));
    EXPECT_EQ(app.page, Page::Import);
    EXPECT_FALSE(browser().shown);
    EXPECT_EQ(view->calls().back(), "hide");
}

TEST_F(BrowserPage, LogOutWaitsWhileTheSessionIsBusy) {
    state().logged_in = true;
    for (BrowserStage busy : {BrowserStage::OpeningTradebook, BrowserStage::IdentifyingClient,
                              BrowserStage::Surveying, BrowserStage::Downloading}) {
        session().stage = busy;
        frame();
        new_calls();
        ASSERT_TRUE(click("Log out"));
        EXPECT_TRUE(new_calls().empty()) << static_cast<int>(busy);
        EXPECT_TRUE(state().logged_in);
    }
    session().stage = BrowserStage::Finished;
    frame();
    ASSERT_TRUE(click("Log out"));
    EXPECT_EQ(new_calls(),
              (std::vector<std::string>{"clear website data", "load " + browser().start_url}));
    EXPECT_FALSE(state().logged_in);
    EXPECT_EQ(session().stage, BrowserStage::WaitingForLogin);
}

TEST_F(BrowserPage, YesResumesWithTheHeldMessagesFirst) {
    ask_the_pan_question();
    frame();
    EXPECT_TRUE(shown(*session().question));
    EXPECT_TRUE(shown("starts when you log in"));
    EXPECT_FALSE(shown("Check again"));
    ASSERT_TRUE(click("Yes, it is this PAN's account"));
    EXPECT_EQ(state().queued_messages, (std::vector<std::string>{"held 1", "held 2", "newer"}));
    EXPECT_TRUE(session().held_messages.empty());
    EXPECT_FALSE(session().question);
    EXPECT_EQ(session().stage, BrowserStage::IdentifyingClient);
    EXPECT_EQ(session().confirmed_client, "AB1234");
    ASSERT_FALSE(session().log.empty());
    EXPECT_EQ(session().log.back(),
              (SessionLogLine{false, "You confirmed AB1234 is this PAN's account."}));
    frame();
    EXPECT_FALSE(shown("Yes, it is this PAN's account"));
}

TEST_F(BrowserPage, NoStopsTheSessionAndTheHeldMessagesAreNeverHandled) {
    ask_the_pan_question();
    frame();
    ASSERT_TRUE(click("No, stop"));
    const std::string stopped =
        "FAILED — stopped: AB1234 is not this PAN's account, so nothing was downloaded; log out "
        "and log in to this PAN's account";
    EXPECT_EQ(session().log.back(), (SessionLogLine{true, stopped}));
    EXPECT_EQ(session().stage, BrowserStage::Finished);
    EXPECT_TRUE(session().held_messages.empty());
    EXPECT_EQ(state().queued_messages, std::vector<std::string>{"newer"});
    EXPECT_TRUE(session().confirmed_client.empty());
    frame();
    EXPECT_FALSE(shown("starts when you log in"));
    EXPECT_FALSE(shown("No, stop"));
    EXPECT_TRUE(shown("Check again"));
    EXPECT_EQ(ui.colour_of(stopped), palette_for(false).bad);
}

TEST_F(BrowserPage, AnAnswerOutsideTheQuestionChangesNothing) {
    ask_the_pan_question();
    for (BrowserStage stage :
         {BrowserStage::WaitingForLogin, BrowserStage::Downloading, BrowserStage::Finished}) {
        session().stage = stage;
        for (PanAnswer answer : {PanAnswer::Yes, PanAnswer::No}) {
            apply_pan_answer(browser(), answer);
            EXPECT_EQ(session().stage, stage);
            EXPECT_TRUE(session().log.empty());
            EXPECT_TRUE(session().question);
            EXPECT_EQ(session().held_messages.size(), 2u);
            EXPECT_EQ(state().queued_messages, std::vector<std::string>{"newer"});
        }
    }
}

TEST_F(BrowserPage, PopUpsLoadInPlaceOnlyForWebAddresses) {
    frame();
    new_calls();
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x",
                            "HTTPS://kite.test/popup", "http://127.0.0.1:4100/x"}) {
        SCOPED_TRACE(url);
        state().new_window_url = url;
        frame();
        EXPECT_FALSE(state().new_window_url);
        const std::vector<std::string> calls = new_calls();
        if (std::string_view(url).starts_with("HTTP") ||
            std::string_view(url).starts_with("http")) {
            EXPECT_EQ(calls, std::vector<std::string>{std::string("load ") + url});
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(BrowserPage, TheCardsButtonsOpenTheFolderAndCheckAgain) {
    session().log = {{false, "Logged in as AB1234."},
                     {true, "Skipped nothing"},
                     {true, "FAILED — the page said no"}};
    frame();
    EXPECT_EQ(ui.colour_of("Logged in as AB1234."), palette_for(false).text);
    EXPECT_EQ(ui.colour_of("Skipped nothing"), palette_for(false).warn);
    EXPECT_EQ(ui.colour_of("FAILED — the page said no"), palette_for(false).bad);
    ASSERT_TRUE(click("Downloaded files"));
    EXPECT_TRUE(fs::is_directory(session().downloads_folder));
    EXPECT_EQ(opened, std::vector<fs::path>{session().downloads_folder});
    EXPECT_FALSE(shown("Check again"));

    session().stage = BrowserStage::Finished;
    session().files_downloaded = 3;
    frame();
    ASSERT_TRUE(click("Check again"));
    EXPECT_EQ(session().stage, BrowserStage::WaitingForLogin);
    EXPECT_TRUE(session().log.empty());
    EXPECT_EQ(session().files_downloaded, 0u);
}

}  // namespace
}  // namespace qm
