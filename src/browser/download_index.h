// The download index (book table download_checks) and the planning of the
// back-office brokers' downloads: which trade books and funds ledgers of
// which financial years the open book still lacks, and the labels and file
// tags of a period.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "result.h"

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

struct DownloadJob {
    DownloadPeriod period;
    DownloadReport report = DownloadReport::Tradebook;
    bool operator==(const DownloadJob&) const = default;
};

// A period found already in the books, to be recorded with 0 rows.
struct DownloadInBooks {
    DownloadPeriod period;
    DownloadReport report = DownloadReport::Tradebook;
    bool operator==(const DownloadInBooks&) const = default;
};

struct DownloadPlan {
    std::vector<DownloadJob> jobs;  // in order
    std::vector<DownloadInBooks> in_books;
    std::vector<std::string> skipped;  // logged as "Skipped {}"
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

// Records a fetched (or found empty) period in the index: a period that
// starts on 1 April replaces the year's row count, a later one adds to it;
// checked_on is always the latest and covered_to never moves backwards.
Status record_download_check(Book& book, std::string_view broker, std::string_view client,
                             DownloadReport report, std::string_view segment,
                             const DownloadPeriod& period, int64_t rows, Date checked_on);

// The part of year fy up to yesterday that the index does not cover yet;
// none when the year is complete or has not begun by yesterday.
Result<std::optional<DownloadPeriod>> period_left_to_download(Book& book, std::string_view broker,
                                                              std::string_view client,
                                                              DownloadReport report,
                                                              std::string_view segment, int32_t fy,
                                                              Date yesterday);

// Whether the books hold funds-ledger lines of the account that reach the
// period's end: for a whole year, any line in its last 31 days.
Result<bool> ledger_lines_in_books(Book& book, std::string_view broker, std::string_view client,
                                   Date to, int32_t fy);

// The trade books and funds ledgers of the years first_year through
// yesterday's year that the index does not cover yet. Writes nothing.
Result<DownloadPlan> plan_back_office_downloads(Book& book, std::string_view broker,
                                                std::string_view client, int32_t first_year,
                                                Date today);

}  // namespace qm
