// The registry of Indian stock brokers: the fixed list of broker codes (the
// broker's key everywhere in the books) with their display names, in the
// order pages list them. A broker has an in-app login exactly when it has a
// start page: the web address at which the broker browser opens its site.
// Start pages are settings: each has a built-in default that the settings
// loader may override.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qm {

struct BrokerInfo {
    std::string code;          // upper case, as the books store it
    std::string display_name;  // e.g. "Angel One"
    std::optional<std::string> start_page;
    bool operator==(const BrokerInfo&) const = default;
};

// All 21 rows in registry order: ANGELONE, DHAN, FYERS and ZERODHA (the
// brokers with a start page) first, then the others.
std::vector<BrokerInfo> broker_registry();

// The row whose code equals code ignoring ASCII letter case (no trimming);
// none when no row matches.
std::optional<BrokerInfo> find_broker(std::string_view code);

// The display name of find_broker(code), or code itself for an unknown code.
std::string broker_display_name(std::string_view code);

// Replaces the start page of a broker that has one (found as find_broker
// finds it) with url, which must pass is_allowed_service_address (https, or
// http to this machine, with a host); an empty url restores the built-in
// default. Fails, changing nothing, for an unknown broker, a broker without
// in-app login or any other address.
Status set_broker_start_page_override(std::string_view code, std::string_view url);

// Restores every built-in start page.
void clear_broker_start_page_overrides();

}  // namespace qm
