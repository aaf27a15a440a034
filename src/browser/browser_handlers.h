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
#include "platform/service_addresses.h"
#include "platform/web_view.h"

namespace qm {

// Whether the page at url may post messages for the broker: for FYERS its
// host is fyers_domain or ends in "." and fyers_domain; for any other
// broker its host and port are exactly those of the start page.
bool page_belongs_to_broker(std::string_view url, std::string_view broker_code,
                            std::string_view start_url, std::string_view fyers_domain);

// The four handlers of a broker's web view. broker_code is the registry's
// code; start_url the broker's start page; addresses give the Fyers domain
// and the Console root (the logged-in rule).
WebViewHandlers broker_browser_handlers(std::shared_ptr<BrowserPageState> state,
                                        const std::string& broker_code,
                                        const std::string& start_url,
                                        const ServiceAddresses& addresses, RepaintHandle repaint);

}  // namespace qm
