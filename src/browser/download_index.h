// The download index (book table download_checks) and the planning of the
// back-office brokers' downloads: which trade books and funds ledgers of
// which financial years the open book still lacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/download_period.h"
#include "dates/date.h"
#include "db/book.h"
#include "result.h"

namespace qm {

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
