// The reports a broker page delivers and the part of a financial year one
// download covers, with the label and the file-name tag of a period. The
// download index and the Console's names both build on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dates/date.h"

namespace qm {

enum class DownloadReport : uint8_t {
    Tradebook = 0,  // "TRADEBOOK", "trade book"
    Ledger = 1,     // "LEDGER", "ledger"
};

// The word stored in download_checks.report.
std::string_view download_report_word(DownloadReport report);
// The report's words in labels.
std::string_view download_report_label(DownloadReport report);

// A stretch of one financial year: from and to lie inside 1 April of fy to
// 31 March of fy + 1.
struct DownloadPeriod {
    Date from{};
    Date to{};
    int32_t fy = 0;
    bool operator==(const DownloadPeriod&) const = default;
};

// The start year of the financial year holding the date.
int fy_start_year_of(Date date);
// 1 April of the year and 31 March of the next.
std::pair<Date, Date> fy_date_range(int year);
// "2024-25": the start year and the next year's last two digits.
std::string fy_year_text(int year);
// True when the period is not the whole of its financial year.
bool is_part_year(const DownloadPeriod& period);
// Whether 1 April of fy <= from <= to <= 31 March of fy + 1, both dates real.
bool is_valid_download_period(const DownloadPeriod& period);

// "FY 2024-25 trade book", with " (01-04-2024 to 15-06-2024)" for a part year.
std::string download_job_label(DownloadReport report, const DownloadPeriod& period);
// "2024-25", or "2024-25-20240401-20240615" for a part year.
std::string download_period_file_tag(const DownloadPeriod& period);

}  // namespace qm
