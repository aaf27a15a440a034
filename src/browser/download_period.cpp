#include "browser/download_period.h"

#include <fmt/format.h>

namespace qm {

std::string_view download_report_word(DownloadReport report) {
    return report == DownloadReport::Tradebook ? "TRADEBOOK" : "LEDGER";
}

bool is_valid_download_period(const DownloadPeriod& period) {
    if (!period.from.ok() || !period.to.ok()) return false;
    const Date first = make_date(period.fy, 4, 1);
    const Date last = make_date(period.fy + 1, 3, 31);
    return first <= period.from && period.from <= period.to && period.to <= last;
}

bool is_whole_financial_year(const DownloadPeriod& period) {
    return period.from == make_date(period.fy, 4, 1) &&
           period.to == make_date(period.fy + 1, 3, 31);
}

std::string download_year_text(int32_t fy) {
    const int64_t next = (static_cast<int64_t>(fy) + 1) % 100;
    return fmt::format("{}-{:02}", fy, (next + 100) % 100);
}

std::string download_job_label(DownloadReport report, const DownloadPeriod& period) {
    std::string label = fmt::format("FY {} {}", download_year_text(period.fy),
                                    report == DownloadReport::Tradebook ? "trade book" : "ledger");
    if (!is_whole_financial_year(period)) {
        label += fmt::format(" ({} to {})", format_date(period.from, "%d-%m-%Y"),
                             format_date(period.to, "%d-%m-%Y"));
    }
    return label;
}

std::string download_period_file_tag(const DownloadPeriod& period) {
    std::string tag = download_year_text(period.fy);
    if (!is_whole_financial_year(period)) {
        tag += fmt::format("-{}-{}", format_date(period.from, "%Y%m%d"),
                           format_date(period.to, "%Y%m%d"));
    }
    return tag;
}

}  // namespace qm
