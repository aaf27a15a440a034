// What the Zerodha Console session surveys and downloads: the trade books
// whose years still need counting, the trade books that would add trades to
// the book and the funds statements still missing. Planning reads the book
// and the download index and writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brokers/zerodha_console/console_segments.h"
#include "browser/download_period.h"
#include "dates/date.h"
#include "db/book.h"
#include "result.h"

namespace qm {

// Trades per financial year as the Console page counted them, by segment
// code ("EQ", "FO", ...): segment -> start year -> count. A segment with an
// entry was surveyed, even when its map is empty.
using ConsoleCounts = std::map<std::string, std::map<int32_t, uint64_t>>;

// One segment whose trade book still has periods to count.
struct ConsoleSurveyItem {
    std::string segment;
    std::vector<DownloadPeriod> periods;
    bool operator==(const ConsoleSurveyItem&) const = default;
};

struct ConsoleJob {
    std::optional<uint64_t> expected;  // trades Console counted, when it can be trusted
    std::string segment;
    DownloadPeriod period;
    DownloadReport report = DownloadReport::Tradebook;
    bool operator==(const ConsoleJob&) const = default;
};

// A period found already in the books (or without trades), to be recorded
// as checked with `rows`.
struct ConsoleInBooks {
    std::string segment;
    uint64_t rows = 0;
    DownloadPeriod period;
    DownloadReport report = DownloadReport::Tradebook;
    bool operator==(const ConsoleInBooks&) const = default;
};

struct ConsoleDownloadPlan {
    std::vector<ConsoleJob> jobs;  // in download order
    std::vector<ConsoleInBooks> in_books;
    std::vector<std::string> skipped;  // logged as "Skipped {}"
};

// The first financial year Console is asked about.
inline constexpr int32_t CONSOLE_FIRST_YEAR = 2017;

// The segments, in table order, with the trade-book periods of 2017 through
// yesterday's year that the download index does not cover yet. Fails with
// the database's text.
Result<std::vector<ConsoleSurveyItem>> plan_console_survey(Book& book, std::string_view client,
                                                           Date today);

// Trades of the segment between from and to (inclusive) that the book holds
// for the Zerodha client or its "-COM" account: trade-book rows of the
// segment's off-market kind, plus contract-note trades unless the segment is
// off-market. Fails with the database's text.
Result<uint64_t> count_console_trades_in_books(Book& book, std::string_view client,
                                               const ConsoleSegment& segment, Date from, Date to);

// The state one funds-statement year is planned in.
struct ConsolePlanContext {
    Book& book;
    std::string_view client;  // the download index's client
    int32_t year = 0;
    Date yesterday{};
    ConsoleDownloadPlan& plan;
};

// Plans the year's funds statement of the segment ("EQ" or "COM"): a period
// left whose ledger lines of `ledger_client` are in the books becomes an
// in-books entry, any other a job without an expected count.
Status plan_console_ledger(ConsolePlanContext& context, std::string_view segment,
                           std::string_view ledger_client);

// One download_checks row of a commodity funds statement recorded empty.
struct CheckedLedgerRow {
    int32_t fy = 0;
    std::optional<std::string> covered_to;
};

// True when a commodity year's funds statement was checked empty up to 31
// March of its year's end or later: the old commodity account had closed.
bool commodity_account_ended(const std::vector<CheckedLedgerRow>& checked,
                             const std::set<int32_t>& commodity_years);

// The Console downloads of 2017 through yesterday's year: trade books that
// would add trades (from the surveyed counts and the book), then the funds
// statements from the first year with trades; jobs oldest period first, a
// period's trade books before its funds statements. Fails with the
// database's text.
Result<ConsoleDownloadPlan> plan_console_downloads(Book& book, std::string_view client,
                                                   const ConsoleCounts& counts, Date today);

}  // namespace qm
