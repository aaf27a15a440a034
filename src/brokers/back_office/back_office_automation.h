// The automation table of the back-office brokers (FYERS, DHAN, ANGELONE):
// for each, how its delivered files are handled (the download profile),
// the scripts run in its web application (login check, client script,
// download script) and the folder its reports are saved in.
//
// The scripts are built from the addresses of the broker's services, which
// are settings: nothing here names a host.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser/download_index.h"
#include "browser/download_profile.h"

namespace qm {

// The addresses a back-office broker's scripts need.
struct BackOfficeAddresses {
    // The broker's web site domain ("fyers.in"): the login check looks only
    // at pages on it or below it.
    std::string web_domain;
    // The base of the broker's reports interface, ending in "/"; empty when
    // this build knows none.
    std::string reports_api;
    // The host, with its port when it names one, of the broker's start page
    // ("web.dhan.co", "127.0.0.1:8123"), lower-cased: Dhan's and Angel
    // One's login checks look only at pages on exactly that host.
    std::string start_host{};
    // Dhan: the misc interface's base address (ending in "/") and the key
    // material of the stored session (a 4-letter password, a salt and an IV
    // as 32 hexadecimal digits each). Empty: not set up in this build.
    std::string misc_api{};
    std::string key_password{};
    std::string key_salt{};
    std::string key_iv{};
    // Angel One: the roots of the client-profile, post-trade and ledger
    // services, to which the scripts add the services' paths. Empty: not
    // set up in this build.
    std::string profile_api{};
    std::string post_trade_api{};
    std::string ledger_api{};
};

// One automated back-office broker.
struct BrokerAutomation {
    std::string_view code;
    std::string_view downloads_folder;
    const BrokerDownloadProfile* profile = nullptr;
    // The login-check script (posts LOGGEDIN and nothing else); empty while
    // the broker's scripts are not built, and an empty check is never run.
    std::string (*login_check)(const BackOfficeAddresses&) = nullptr;
    // The client script (posts CLIENT with the client ID and first year).
    std::string (*client_script)(const BackOfficeAddresses&) = nullptr;
    // The download script of the planned jobs, for the client ID.
    std::string (*download_script)(const BackOfficeAddresses&, std::string_view client,
                                   std::span<const DownloadJob> jobs) = nullptr;
};

// The host of an address with its port, lower-cased: "web.dhan.co" of
// "https://Web.Dhan.co/index/home"; empty when it names none.
std::string start_page_host(std::string_view url);

// The row of FYERS, DHAN or ANGELONE (exact code); none for any other.
std::optional<BrokerAutomation> find_broker_automation(std::string_view code);

// The jobs as a script array literal, in their order:
// "[['TRADEBOOK', 2024, '2024-04-01', '2025-03-31'], ...]".
std::string download_jobs_js(std::span<const DownloadJob> jobs);

// The message's text as the file's bytes, unchanged.
Result<std::string> copy_text_payload(std::string_view data);

}  // namespace qm
