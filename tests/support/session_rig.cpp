/*
 * Runs broker-browser sessions for tests in two ways: SessionRig pumps one by hand without the
 * main window, and shoot_finished_session draws an already finished one through shoot_scenes. On a
 * rig the order is open, then run_session, then the log and count readers. run_session and the log
 * readers use the browser without checking it, so open must have returned true first.
 */
#include "support/session_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app_jobs.h"
#include "app_main.h"
#include "browser/browser_session.h"
#include "browser/page_script.h"
#include "db/broker_registry.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fake_site.h"
#include "support/screen_scenes.h"
#include "support/web_view_testing.h"
#include "support/xvfb_screen.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm::test {

SessionRig::SessionRig(Date today) : today_(today) {
    set_page_time_scale(0.01);
    install_book(app_, make_book(book_request("Asha Rao")));
}

SessionRig::~SessionRig() {
    // The browser goes first, so that its page is gone before the time scale and the start pages
    // change back.
    app_.broker_browser.reset();
    set_page_time_scale(1.0);
    clear_broker_start_page_overrides();
}

bool SessionRig::open(const std::string& broker, const std::string& client) {
    // No window loop is there to serve repaint requests, so the browser gets a queue of its own
    // and run_session does the pumping.
    open_broker_browser(app_, BrowserLoginRequest{broker, client},
                        RepaintHandle(std::make_shared<RepaintQueue>()), create_web_view);
    EXPECT_TRUE(app_.broker_browser) << app_.status_line;
    return app_.broker_browser.has_value();
}

int SessionRig::run_session(double seconds) {
    BrokerBrowser& browser = *app_.broker_browser;
    int rebuilds = 0;
    const bool finished = pump_gtk_until(
        [&] {
            // Each call is one frame. The rebuild comes before the stage check, so one asked for
            // by the finishing pump is still carried out.
            if (pump_browser_session(browser, *app_.book, app_.book->pan, app_.book->name)) {
                ++rebuilds;
                rebuild_open_book(app_);
            }
            return browser.session->stage == BrowserStage::Finished;
        },
        seconds);
    // A timeout fails the test but does not leave the method: the count so far is still returned.
    EXPECT_TRUE(finished) << "the session did not finish: " << log_dump();
    // Nothing more may come of a finished session.
    pump_gtk_until(
        [&] {
            // A late request is counted but not carried out, so it shows up as a higher number in
            // the caller's check. Returning false keeps the pump going for the whole 0.3 seconds.
            if (pump_browser_session(browser, *app_.book, app_.book->pan, app_.book->name)) {
                ++rebuilds;
            }
            return false;
        },
        0.3);
    return rebuilds;
}

std::vector<std::string> SessionRig::log_texts() const {
    std::vector<std::string> texts;
    for (const SessionLogLine& line : app_.broker_browser->session->log) texts.push_back(line.text);
    return texts;
}

std::string SessionRig::log_dump() const {
    std::string all;
    for (const std::string& text : log_texts()) all += "\n  " + text;
    return all;
}

bool SessionRig::logged(const std::string& start) const {
    const auto texts = log_texts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.starts_with(start); });
}

int64_t SessionRig::count(const std::string& sql) {
    auto n = app_.book->db.query_one<int64_t>(sql);
    // The outer check is for a failed query, the inner one for a missing value; both give -1.
    return n && *n ? **n : -1;
}

}  // namespace qm::test

namespace qm::test {

bool shoot_finished_session(const std::string& prefix, const std::string& broker,
                            const std::string& client, const std::vector<SessionLogLine>& log) {
    // Must exist before make_book, so that the book lands in the temporary folder. Only the path
    // is kept; the create hook opens the book again from it.
    TempDataFolder data;
    const std::filesystem::path book_path = make_book(book_request("Asha Rao")).path;
    FakeSite site;
    site.serve_html("/login",
                    "<!doctype html><html><body style='font-family:sans-serif;margin:40px'>"
                    "<h2>Sign in</h2><p><label>Client ID <input></label></p></body></html>");
    // Set before the create hook opens the browser, so that the session finds the fake page as its
    // start page.
    if (!set_broker_start_page_override(broker, site.url("/login"))) return false;
    XvfbScreen screen;
    if (!screen.ready()) return false;
    ScopedEnv display("DISPLAY", screen.display());
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv bridge("NO_AT_BRIDGE", "1");
    // Xvfb has no GPU: WebKit paints without its compositor.
    ScopedEnv compositing("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

    // Filled by the create hook and used by the later ones, which all hold it by reference, so it
    // has to outlive shoot_scenes.
    std::unique_ptr<App> app;
    ScreenScenes scenes;
    scenes.prefix = prefix;
    scenes.names = {"finished"};
    scenes.frames_per_scene = 30;
    scenes.seconds_per_scene = 2;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = app_with_quiet_book(book_path);
        open_broker_browser(*app, BrowserLoginRequest{broker, client}, creation.repaint,
                            create_web_view);
    };
    scenes.set_up = [&](size_t, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::Browser;
        // Without a session the page is still drawn and photographed, just without the log.
        if (!app->broker_browser || !app->broker_browser->session) return;
        BrowserSession& session = *app->broker_browser->session;
        // The finished state is written straight into the session, with no login. It is written
        // again for the dark look, so both pictures start from the same log.
        app->broker_browser->page_state->logged_in = true;
        session.client_code = client;
        session.stage = BrowserStage::Finished;
        session.log = log;
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    const bool shot = shoot_scenes(screen, scenes, taken);
    // The application goes while the site, the display and the data folder still exist.
    app.reset();
    clear_broker_start_page_overrides();
    // One name in two looks makes two pictures; a run that saved only one counts as failed.
    return shot && taken.size() == 2;
}

}  // namespace qm::test
