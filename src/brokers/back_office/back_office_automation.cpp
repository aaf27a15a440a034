#include "brokers/back_office/back_office_automation.h"

#include <fmt/format.h>

#include <array>

#include "brokers/back_office/fyers_downloads.h"
#include "dates/date.h"

namespace qm {

namespace {

// Dhan's and Angel One's scripts and file checks are not built yet: their
// rows carry an empty login check, so their sessions wait for a login that
// is never reported and no file of theirs is ever delivered.
std::string no_script(const BackOfficeAddresses&) { return {}; }
std::string no_download_script(const BackOfficeAddresses&, std::string_view,
                               std::span<const DownloadJob>) {
    return {};
}

Result<std::string> refuse_payload(std::string_view) {
    return fail("downloads from this broker are not supported yet");
}
Result<uint64_t> refuse_download(DownloadReport, std::string_view, const DownloadPeriod&,
                                 std::string_view) {
    return fail("downloads from this broker are not supported yet");
}

auto file_namer(std::string_view tradebook_extension, std::string_view ledger_extension) {
    return [tradebook_extension, ledger_extension](DownloadReport report, std::string_view client,
                                                   const DownloadPeriod& period) {
        const bool tradebook = report == DownloadReport::Tradebook;
        return fmt::format("{}-{}-{}.{}", tradebook ? "tradebook" : "ledger", client,
                           download_period_file_tag(period),
                           tradebook ? tradebook_extension : ledger_extension);
    };
}

const BrokerDownloadProfile& dhan_profile() {
    static const BrokerDownloadProfile profile{
        .broker_code = "DHAN",
        .file_name = file_namer("json", "json"),
        .decode_payload = copy_text_payload,
        .verify_download = refuse_download,
        .default_first_year = 2021,
    };
    return profile;
}

const BrokerDownloadProfile& angelone_profile() {
    static const BrokerDownloadProfile profile{
        .broker_code = "ANGELONE",
        .file_name = file_namer("xlsx", "xlsx"),
        .decode_payload = refuse_payload,
        .verify_download = refuse_download,
        .default_first_year = 2020,
    };
    return profile;
}

}  // namespace

std::optional<BrokerAutomation> find_broker_automation(std::string_view code) {
    const std::array<BrokerAutomation, 3> rows{{
        {"FYERS", "fyers", &fyers_download_profile(), build_fyers_login_check,
         build_fyers_client_script, build_fyers_download_script},
        {"DHAN", "dhan", &dhan_profile(), no_script, no_script, no_download_script},
        {"ANGELONE", "angelone", &angelone_profile(), no_script, no_script, no_download_script},
    }};
    for (const BrokerAutomation& row : rows) {
        if (row.code == code) return row;
    }
    return std::nullopt;
}

std::string download_jobs_js(std::span<const DownloadJob> jobs) {
    // Single quotes are safe here only because every value is a report word,
    // an integer or a date formatted by us: none can hold a quote or a line
    // break. Anything from outside goes through js_string instead.
    std::string out = "[";
    for (size_t i = 0; i < jobs.size(); ++i) {
        const DownloadJob& job = jobs[i];
        if (i > 0) out += ", ";
        out += fmt::format("['{}', {}, '{}', '{}']", download_report_word(job.report),
                           job.period.fy, iso_date(job.period.from), iso_date(job.period.to));
    }
    out += "]";
    return out;
}

Result<std::string> copy_text_payload(std::string_view data) { return std::string(data); }

}  // namespace qm
