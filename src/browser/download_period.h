// The two reports a broker page delivers and the part of a financial year
// one download covers, with the label and the file-name tag of a period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dates/date.h"

namespace qm {

enum class DownloadReport : uint8_t { Tradebook, Ledger };

// The word stored in the download index and sent by the pages.
std::string_view download_report_word(DownloadReport report);

// A part of the financial year fy (1 April of fy to 31 March of fy + 1).
struct DownloadPeriod {
    Date from;
    Date to;
    int32_t fy = 0;
    bool operator==(const DownloadPeriod&) const = default;
};

// Whether 1 April of fy <= from <= to <= 31 March of fy + 1.
bool is_valid_download_period(const DownloadPeriod& period);
// Whether the period is the whole financial year.
bool is_whole_financial_year(const DownloadPeriod& period);

// "2024-25" for 2024.
std::string download_year_text(int32_t fy);
// "FY 2024-25 trade book", "FY 2024-25 ledger (01-04-2024 to 15-06-2024)".
std::string download_job_label(DownloadReport report, const DownloadPeriod& period);
// "2024-25", or "2024-25-20240401-20240615" for a part year.
std::string download_period_file_tag(const DownloadPeriod& period);

}  // namespace qm
