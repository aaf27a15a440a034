/*
 * Checks the reports delivered for Fyers and builds the scripts that fetch them. The two reports
 * come in different formats, JSON for trades and CSV for the ledger, so naming and checking both
 * branch on the report kind, and each branch of the check uses its own recognizer and reader.
 * Payloads arrive as plain text and are copied unchanged. The client and download scripts begin
 * with a common preamble holding the reports address, which the login check does without.
 */
#include "brokers/back_office/fyers_downloads.h"

#include <fmt/format.h>

#include <algorithm>

#include "brokers/fyers/fyers_ledger.h"
#include "brokers/tradebook/fyers_tradebook_json.h"
#include "browser/page_script.h"
#include "import/recognition.h"

namespace qm::embedded {
extern const std::string_view fyers_login_check_js;
extern const std::string_view fyers_preamble_js;
extern const std::string_view fyers_client_job_js;
extern const std::string_view fyers_download_job_js;
extern const std::string_view back_office_job_loop_js;
}  // namespace qm::embedded

namespace qm {

std::string fyers_download_file_name(DownloadReport report, std::string_view client,
                                     const DownloadPeriod& period) {
    // The extension follows the format of the delivered text, which is saved as it came.
    return report == DownloadReport::Tradebook
               ? fmt::format("tradebook-{}-{}.json", client, download_period_file_tag(period))
               : fmt::format("ledger-{}-{}.csv", client, download_period_file_tag(period));
}

Result<uint64_t> verify_fyers_download(DownloadReport report, std::string_view client,
                                       const DownloadPeriod& /*period*/, std::string_view bytes) {
    if (report == DownloadReport::Ledger) {
        // Recognition comes before the client search, so that a file of another kind is reported
        // as such and not as another client's.
        if (!looks_like_fyers_ledger_report(bytes)) return fail("Fyers sent something else");
        const std::optional<std::string> found = find_fyers_ledger_client_id(bytes);
        // A ledger naming no client is refused like one naming the wrong client. The test for a
        // missing ID must stand first, since *found may only be read when there is a value.
        if (!found || *found != client) return fail("the file is for another client");
        const auto rows = parse_fyers_ledger_csv(bytes);
        if (!rows) return fail(rows.error());
        // Counts movements only: an opening balance followed by three entries gives 3.
        return static_cast<uint64_t>(std::ranges::count_if(
            *rows, [](const BrokerLedgerRow& row) { return !row.is_opening; }));
    }
    if (!looks_like_fyers_tradebook_json(bytes)) return fail("Fyers sent something else");
    const auto rows = parse_fyers_tradebook_json(bytes);
    if (!rows) return fail(rows.error());
    return static_cast<uint64_t>(rows->size());
}

const BrokerDownloadProfile& fyers_download_profile() {
    // Created on first use and never replaced, so callers may keep the reference or its address.
    static const BrokerDownloadProfile profile{
        .broker_code = "FYERS",
        .file_name = fyers_download_file_name,
        .decode_payload = copy_text_payload,
        .verify_download = verify_fyers_download,
        .default_first_year = FYERS_DEFAULT_FIRST_YEAR,
    };
    return profile;
}

namespace {

// The preamble with the reports interface's base address before it; the
// paths are appended to the base, so it ends in "/".
std::string fyers_preamble(const BackOfficeAddresses& addresses) {
    std::string base = addresses.reports_api;
    // An empty base is left empty, so it does not become the path "/".
    if (!base.empty() && !base.ends_with('/')) base += '/';
    return fmt::format("const reportsApi = {};\n{}", js_string(base), embedded::fyers_preamble_js);
}

}  // namespace

std::string build_fyers_login_check(const BackOfficeAddresses& addresses) {
    // Passes the site's domain, where the Dhan and Angel One checks pass an exact host.
    return plain_page_script(fmt::format("const webDomain = {};\n{}",
                                         js_string(addresses.web_domain),
                                         embedded::fyers_login_check_js));
}

std::string build_fyers_client_script(const BackOfficeAddresses& addresses) {
    return wrap_page_script(
        fyers_preamble(addresses),
        fmt::format("const defaultFirstYear = {};\n{}", js_number(FYERS_DEFAULT_FIRST_YEAR),
                    embedded::fyers_client_job_js));
}

std::string build_fyers_download_script(const BackOfficeAddresses& addresses,
                                        std::string_view client,
                                        std::span<const DownloadJob> jobs) {
    // The job code and the loop rely on clientId and jobs being declared above them, under exactly
    // these names.
    return wrap_page_script(
        fyers_preamble(addresses),
        fmt::format("const clientId = {};\nconst jobs = {};\n{}\n{}", js_string(client),
                    download_jobs_js(jobs), embedded::fyers_download_job_js,
                    embedded::back_office_job_loop_js));
}

}  // namespace qm
