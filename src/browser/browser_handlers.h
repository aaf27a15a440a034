// What the broker browser is opened with: the per-broker automation rows
// (find_broker_automation, from brokers/back_office) and the four handlers
// a web view is made with. The handlers share the page state with the UI
// thread and ask for a frame after every change.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brokers/back_office/back_office_automation.h"
#include "browser/browser_session.h"
#include "platform/repaint.h"
#include "platform/web_view.h"

namespace qm {

// Whether the page at url belongs to the broker whose start page is
// start_url: its host is the start page's domain (the last two labels of
// its host) or lies below it.
bool page_belongs_to_broker(std::string_view url, std::string_view start_url);

// The four handlers of a broker's web view. broker_code is the registry's
// code; start_url the broker's start page (whose domain decides which
// pages may post messages).
WebViewHandlers broker_browser_handlers(std::shared_ptr<BrowserPageState> state,
                                        const std::string& broker_code,
                                        const std::string& start_url, RepaintHandle repaint);

}  // namespace qm
