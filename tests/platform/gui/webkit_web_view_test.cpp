// The WebKitGTK host against pages of a fake site, on a virtual screen.
#include "platform/gui/webkit_web_view.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "browser/page_script.h"
#include "platform/gui/window_runner.h"
#include "support/fake_site.h"
#include "support/web_view_testing.h"

namespace qm {
namespace {

using test::FakeSite;
using test::ProbeLoad;
using test::ProbeMessage;
using test::ViewProbe;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the test body running.
#define REQUIRE_SCREEN() \
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view"

// The argument is a JavaScript expression, not plain text, so a caller who wants a literal brings
// its own quotes. The leading void makes the script's value undefined, which leaves no result to
// convert.
std::string post_script(const std::string& text_expression) {
    return "void window.webkit.messageHandlers.qmPage.postMessage(" + text_expression + ")";
}

TEST(BrokerWebView, WithoutADisplayTheViewFails) {
    // Only in a process that has not started GTK (ctest runs each test in
    // one of its own).
    if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "GTK already has a display";
    // Creation has to fail before anything is loaded, so no server needs to listen at this
    // address.
    auto made = create_web_view(std::filesystem::temp_directory_path() / "unused-profile",
                                "http://127.0.0.1:1/", {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no display for the web view");
}

TEST(BrokerWebView, ReportsLoadsAndNewWindowRequestsAndOpensNoWindow) {
    REQUIRE_SCREEN();
    FakeSite site;
    site.serve_html("/start",
                    "<html><body><a id='out' href='/other' target='_blank'>out</a>"
                    "</body></html>");
    site.serve_html("/other", "<html><body>other</body></html>");
    site.serve_html("/pops", "<html><body><script>window.open('/popup');</script></body></html>");
    ViewProbe probe(site.url("/start"));
    ASSERT_TRUE(probe.view) << probe.error;
    ASSERT_TRUE(probe.wait_for_loaded(site.url("/start")));
    // At least two reports are needed for front and back to be different events: the start of the
    // load (true) and its end (false).
    ASSERT_GE(probe.loads.size(), 2u);
    EXPECT_EQ(probe.loads.front(), (ProbeLoad{site.url("/start"), true}));
    EXPECT_EQ(probe.loads.back(), (ProbeLoad{site.url("/start"), false}));
    EXPECT_EQ(probe.navigations, std::vector<std::string>{site.url("/start")});

    // A target=_blank link clicked by a script, and a page's own pop-up.
    ASSERT_EQ(probe.evaluate("void document.getElementById('out').click()"), Status{});
    // The completed script only means that the click was made; the report comes through the GTK
    // loop, which has to be pumped for it.
    ASSERT_TRUE(test::pump_gtk_until([&] { return !probe.new_windows.empty(); }, 10));
    EXPECT_EQ(probe.new_windows, std::vector<std::string>{site.url("/other")});
    probe.view->load(site.url("/pops"));
    // The link's report is still in the list, so the pop-up's is the second.
    ASSERT_TRUE(test::pump_gtk_until([&] { return probe.new_windows.size() == 2; }, 10));
    EXPECT_EQ(probe.new_windows.back(), site.url("/popup"));
    // Gives a request sent by mistake time to reach the site; without the pause the empty checks
    // below could pass too early.
    test::pump_gtk_for(0.2);
    EXPECT_TRUE(site.requests_to("/other").empty());
    EXPECT_TRUE(site.requests_to("/popup").empty());
    GList* windows = gtk_window_list_toplevels();
    // The one toplevel is the view's own window. The list belongs to the caller, the windows in it
    // do not, so only the list is freed.
    EXPECT_EQ(g_list_length(windows), 1u);
    g_list_free(windows);

    // A load that fails still ends, with the address that failed.
    std::string nowhere;
    {
        // The site lives just long enough to give out an address; once it is gone, nothing answers
        // there.
        FakeSite closed;
        nowhere = closed.url("/nothing");
    }
    probe.view->load(nowhere);
    EXPECT_TRUE(probe.wait_for_loaded(nowhere));
}

// The page's script and the evaluated one share the document but not their globals. The page
// therefore writes what it saw into a data attribute, and the evaluated script reads it and posts
// it. With no handler in sight the attribute is "none", the page's own post throws into its empty
// catch, and one message arrives: "seen: none".
TEST(BrokerWebView, OnlyOurScriptWorldCanPostAndAMessageCarriesThePageAddress) {
    REQUIRE_SCREEN();
    FakeSite site;
    // The page's own script looks for the handler and tries to post.
    site.serve_html("/page",
                    "<html><body><script>"
                    "const h = window.webkit && window.webkit.messageHandlers &&"
                    "  window.webkit.messageHandlers.qmPage;"
                    "document.body.dataset.sees = h ? 'handler' : 'none';"
                    "try { h.postMessage('from the page'); } catch (e) {}"
                    "</script></body></html>");
    ViewProbe probe(site.url("/page?x=1"));
    ASSERT_TRUE(probe.view) << probe.error;
    ASSERT_TRUE(probe.wait_for_loaded(site.url("/page?x=1")));
    // Never shown: a hidden view's messages arrive too, and the runner
    // serves GTK while it exists.
    EXPECT_EQ(gtk_service_interval(), std::optional<double>(0.05));
    ASSERT_EQ(probe.evaluate(post_script("'seen: ' + document.body.dataset.sees")), Status{});
    const auto message = test::wait_for_message(probe);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, (ProbeMessage{site.url("/page?x=1"), "seen: none"}));
    // A message from the page itself would be a second one; the extra pumping gives it time to
    // show up.
    test::pump_gtk_for(0.2);
    EXPECT_EQ(probe.messages.size(), 1u);
    EXPECT_EQ(test::shown_web_view_windows(), 0);

    // Dropping the last view also ends the service interval, so the interval goes from 0.05 to
    // none.
    probe.view.reset();
    EXPECT_EQ(live_web_view_count(), 0u);
    EXPECT_EQ(gtk_service_interval(), std::nullopt);
}

TEST(BrokerWebView, EvaluateCompletesWithOkOrWebKitsErrorAndNeverAfterTheViewIsGone) {
    REQUIRE_SCREEN();
    FakeSite site;
    site.serve_html("/page", "<html><body>page</body></html>");
    ViewProbe probe(site.url("/page"));
    ASSERT_TRUE(probe.view) << probe.error;
    ASSERT_TRUE(probe.wait_for_loaded(site.url("/page")));

    struct Case {
        std::string name;
        std::string script;
        bool ok;
        std::string error_part;  // in WebKit's text
    };
    // A wrapped script that throws still completes with ok, because the wrapper catches the error
    // and posts it as a message starting with "ERR". Only an unwrapped throw or a syntax error
    // reaches the completion.
    const std::vector<Case> cases = {
        {"plain value", "void 0", true, ""},
        // The Promise cannot be handed back; the script still ran.
        {"bare async function", "(async () => 1)()", true, ""},
        {"syntax error", "void (", false, "SyntaxError"},
        {"uncaught throw", "throw new Error('boom')", false, "boom"},
        {"wrapped script", wrap_page_script("", "post('hello');"), true, ""},
        {"wrapped throw", wrap_page_script("", "throw new Error('no table');"), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto done = probe.evaluate(c.script);
        // Two layers: the outer one is empty if no completion came, the inner one holds WebKit's
        // verdict.
        ASSERT_TRUE(done);
        EXPECT_EQ(done->has_value(), c.ok);
        if (!c.ok) {
            EXPECT_NE(done->error().find(c.error_part), std::string::npos) << done->error();
        }
    }
    // Only the two wrapped cases post, in the order of the table. Messages and completions arrive
    // separately, so the second message may still be on its way here.
    ASSERT_TRUE(test::pump_gtk_until([&] { return probe.messages.size() == 2; }, 10));
    EXPECT_EQ(probe.messages[0].text, "hello");
    EXPECT_EQ(probe.messages[1].text, "ERR\nno table");

    // Dropped before its completion: never called.
    bool called = false;
    // The loop is not pumped between this call and the reset, so the completion cannot have run
    // before the view goes. The flag is captured by reference and outlives the pumping.
    probe.view->evaluate("void 0", [&](Status) { called = true; });
    probe.view.reset();
    test::pump_gtk_for(0.5);
    EXPECT_FALSE(called);
}

TEST(BrokerWebView, FollowsTheMainWindowsMapStateUnlessHidden) {
    REQUIRE_SCREEN();
    FakeSite site;
    site.serve_html("/page", "<html><body>page</body></html>");
    test::StandInMainWindow main_window;
    set_web_view_owner_window(main_window.id());
    ViewProbe probe(site.url("/page"));
    ASSERT_TRUE(probe.view) << probe.error;
    // Waits up to 5 s for the number of shown windows to become n and tells whether it did, since
    // mapping is asynchronous.
    const auto shown = [](int n) {
        return test::pump_gtk_until([n] { return test::shown_web_view_windows() == n; }, 5);
    };
    probe.view->set_bounds({20, 30, 320, 240});
    probe.view->show();
    EXPECT_TRUE(shown(1));
    // It stays above the main window.
    EXPECT_EQ(test::web_view_transient_for(), main_window.id());

    main_window.map(false);
    EXPECT_TRUE(shown(0));
    main_window.map(true);
    EXPECT_TRUE(shown(1));

    probe.view->hide();
    EXPECT_TRUE(shown(0));
    // Mapping the main window again must not bring back a view that was hidden on purpose. The
    // count is 0 already, so waiting for 0 would succeed at once; a fixed pause gives a wrong show
    // time to happen.
    main_window.map(false);
    main_window.map(true);
    test::pump_gtk_for(0.3);
    EXPECT_EQ(test::shown_web_view_windows(), 0);
    probe.view->show();
    EXPECT_TRUE(shown(1));

    probe.view.reset();
    set_web_view_owner_window(0);
}

TEST(BrokerWebView, ProfilesKeepCookiesAndStorageApartAndClearingRemovesThem) {
    REQUIRE_SCREEN();
    FakeSite site;
    // Max-Age makes the cookie persistent; a session cookie would not survive the reopening of the
    // profile below.
    site.on_get("/login", [](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Set-Cookie",
                            "who=" + request.get_param_value("who") + "; Max-Age=3600; Path=/");
        response.set_content("<html><body>in</body></html>", "text/html");
    });
    site.serve_html("/check", "<html><body>check</body></html>");
    // Reads the latest request, so the load of /check must have finished before this is called.
    const auto cookie_at_check = [&] { return site.requests_to("/check").back().header("Cookie"); };
    // Three failures stay distinct from a stored value: "?" when the script fails, "none" when no
    // message comes, and "null" when the key is missing, as String(null) gives.
    const auto stored = [](ViewProbe& probe) -> std::string {
        if (probe.evaluate(post_script("String(localStorage.getItem('k'))")) != Status{})
            return "?";
        const auto message = test::wait_for_message(probe);
        return message ? message->text : "none";
    };
    test::TempDir folders;
    const auto folder_a = folders.path() / "a";
    const auto folder_b = folders.path() / "b";
    {
        // Both profiles are open and logged in before either is checked. They visit the same
        // origin, so a shared store would hold the later value for both. The scope closes them
        // before folder a is opened again.
        ViewProbe a(site.url("/login?who=A"), folder_a);
        ViewProbe b(site.url("/login?who=B"), folder_b);
        ASSERT_TRUE(a.view) << a.error;
        ASSERT_TRUE(b.view) << b.error;
        ASSERT_TRUE(a.wait_for_loaded(site.url("/login?who=A")));
        ASSERT_TRUE(b.wait_for_loaded(site.url("/login?who=B")));
        ASSERT_EQ(a.evaluate("void localStorage.setItem('k', 'A')"), Status{});
        ASSERT_EQ(b.evaluate("void localStorage.setItem('k', 'B')"), Status{});
        for (auto [probe, who] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
            SCOPED_TRACE(who);
            probe->view->load(site.url("/check"));
            ASSERT_TRUE(probe->wait_for_loaded(site.url("/check")));
            EXPECT_EQ(cookie_at_check(), std::string("who=") + who);
            EXPECT_EQ(stored(*probe), who);
        }
    }
    // Reopened on its folder, a profile still has its cookie; cleared, it
    // has none and no storage.
    ViewProbe a(site.url("/check"), folder_a);
    ASSERT_TRUE(a.view) << a.error;
    ASSERT_TRUE(a.wait_for_loaded(site.url("/check")));
    EXPECT_EQ(cookie_at_check(), "who=A");
    ASSERT_EQ(a.view->clear_website_data(), Status{});
    // The same address was loaded before; without clearing, the wait could be satisfied by that
    // earlier load.
    a.loads.clear();
    a.view->load(site.url("/check"));
    ASSERT_TRUE(a.wait_for_loaded(site.url("/check")));
    EXPECT_EQ(cookie_at_check(), "");
    EXPECT_EQ(stored(a), "null");
}

}  // namespace
}  // namespace qm
