// Fyers downloads, program side: the saved files' names, the check of a
// delivered file, and the scripts run in the Fyers web application.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brokers/back_office/back_office_automation.h"

namespace qm {

inline constexpr int32_t FYERS_DEFAULT_FIRST_YEAR = 2019;

// "tradebook-{client}-{tag}.json" or "ledger-{client}-{tag}.csv", the tag
// being download_period_file_tag of the period.
std::string fyers_download_file_name(DownloadReport report, std::string_view client,
                                     const DownloadPeriod& period);

// The rows of a delivered Fyers file: for a ledger, the lines that are not
// opening balances; for a trade book, its fills. Fails with "Fyers sent
// something else", "the file is for another client" (the ledger's
// "Client ID," line missing or naming another client) or the reader's own
// error.
Result<uint64_t> verify_fyers_download(DownloadReport report, std::string_view client,
                                       const DownloadPeriod& period, std::string_view bytes);

const BrokerDownloadProfile& fyers_download_profile();

// Posts LOGGEDIN when the page is on the Fyers domain and holds the
// "_FYERS" cookie; posts nothing otherwise.
std::string build_fyers_login_check(const BackOfficeAddresses& addresses);
// Posts CLIENT with the session's client ID and the first year the reports
// interface offers (2019 when it cannot tell).
std::string build_fyers_client_script(const BackOfficeAddresses& addresses);
// Fetches each job's report and posts FILE or EMPTY for it, then DONE.
std::string build_fyers_download_script(const BackOfficeAddresses& addresses,
                                        std::string_view client, std::span<const DownloadJob> jobs);

}  // namespace qm
