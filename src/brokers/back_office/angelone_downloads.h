// Angel One downloads, program side: the base64 payload of the delivered
// workbooks, their saved names, the check of a delivered workbook, and the
// scripts run in Angel One's web application.
//
// A delivered file is the broker's XLSX statement unchanged: a
// "TradesAndCharges" sheet for a trade book, a "Broking Ledger" sheet for a
// funds ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brokers/back_office/back_office_automation.h"
#include "dates/date.h"

namespace qm {

inline constexpr int32_t ANGELONE_DEFAULT_FIRST_YEAR = 2020;

// The bytes of standard base64 text. Spaces, tabs, line feeds, carriage
// returns and form feeds are ignored wherever they stand; one or two "="
// may end it. Fails with "the file came damaged (bad base64)" for any other
// character (an "=" before the end, or a third one, included). A last group
// of three or two characters gives two or one byte, a single one none.
Result<std::string> decode_base64_payload(std::string_view data);

// "tradebook-{client}-{tag}.xlsx" or "ledger-{client}-{tag}.xlsx", the tag
// being download_period_file_tag of the period.
std::string angelone_download_file_name(DownloadReport report, std::string_view client,
                                        const DownloadPeriod& period);

// The date of the trade book's "NOTE: DATA ACCURATE TILL" row (its second
// cell); none without such a row, or when the sheet or the cell does not
// read.
std::optional<Date> angelone_accurate_till(std::string_view bytes);

// The rows of a delivered Angel One workbook: the ledger's lines that are
// not opening lines, or the trade book's trades. Fails with "Angel One sent
// something else" (no sheet of the report), "the file is for another
// client", "Angel One answered for {} to {}; try again later" (a header that
// does not start on the period's first day or ends before its last),
// "Angel One's trades are complete only to {}; try again later", "Angel One
// answered with a ledger line of {}" / "... a trade of {}" for a date outside
// the period (dates DD-MM-YYYY), or the readers' own errors.
Result<uint64_t> verify_angelone_download(DownloadReport report, std::string_view client,
                                          const DownloadPeriod& period, std::string_view bytes);

const BrokerDownloadProfile& angelone_download_profile();

// Posts LOGGEDIN when the page is on exactly the start page's host (and
// port), under a path beginning "/trade", and the stored "sessionToken" has
// not expired; posts nothing otherwise.
std::string build_angelone_login_check(const BackOfficeAddresses& addresses);
// Posts CLIENT with the profile's client ID and the financial year of the
// account's opening (2020 when that does not read).
std::string build_angelone_client_script(const BackOfficeAddresses& addresses);
// Fetches each job's statement workbook and posts it as FILE (base64), then
// DONE; never EMPTY: the program counts an empty statement's rows as 0.
std::string build_angelone_download_script(const BackOfficeAddresses& addresses,
                                           std::string_view client,
                                           std::span<const DownloadJob> jobs);

}  // namespace qm
