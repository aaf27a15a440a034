#include "support/session_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app_jobs.h"
#include "browser/browser_session.h"
#include "browser/page_script.h"
#include "db/broker_registry.h"
#include "support/book_builder.h"
#include "support/web_view_testing.h"

namespace qm::test {

SessionRig::SessionRig(Date today) : today_(today) {
    set_page_time_scale(0.01);
    install_book(app_, make_book(book_request("Asha Rao")));
}

SessionRig::~SessionRig() {
    app_.broker_browser.reset();
    set_page_time_scale(1.0);
    clear_broker_start_page_overrides();
}

bool SessionRig::open(const std::string& broker, const std::string& client) {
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
            if (pump_browser_session(browser, *app_.book, app_.book->pan, app_.book->name)) {
                ++rebuilds;
                rebuild_open_book(app_);
            }
            return browser.session->stage == BrowserStage::Finished;
        },
        seconds);
    EXPECT_TRUE(finished) << "the session did not finish: " << log_dump();
    // Nothing more may come of a finished session.
    pump_gtk_until(
        [&] {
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
    return n && *n ? **n : -1;
}

}  // namespace qm::test
