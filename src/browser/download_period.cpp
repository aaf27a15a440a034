/*
 * Works with financial years that run from 1 April to 31 March, and turns a period into its label
 * and its file tag. Both texts start from fy_year_text and add the two dates only when
 * is_part_year finds a difference from the full range. Neither checks the period it is given;
 * is_valid_download_period is the separate test for that.
 */
#include "browser/download_period.h"

#include <fmt/format.h>

namespace qm {

namespace {

std::string dmy(Date date) { return format_date(date, "%d-%m-%Y"); }
std::string ymd_compact(Date date) { return format_date(date, "%Y%m%d"); }

}  // namespace

std::string_view download_report_word(DownloadReport report) {
    return report == DownloadReport::Tradebook ? "TRADEBOOK" : "LEDGER";
}

std::string_view download_report_label(DownloadReport report) {
    return report == DownloadReport::Tradebook ? "trade book" : "ledger";
}

// January to March belong to the year that began the previous April: 31-03-2025 gives 2024,
// 01-04-2025 gives 2025.
int fy_start_year_of(Date date) {
    const int year = static_cast<int>(date.year());
    return static_cast<unsigned>(date.month()) < 4 ? year - 1 : year;
}

std::pair<Date, Date> fy_date_range(int year) {
    return {make_date(year, 4, 1), make_date(year + 1, 3, 31)};
}

std::string fy_year_text(int year) {
    // The following year modulo 100, kept non-negative for any year.
    const int next = ((year + 1) % 100 + 100) % 100;
    // The padding keeps the leading zero: 2008 gives 2008-09 and 1999 gives 1999-00.
    return fmt::format("{}-{:02}", year, next);
}

bool is_valid_download_period(const DownloadPeriod& period) {
    // A date such as 30 February could still compare as inside the range, so both must be real
    // first.
    if (!period.from.ok() || !period.to.ok()) return false;
    const Date first = make_date(period.fy, 4, 1);
    const Date last = make_date(period.fy + 1, 3, 31);
    return first <= period.from && period.from <= period.to && period.to <= last;
}

bool is_part_year(const DownloadPeriod& period) {
    const auto [first, last] = fy_date_range(period.fy);
    return period.from != first || period.to != last;
}

std::string download_job_label(DownloadReport report, const DownloadPeriod& period) {
    std::string label =
        fmt::format("FY {} {}", fy_year_text(period.fy), download_report_label(report));
    if (is_part_year(period)) {
        label += fmt::format(" ({} to {})", dmy(period.from), dmy(period.to));
    }
    return label;
}

std::string download_period_file_tag(const DownloadPeriod& period) {
    std::string tag = fy_year_text(period.fy);
    if (is_part_year(period)) {
        tag = fmt::format("{}-{}-{}", tag, ymd_compact(period.from), ymd_compact(period.to));
    }
    return tag;
}

}  // namespace qm
