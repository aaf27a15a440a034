// The Import page in headless frames: the brokers card for each kind of
// saved broker, what a click asks for (the open session, another account),
// the log card's colours, "Rebuild books" showing in the same frame, and a
// failed login as the next frame shows it.
#include "ui/pages/import_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app.h"
#include "app_jobs.h"
#include "db/accounts.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "support/web_view_testing.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Each test gets a fresh app with one book and draws the Import page alone, not the whole app
// update. A login request therefore stays in the app until the test takes it, and can be looked
// at.
class ImportPage : public ::testing::Test {
  protected:
    void SetUp() override {
        install_book(app, test::make_book(test::book_request("Import Holder")));
        // Starts with an empty log, so that the text for an empty log can be expected and the last
        // line is the test's own.
        app.status_log.clear();
    }
    void save(const char* broker, const char* client) {
        // A fatal failure here ends only this helper, not the test that called it.
        ASSERT_TRUE(add_saved_broker(*app.book, broker, client));
    }
    // A running browser for a broker account, with a recording view.
    RecordingWebView* run_browser(const std::string& broker, const std::string& client) {
        auto view = std::make_unique<RecordingWebView>("/nowhere", "https://x", WebViewHandlers{});
        // Taken before the view is moved into the app, which owns it from then on. The pointer is
        // good only as long as that browser session exists.
        RecordingWebView* seen = view.get();
        // Replaces a session that is already there, so the helper can be called again within a
        // test.
        app.broker_browser.emplace();
        app.broker_browser->broker_code = broker;
        app.broker_browser->client_code = client;
        app.broker_browser->view = std::move(view);
        return seen;
    }
    // A second's step, so that the cards have faded in.
    void frame() { ui.frame(draw, 1.0); }
    bool click(std::string_view label) { return ui.click(label, draw); }
    // Points at the middle of the item where the last frame drew it, then draws two more frames so
    // that the hover is seen and its hint can appear. Gives false when the item was not drawn.
    bool hover(std::string_view label) {
        auto item = ui.find(label);
        if (!item) return false;
        ui.move_pointer((item->min_x + item->max_x) / 2, (item->min_y + item->max_y) / 2);
        frame();
        frame();
        return true;
    }
    // Whether a glyph of the item's text is painted in that colour.
    bool drawn_in(std::string_view label, ImU32 colour) {
        auto item = ui.find(label);
        if (!item) return false;
        // The draw data and the logged rectangle both come from the last frame, so they belong
        // together.
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawVert& v : list->VtxBuffer) {
                // The colour must match exactly, alpha included. A card still fading in would not
                // match, which is why frame uses a step of a second.
                if (v.col == colour && v.pos.x >= item->min_x && v.pos.x <= item->max_x &&
                    v.pos.y >= item->min_y && v.pos.y <= item->max_y) {
                    return true;
                }
            }
        }
        return false;
    }

    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    // Points at this fixture and is used for plain frames and for clicks alike, so both draw the
    // same window.
    std::function<void()> draw = [this] {
        test::draw_in_light_window("page", [this] { draw_import_page(app); });
    };
};

TEST_F(ImportPage, WithoutSavedBrokersTheCardExplainsAndTheLogCardShows) {
    frame();
    EXPECT_TRUE(ui.find("Import broker files"));
    EXPECT_TRUE(ui.find("Rebuild books"));
    EXPECT_TRUE(ui.find("Download from your broker"));
    EXPECT_TRUE(
        ui.find("Log in to the broker right here. For Zerodha, Fyers, Dhan and Angel One, "
                "the trade books and ledgers the books are missing then download and "
                "import by themselves."));
    EXPECT_TRUE(ui.find("No brokers saved for this account. Add them under Setup → Brokers."));
    for (const LoggedItem& item : ui.items()) {
        // The explanation on the card also begins with these words and is let through by its
        // ending. Another label of this form would be a login button, which must not exist without
        // saved brokers.
        EXPECT_FALSE(item.label.starts_with("Log in to ") && !item.label.ends_with("themselves."))
            << item.label;
    }
    EXPECT_TRUE(ui.find("Log"));
    EXPECT_TRUE(ui.find("Nothing imported in this session yet."));

    ASSERT_TRUE(click("Manage brokers…"));
    EXPECT_EQ(app.page, Page::Brokers);
}

