/*
 * Checks the JSON envelopes delivered for Dhan and builds the scripts that produce them. A
 * delivered payload is already text, so the profile copies it unchanged and then hands it to the
 * check, which parses the envelope once and gives the result to the row reader of the requested
 * report. The client and download scripts share one preamble carrying the service address and
 * session key settings, while the login check runs without it.
 */
#include "brokers/back_office/dhan_downloads.h"

#include <fmt/format.h>

#include <algorithm>

#include "brokers/dhan/dhan.h"
#include "browser/page_script.h"
#include "import/recognition.h"

namespace qm::embedded {
extern const std::string_view dhan_login_check_js;
extern const std::string_view dhan_preamble_js;
extern const std::string_view dhan_client_job_js;
extern const std::string_view dhan_download_job_js;
extern const std::string_view back_office_job_loop_js;
}  // namespace qm::embedded

namespace qm {

std::string dhan_download_file_name(DownloadReport report, std::string_view client,
                                    const DownloadPeriod& period) {
    return fmt::format("{}-{}-{}.json",
                       report == DownloadReport::Tradebook ? "tradebook" : "ledger", client,
                       download_period_file_tag(period));
}

Result<uint64_t> verify_dhan_download(DownloadReport report, std::string_view client,
                                      const DownloadPeriod& /*period*/, std::string_view bytes) {
    // The envelope is read before anything else because both the client ID and the rows come from
    // it. The client is compared before the kind, so a file wrong in both is reported as another
    // client's.
    Result<DhanReport> envelope = parse_dhan_report(bytes);
    if (!envelope) return fail(envelope.error());
    if (envelope->client_id != client) return fail("the file is for another client");
    if (report == DownloadReport::Ledger) {
        if (!is_dhan_report_of_kind(bytes, "ledger")) return fail("Dhan sent something else");
        const auto rows = dhan_ledger_rows(*envelope);
        if (!rows) return fail(rows.error());
        // Opening balances are left out of the count, so a ledger holding nothing else counts as 0
        // rows.
        return static_cast<uint64_t>(std::ranges::count_if(
            *rows, [](const BrokerLedgerRow& row) { return !row.is_opening; }));
    }
    if (!is_dhan_report_of_kind(bytes, "tradebook")) return fail("Dhan sent something else");
    const auto rows = dhan_tradebook_rows(*envelope);
    if (!rows) return fail(rows.error());
    return static_cast<uint64_t>(rows->size());
}

const BrokerDownloadProfile& dhan_download_profile() {
    // One instance lives for the whole program, as the automation table keeps its address.
    static const BrokerDownloadProfile profile{
        .broker_code = "DHAN",
        .file_name = dhan_download_file_name,
        .decode_payload = copy_text_payload,
        .verify_download = verify_dhan_download,
        .default_first_year = DHAN_DEFAULT_FIRST_YEAR,
    };
    return profile;
}

namespace {

// The preamble with the misc interface's base address (ending in "/") and
// the session key material before it. Empty settings stay empty: the
// preamble names the one missing where it is needed.
std::string dhan_preamble(const BackOfficeAddresses& addresses) {
    // Works on a copy, so the settings keep their own form. The slash is added only to a base that
    // has text: an empty one turned into "/" would no longer look unset to the preamble.
    std::string base = addresses.misc_api;
    if (!base.empty() && !base.ends_with('/')) base += '/';
    return fmt::format(
        "const miscApi = {};\nconst keyPassword = {};\nconst keySalt = {};\nconst keyIv = "
        "{};\n{}",
        js_string(base), js_string(addresses.key_password), js_string(addresses.key_salt),
        js_string(addresses.key_iv), embedded::dhan_preamble_js);
}

}  // namespace

std::string build_dhan_login_check(const BackOfficeAddresses& addresses) {
    // Only the start host is passed in, so this check does not depend on the key settings.
    return plain_page_script(fmt::format("const webHost = {};\n{}", js_string(addresses.start_host),
                                         embedded::dhan_login_check_js));
}

std::string build_dhan_client_script(const BackOfficeAddresses& addresses) {
    return wrap_page_script(
        dhan_preamble(addresses),
        fmt::format("const defaultFirstYear = {};\n{}", js_number(DHAN_DEFAULT_FIRST_YEAR),
                    embedded::dhan_client_job_js));
}

std::string build_dhan_download_script(const BackOfficeAddresses& addresses,
                                       std::string_view client, std::span<const DownloadJob> jobs) {
    // The client ID and the jobs are declared ahead of the job code, and the shared loop closes
    // the script.
    return wrap_page_script(
        dhan_preamble(addresses),
        fmt::format("const clientId = {};\nconst jobs = {};\n{}\n{}", js_string(client),
                    download_jobs_js(jobs), embedded::dhan_download_job_js,
                    embedded::back_office_job_loop_js));
}

}  // namespace qm
