#include "browser/browser_session.h"

#include "browser/browser_host.h"

namespace qm {

bool pump_browser_session(BrokerBrowser&, Book&, const std::string&, const std::string&) {
    // No session is driven yet: nothing is imported, so nothing to rebuild.
    return false;
}

void hide_browser_view(BrokerBrowser& browser) {
    if (!browser.shown) return;
    if (browser.view) browser.view->hide();
    if (browser.focus_main_window) browser.focus_main_window();
    browser.shown = false;
}

void reset_browser_session(BrokerBrowser& browser) {
    if (!browser.session) return;
    BrowserSession& session = *browser.session;
    session.stage = BrowserStage::WaitingForLogin;
    session.log.clear();
    session.console_counts = {};
    session.held_messages.clear();
    session.question.reset();
    session.files_downloaded = 0;
}

void log_browser_line(BrowserSession& session, bool warning, const std::string& text) {
    session.log.push_back({warning, text});
    append_console_log(warning ? "WARN " + text : text);
}

void fail_browser_session(BrowserSession& session, const std::string& text) {
    log_browser_line(session, true, "FAILED — " + text);
    session.stage = BrowserStage::Finished;
}

}  // namespace qm
