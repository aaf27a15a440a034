// Dhan downloads, program side: the saved files' names, the check of a
// delivered file, and the scripts run in Dhan's web application.
//
// A delivered file is the JSON envelope the download script builds around
// the rows Dhan's interface answered: {"dhan_report":"tradebook"|"ledger",
// "client_id", "from_date", "to_date", "data"}.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brokers/back_office/back_office_automation.h"

namespace qm {

inline constexpr int32_t DHAN_DEFAULT_FIRST_YEAR = 2021;

// "tradebook-{client}-{tag}.json" or "ledger-{client}-{tag}.json", the tag
// being download_period_file_tag of the period.
std::string dhan_download_file_name(DownloadReport report, std::string_view client,
                                    const DownloadPeriod& period);

// The rows of a delivered Dhan file: for a ledger the lines that are not
// opening balances, for a trade book all its rows. Fails with the
// envelope reader's error, "the file is for another client", "Dhan sent
// something else" (the envelope's kind is not the report asked for) or the
// row reader's own error.
Result<uint64_t> verify_dhan_download(DownloadReport report, std::string_view client,
                                      const DownloadPeriod& period, std::string_view bytes);

const BrokerDownloadProfile& dhan_download_profile();

// Posts LOGGEDIN when the page is on exactly the start page's host (and
// port) and its local storage holds both "userdata" and "lsKey"; posts
// nothing otherwise.
std::string build_dhan_login_check(const BackOfficeAddresses& addresses);
// Posts CLIENT with the stored session's client ID and the year 2021.
std::string build_dhan_client_script(const BackOfficeAddresses& addresses);
// Fetches each job's trade book (in pages) or ledger through the misc
// interface, checks it and posts FILE or EMPTY for it, then DONE.
std::string build_dhan_download_script(const BackOfficeAddresses& addresses,
                                       std::string_view client, std::span<const DownloadJob> jobs);

}  // namespace qm
