/*
 * Builds the table of outside service addresses and key values from build-time defaults, which
 * environment variables may override. load_service_addresses fills the fields through entry or one
 * of its two wrappers: key_entry checks the final value again, and market_entry lets a source be
 * switched off. An override that fails its check is replaced by the default and added to the
 * refused list, which refused_override_line turns into text. The checks work on the text alone and
 * contact no server.
 */
#include "platform/service_addresses.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/folders.h"
#include "platform/http_client.h"
#include "service_addresses_settings.h"

namespace qm {

namespace {

// Plain ASCII ranges, so the locale has no influence; a dot is not a label byte because
// is_plain_host_name splits on it first.
bool is_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The variable's override when it passes accept, else the default; a
// refused override is listed with reason.
std::string entry(const char* variable, const char* build_default,
                  bool (*accept)(const std::string&), std::string_view reason,
                  std::vector<RefusedOverride>& refused) {
    const std::optional<std::string> value = env_or_default(variable);
    // An unset variable returns the default without running accept on it; key_entry adds that
    // check for key material.
    if (!value) return build_default;
    if (!accept(*value)) {
        // Records the variable and the reason but not the refused value, so key material does not
        // reach the line made from it.
        refused.push_back({variable, std::string(reason)});
        return build_default;
    }
    return *value;
}

// These wrappers exist because entry takes a pointer to a function of const std::string&, and the
// public checks take a string_view, which a function pointer cannot bridge.
bool accept_host_name(const std::string& text) { return is_plain_host_name(text); }

bool accept_address(const std::string& text) { return is_allowed_service_address(text); }

bool accept_key_password(const std::string& text) { return is_dhan_key_password(text); }

bool accept_key_hex(const std::string& text) { return is_dhan_key_hex(text); }

// Key material from the build settings is taken only in its right shape;
// any other is as good as none.
std::string key_entry(const char* variable, const char* build_default,
                      bool (*accept)(const std::string&), std::string_view reason,
                      std::vector<RefusedOverride>& refused) {
    // The second accept matters for the default: one of 31 hex digits becomes an empty string
    // here, while an accepted override simply passes twice.
    std::string value = entry(variable, build_default, accept, reason, refused);
    return accept(value) ? value : std::string();
}

// A market-data source: an address entry that the value "off" empties, so
// that its jobs never start (the test runs set this).
std::string market_entry(const char* variable, const char* build_default,
                         std::vector<RefusedOverride>& refused) {
    // Tested before entry, which would refuse the word as an address, list it and fall back to the
    // default. An unset variable is an empty optional and never equals the word.
    if (env_or_default(variable) == std::optional<std::string>(MARKET_SOURCE_OFF)) return {};
    return entry(variable, build_default, accept_address, ADDRESS_NOT_ALLOWED, refused);
}

}  // namespace

// Exactly four ASCII letters: "abCD" passes, "abc1" and "abcde" do not.
bool is_dhan_key_password(std::string_view text) {
    return text.size() == 4 && std::ranges::all_of(text, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// 32 hex digits in either case, which spell 16 bytes.
bool is_dhan_key_hex(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool is_plain_host_name(std::string_view text) {
    // 253 characters for the name and 63 for a label are the DNS limits.
    if (text.empty() || text.size() > 253) return false;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // One label per pass: "a.bc" gives "a" from start 0, then "bc" from start 2, where no dot
        // is left and the name is accepted. For "a." the second label is empty, so a trailing dot
        // is refused, as are leading and doubled dots.
        const std::string_view label = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_label_byte(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool is_allowed_service_address(std::string_view url) {
    for (char c : url) {
        // Where char is signed, bytes from 0x80 up would be negative; the cast makes them fail the
        // upper bound. Spaces, control characters and non-ASCII text are all refused.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) return false;
    }
    // site_root_of makes sure there is something between "://" and the path; http_address_allowed
    // then decides on scheme and host.
    return !site_root_of(url).empty() && http_address_allowed(std::string(url));
}

std::string site_root_of(std::string_view url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const size_t host_start = scheme_end + 3;
    // With no path, query or fragment the search gives npos, and min turns that into the end of
    // the text.
    const size_t host_end = std::min(url.find_first_of("/?#", host_start), url.size());
    if (host_end == host_start) return {};
    return std::string(url.substr(0, host_end)) + "/";
}

// The refused list follows the order of the calls below, one entry at most for a variable.
LoadedServiceAddresses load_service_addresses() {
    LoadedServiceAddresses out;
    ServiceAddresses& a = out.addresses;
    a.fyers_domain = entry("QM_FYERS_DOMAIN", QM_FYERS_DOMAIN, accept_host_name,
                           HOST_NAME_NOT_ALLOWED, out.refused);
    a.fyers_reports_api = entry("QM_FYERS_REPORTS_API", QM_FYERS_REPORTS_API, accept_address,
                                ADDRESS_NOT_ALLOWED, out.refused);
    a.console_site_root = entry("QM_CONSOLE_SITE_ROOT", QM_CONSOLE_SITE_ROOT, accept_address,
                                ADDRESS_NOT_ALLOWED, out.refused);
    a.nse_site = market_entry("QM_NSE_SITE", QM_NSE_SITE, out.refused);
    a.nse_archive = market_entry("QM_NSE_ARCHIVE", QM_NSE_ARCHIVE, out.refused);
    a.amfi_portal = market_entry("QM_AMFI_PORTAL", QM_AMFI_PORTAL, out.refused);
    // The Google addresses go through market_entry as well, so they can be switched off and users
    // of these fields must expect an empty string.
    a.google_token = market_entry("QM_GOOGLE_TOKEN_URL", QM_GOOGLE_TOKEN_URL, out.refused);
    a.google_revoke = market_entry("QM_GOOGLE_REVOKE_URL", QM_GOOGLE_REVOKE_URL, out.refused);
    a.google_auth = market_entry("QM_GOOGLE_AUTH_URL", QM_GOOGLE_AUTH_URL, out.refused);
    a.google_drive = market_entry("QM_GDRIVE_API", QM_GDRIVE_API, out.refused);
    a.google_upload = market_entry("QM_GDRIVE_UPLOAD_API", QM_GDRIVE_UPLOAD_API, out.refused);
    a.dhan_misc_api = entry("QM_DHAN_MISC_API", QM_DHAN_MISC_API, accept_address,
                            ADDRESS_NOT_ALLOWED, out.refused);
    // Empty when neither the override nor the build default has the right shape; the same holds
    // for the salt and the iv.
    a.dhan_key_password = key_entry("QM_DHAN_KEY_PASSWORD", QM_DHAN_KEY_PASSWORD,
                                    accept_key_password, KEY_PASSWORD_NOT_ALLOWED, out.refused);
    a.dhan_key_salt = key_entry("QM_DHAN_KEY_SALT", QM_DHAN_KEY_SALT, accept_key_hex,
                                KEY_HEX_NOT_ALLOWED, out.refused);
    a.dhan_key_iv = key_entry("QM_DHAN_KEY_IV", QM_DHAN_KEY_IV, accept_key_hex, KEY_HEX_NOT_ALLOWED,
                              out.refused);
    a.angelone_profile_api = entry("QM_ANGELONE_PROFILE_API", QM_ANGELONE_PROFILE_API,
                                   accept_address, ADDRESS_NOT_ALLOWED, out.refused);
    a.angelone_post_trade_api = entry("QM_ANGELONE_POST_TRADE_API", QM_ANGELONE_POST_TRADE_API,
                                      accept_address, ADDRESS_NOT_ALLOWED, out.refused);
    a.angelone_ledger_api = entry("QM_ANGELONE_LEDGER_API", QM_ANGELONE_LEDGER_API, accept_address,
                                  ADDRESS_NOT_ALLOWED, out.refused);
    return out;
}

std::string refused_override_line(const RefusedOverride& refused) {
    return fmt::format("ignored {}: {}", refused.variable, refused.reason);
}

}  // namespace qm
