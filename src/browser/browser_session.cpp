#include "browser/browser_session.h"

namespace qm {

bool pump_browser_session(BrokerBrowser&, Book&, const std::string&, const std::string&) {
    // No session is driven yet: nothing is imported, so nothing to rebuild.
    return false;
}

void hide_browser_view(BrokerBrowser& browser) {
    if (!browser.shown) return;
    if (browser.view) browser.view->hide();
    browser.shown = false;
}

}  // namespace qm
