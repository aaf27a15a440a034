// The addresses at which the program reaches outside services. Each entry
// has a build default (a CMake cache string of the variable's name) that the
// environment variable of the same name overrides at start. An override that
// is not safe to use is refused: the default stays and the loader names it,
// so the caller can say so in the status log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ServiceAddresses {
    // Host name of the Fyers web sites, e.g. "fyers.in" (no scheme).
    std::string fyers_domain;
    // Address of the Fyers reports interface; empty: Fyers downloads are not
    // set up in this build.
    std::string fyers_reports_api;
    // Scheme and host of Zerodha Console, e.g. "https://console.example/";
    // empty: those of Zerodha's start page.
    std::string console_site_root;
    // Base addresses (scheme and host, no trailing slash) of NSE's web site,
    // NSE's archive of daily files and AMFI's portal; empty: that market
    // data is not fetched. (Braced so that lists naming only the entries
    // above still initialise every member.)
    std::string nse_site{};
    std::string nse_archive{};
    std::string amfi_portal{};
    // Google's OAuth endpoints (token, revocation, authorization: the whole
    // address) and the Drive v3 REST and upload bases (no trailing slash);
    // any of them empty: Google Drive backup is not set up.
    std::string google_token{};
    std::string google_revoke{};
    std::string google_auth{};
    std::string google_drive{};
    std::string google_upload{};
    // Dhan's misc interface (the whole base address, ending in its
    // "/txnws/misc/" path) and the key material of Dhan's stored session:
    // a password of 4 ASCII letters and a salt and an IV of 16 bytes each,
    // written as 32 hexadecimal digits. Any of them empty: Dhan downloads
    // are not set up in this build.
    std::string dhan_misc_api{};
    std::string dhan_key_password{};
    std::string dhan_key_salt{};
    std::string dhan_key_iv{};
    // The roots (scheme, host and any leading path, no trailing slash) of
    // Angel One's client-profile, post-trade and ledger services; empty:
    // that part of the Angel One downloads is not set up in this build.
    std::string angelone_profile_api{};
    std::string angelone_post_trade_api{};
    std::string angelone_ledger_api{};
    bool operator==(const ServiceAddresses&) const = default;
};

// An override the loader did not take: the variable's name and why.
struct RefusedOverride {
    std::string variable;
    std::string reason;
    bool operator==(const RefusedOverride&) const = default;
};

struct LoadedServiceAddresses {
    ServiceAddresses addresses;
    std::vector<RefusedOverride> refused;  // in the order of the entries
};

// Why an address override is refused.
inline constexpr std::string_view ADDRESS_NOT_ALLOWED =
    "only https addresses, or http to this computer, are allowed";
// Why an override of Dhan's key material is refused.
inline constexpr std::string_view KEY_PASSWORD_NOT_ALLOWED = "only 4 ASCII letters are allowed";
inline constexpr std::string_view KEY_HEX_NOT_ALLOWED = "only 32 hexadecimal digits are allowed";
// Why a host-name override is refused.
inline constexpr std::string_view HOST_NAME_NOT_ALLOWED =
    "only a host name of letters, digits, dots and hyphens is allowed";

// The value of a market-data source's variable that turns the source off:
// its entry is empty, so its jobs never start.
inline constexpr std::string_view MARKET_SOURCE_OFF = "off";

// The build's defaults with the environment's overrides (env_or_default of
// QM_FYERS_DOMAIN, QM_FYERS_REPORTS_API, QM_CONSOLE_SITE_ROOT, QM_NSE_SITE,
// QM_NSE_ARCHIVE, QM_AMFI_PORTAL) applied. An
// address override must pass is_allowed_service_address and the domain must be a
// plain host name; one that does not is ignored and listed in refused.
// QM_NSE_SITE, QM_NSE_ARCHIVE or QM_AMFI_PORTAL set to MARKET_SOURCE_OFF
// empties its entry, and so does MARKET_SOURCE_OFF for a Google entry.
// Dhan's and Angel One's entries (QM_DHAN_MISC_API, QM_DHAN_KEY_PASSWORD,
// QM_DHAN_KEY_SALT, QM_DHAN_KEY_IV, QM_ANGELONE_PROFILE_API,
// QM_ANGELONE_POST_TRADE_API, QM_ANGELONE_LEDGER_API) default to empty; key
// material of the wrong shape is refused like an unsafe address.
LoadedServiceAddresses load_service_addresses();

// The status-log line for a refused override: "ignored {variable}: {reason}".
std::string refused_override_line(const RefusedOverride& refused);

// Whether an address may stand as a service's address or a start page: it
// passes http_address_allowed (https, or http to this machine), is printable
// ASCII without blanks and names its host right after "scheme://" (the HTTP
// client's parser would also read "https:///x" as the host "x").
bool is_allowed_service_address(std::string_view url);

// Whether text has the shape of Dhan's key password (4 ASCII letters), and
// of its salt or IV (32 hexadecimal digits, either case).
bool is_dhan_key_password(std::string_view text);
bool is_dhan_key_hex(std::string_view text);

// Whether text is a plain host name: dot-separated labels of ASCII letters,
// digits and hyphens, none empty and none beginning or ending with a hyphen,
// at most 253 bytes in all.
bool is_plain_host_name(std::string_view text);

// The scheme and host (with its port) of an address followed by "/", e.g.
// "https://console.example/" of "https://console.example/dashboard?x=1";
// empty when the address has no "scheme://" or no host.
std::string site_root_of(std::string_view url);

}  // namespace qm
