/*
 * Answers lookups over a fixed table of brokers and lets settings replace a start page while the
 * program runs. The table is constant and needs no lock; replacements sit in a separate map under
 * one mutex, and info_of merges the two whenever a row is handed out. Results are copies, so a
 * later override does not alter a BrokerInfo already returned.
 */
#include "db/broker_registry.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <mutex>

#include "platform/service_addresses.h"
#include "text/text.h"

namespace qm {

namespace {

struct Row {
    std::string_view code;
    std::string_view display_name;
    // The built-in start page; empty for brokers without in-app login.
    std::string_view default_start_page;
};

// The size must follow the number of rows: too small does not compile, while too large leaves
// blank rows with an empty code at the end.
constexpr std::array<Row, 21> REGISTRY = {{
    {"ANGELONE", "Angel One", "https://www.angelone.in/login/"},
    {"DHAN", "Dhan", "https://web.dhan.co/index/home"},
    {"FYERS", "Fyers", "https://myaccount.fyers.in/web/reports"},
    {"ZERODHA", "Zerodha", "https://console.zerodha.com/dashboard"},
    {"5PAISA", "5paisa", ""},
    {"ALICEBLUE", "Alice Blue", ""},
    {"AXISDIRECT", "Axis Direct", ""},
    {"GROWW", "Groww", ""},
    {"HDFCSEC", "HDFC Securities", ""},
    {"ICICIDIRECT", "ICICI Direct", ""},
    {"IIFL", "IIFL Securities", ""},
    {"KOTAK", "Kotak Securities", ""},
    {"MSTOCK", "m.Stock (Mirae Asset)", ""},
    {"MOTILAL", "Motilal Oswal", ""},
    {"NUVAMA", "Nuvama (Edelweiss)", ""},
    {"PAYTMMONEY", "Paytm Money", ""},
    {"RELIGARE", "Religare Broking", ""},
    {"SAMCO", "SAMCO", ""},
    {"SBISEC", "SBI Securities", ""},
    {"SHAREKHAN", "Sharekhan", ""},
    {"UPSTOX", "Upstox", ""},
}};

// Overrides are written by the settings loader and read from any thread.
std::mutex overrides_mutex;
// The keys are views, so they must point at the codes in REGISTRY, which live as long as the
// program. A key made from a caller's text could outlive that text.
std::map<std::string_view, std::string> overrides;  // by registry code

const Row* find_row(std::string_view code) {
    for (const Row& row : REGISTRY) {
        if (iequals_ascii(row.code, code)) return &row;
    }
    return nullptr;
}

BrokerInfo info_of(const Row& row) {
    BrokerInfo info{std::string(row.code), std::string(row.display_name), std::nullopt};
    if (row.default_start_page.empty()) return info;
    std::lock_guard lock(overrides_mutex);
    // The lock is held until the address has been copied, so a writer cannot change the string
    // during the copy.
    const auto it = overrides.find(row.code);
    info.start_page = it != overrides.end() ? it->second : std::string(row.default_start_page);
    return info;
}

}  // namespace

std::vector<BrokerInfo> broker_registry() {
    std::vector<BrokerInfo> out;
    out.reserve(REGISTRY.size());
    for (const Row& row : REGISTRY) out.push_back(info_of(row));
    return out;
}

std::optional<BrokerInfo> find_broker(std::string_view code) {
    const Row* row = find_row(code);
    if (!row) return std::nullopt;
    return info_of(*row);
}

std::string broker_display_name(std::string_view code) {
    const Row* row = find_row(code);
    return row ? std::string(row->display_name) : std::string(code);
}

Status set_broker_start_page_override(std::string_view code, std::string_view url) {
    const Row* row = find_row(code);
    if (!row) return fail(fmt::format("unknown broker {}", code));
    if (row->default_start_page.empty()) {
        return fail(fmt::format("{} has no in-app login", row->display_name));
    }
    std::lock_guard lock(overrides_mutex);
    // Tested ahead of the address check, which an empty url would not pass. Erasing is harmless
    // when no override is set.
    if (url.empty()) {
        overrides.erase(row->code);
        return {};
    }
    if (!is_allowed_service_address(url)) {
        return fail(fmt::format("the start page of {} must be an https address: {}",
                                row->display_name, url));
    }
    // The key is the table's own code, not the argument, so "zerodha" and "ZERODHA" replace the
    // same entry.
    overrides[row->code] = std::string(url);
    return {};
}

void clear_broker_start_page_overrides() {
    std::lock_guard lock(overrides_mutex);
    overrides.clear();
}

}  // namespace qm
