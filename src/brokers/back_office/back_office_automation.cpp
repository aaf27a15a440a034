#include "brokers/back_office/back_office_automation.h"

#include <fmt/format.h>

#include <array>

#include "brokers/back_office/angelone_downloads.h"
#include "brokers/back_office/dhan_downloads.h"
#include "brokers/back_office/fyers_downloads.h"
#include "dates/date.h"
#include "platform/service_addresses.h"
#include "text/text.h"

namespace qm {

std::optional<BrokerAutomation> find_broker_automation(std::string_view code) {
    const std::array<BrokerAutomation, 3> rows{{
        {"FYERS", "fyers", &fyers_download_profile(), build_fyers_login_check,
         build_fyers_client_script, build_fyers_download_script},
        {"DHAN", "dhan", &dhan_download_profile(), build_dhan_login_check, build_dhan_client_script,
         build_dhan_download_script},
        {"ANGELONE", "angelone", &angelone_download_profile(), build_angelone_login_check,
         build_angelone_client_script, build_angelone_download_script},
    }};
    for (const BrokerAutomation& row : rows) {
        if (row.code == code) return row;
    }
    return std::nullopt;
}

std::string start_page_host(std::string_view url) {
    const std::string root = site_root_of(url);
    if (root.empty()) return {};
    const size_t host = root.find("://") + 3;
    std::string out = to_lower_ascii(std::string_view(root).substr(host, root.size() - 1 - host));
    // A user part ("user@host") is not part of the host.
    if (const size_t at = out.rfind('@'); at != std::string::npos) out.erase(0, at + 1);
    // The page names its host without the scheme's own port, as location.host
    // does.
    const std::string scheme = to_lower_ascii(std::string_view(root).substr(0, host - 3));
    const std::string_view default_port = scheme == "https"  ? ":443"
                                          : scheme == "http" ? ":80"
                                                             : "";
    if (!default_port.empty() && out.ends_with(default_port)) {
        out.resize(out.size() - default_port.size());
    }
    return out;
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