// Covers the four forms of a row: no login in the app, a login without a client code, a login with
// one, and the session already open.
TEST_F(ImportPage, EachSavedBrokerGetsItsControl) {
    save("GROWW", "G1");
    save("ZERODHA", "");
    save("FYERS", "F1");
    save("FYERS", "F2");
    // Fyers has two accounts, so the open mark must follow the client code as well as the broker.
    run_browser("FYERS", "F2");
    frame();
    EXPECT_TRUE(ui.find("Groww · G1"));
    EXPECT_FALSE(ui.find("Log in to Groww · G1"));
    EXPECT_TRUE(ui.find("Log in to Zerodha"));
    EXPECT_TRUE(ui.find("Log in to Fyers · F1"));
    EXPECT_TRUE(ui.find("Fyers · F2  (open)"));
    EXPECT_FALSE(ui.find("Fyers · F1  (open)"));
    EXPECT_FALSE(ui.find("No brokers saved for this account. Add them under Setup → Brokers."));

    ASSERT_TRUE(hover("Groww · G1"));
    EXPECT_TRUE(
        ui.find("In-app login for this broker is not available yet; import its files below."));
    // The click finds the row, but it asks for nothing and the page stays.
    ASSERT_TRUE(click("Groww · G1"));
    EXPECT_FALSE(app.browser_login_request);
    EXPECT_EQ(app.page, Page::Import);
}

TEST_F(ImportPage, TheOpenSessionGoesToTheBrowserAndAnotherAccountClosesItFirst) {
    save("ZERODHA", "");
    save("FYERS", "F1");
    save("FYERS", "F2");
    RecordingWebView* view = run_browser("FYERS", "F2");
    frame();
    ASSERT_TRUE(click("Fyers · F2  (open)"));
    EXPECT_EQ(app.page, Page::Browser);
    EXPECT_FALSE(app.browser_login_request);
    ASSERT_TRUE(app.broker_browser);
    // The same view as before, so the session was shown and not started anew.
    EXPECT_EQ(app.broker_browser->view.get(), view);

    struct Case {
        std::string label, broker, client;
    };
    for (const Case& c : std::vector<Case>{{"Log in to Fyers · F1", "FYERS", "F1"},
                                           {"Log in to Zerodha", "ZERODHA", ""}}) {
        SCOPED_TRACE(c.label);
        // The click of the case before changed the request and closed the browser, so each case
        // sets up all three again.
        app.page = Page::Import;
        app.browser_login_request.reset();
        run_browser("FYERS", "F2");
        frame();
        ASSERT_TRUE(click(c.label));
        // The old session is already gone when the request is made. The page stays on Import, as
        // the login itself starts only when the request is taken up.
        EXPECT_FALSE(app.broker_browser);
        ASSERT_TRUE(app.browser_login_request);
        EXPECT_EQ(app.browser_login_request->broker_code, c.broker);
        EXPECT_EQ(app.browser_login_request->client_code, c.client);
        EXPECT_EQ(app.page, Page::Import);
    }
}

TEST_F(ImportPage, LogLinesAreColouredByWhatTheySay) {
    const ThemePalette& light = palette_for(false);
    struct Case {
        std::string line;
        ImU32 colour;
    };
    // The first line carries both marks and has to be red, so FAILED is checked before the warning
    // sign. The match depends on case, and the word warnings alone does not colour a line.
    const std::vector<Case> cases = {
        {"Broker login FAILED — ⚠ no view", light.bad},
        {"⚠ 2 files skipped", light.warn},
        {"Books rebuilt: 3 vouchers generated, 0 warnings", light.text},
        {"failed in lower case", light.text},
    };
    for (const Case& c : cases) {
        // Each line is checked twice, here by the function and after the frame by the colour
        // really painted.
        EXPECT_EQ(log_line_colour(c.line, light), c.colour) << c.line;
        app.status_log.push_back(c.line);
    }
    frame();
    for (const Case& c : cases) EXPECT_TRUE(drawn_in(c.line, c.colour)) << c.line;
    EXPECT_FALSE(ui.find("Nothing imported in this session yet."));
}

TEST_F(ImportPage, RebuildBooksShowsItsResultInTheSameFrame) {
    frame();
    ASSERT_TRUE(click("Rebuild books"));
    ASSERT_FALSE(app.status_log.empty());
    EXPECT_TRUE(app.status_log.back().starts_with("Books rebuilt: ")) << app.status_log.back();
    // No frame is drawn between the click and this check, so the result has to be on the page
    // already.
    EXPECT_TRUE(ui.find(app.status_log.back()));
}

TEST_F(ImportPage, AFailedLoginShowsInRedOnTheNextFrame) {
    save("ZERODHA", "Z1");
    frame();
    ASSERT_TRUE(click("Log in to Zerodha · Z1"));
    ASSERT_TRUE(app.browser_login_request);
    // The frame update takes the request; the stand-in host fails.
    const BrowserLoginRequest request = *app.browser_login_request;
    app.browser_login_request.reset();
    open_broker_browser(app, request, RepaintHandle(), test::failing_web_view_creator());
    // The first part is the page's wording and the part after the colon is the error of the
    // failing creator, so both must reach the log.
    const std::string line =
        "Broker login FAILED — could not start the in-app browser (is WebKitGTK 4.1 installed?): "
        "the embedded web view is not available in this build";
    EXPECT_EQ(app.status_log.back(), line);
    frame();
    EXPECT_TRUE(drawn_in(line, palette_for(false).bad));
    // A failed login does not lead to the browser page.
    EXPECT_EQ(app.page, Page::Import);
}

}  // namespace
}  // namespace qm
