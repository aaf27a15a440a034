// Zerodha Console's report segments, and the titles, labels and file names
// of its downloads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser/download_period.h"
#include "db/segment.h"

namespace qm {

struct ConsoleSegment {
    std::string_view code;     // also download_checks.segment
    std::string_view caption;  // in labels
    Segment books_segment;     // the segment of its trade rows in the book
    bool off_market = false;   // trades stored as off-market trade-book rows
    bool heat_map = false;     // Console offers a per-day trade heat map
};

// The six segments, in Console's order: EQ, FO, COM, CDS, MF, EQX.
std::span<const ConsoleSegment> console_segments();

// The segment whose code is exactly the text; none otherwise.
const ConsoleSegment* find_console_segment(std::string_view code);

// "FY 2023-24 Equity trade book", "FY 2023-24 funds statement",
// "FY 2023-24 Commodity (old) funds statement".
std::string console_job_title(DownloadReport report, std::string_view segment, int32_t fy);

// The title, with " (01-04-2024 to 15-06-2024)" for a part year.
std::string console_job_label(DownloadReport report, std::string_view segment,
                              const DownloadPeriod& period);

// "tradebook-{client}-{segment}-{tag}.csv", "ledger-{client}-{tag}.csv" for
// the EQ funds statement, "ledger-{client}-{segment}-{tag}.csv" otherwise.
std::string console_download_file_name(DownloadReport report, std::string_view segment,
                                       std::string_view client, const DownloadPeriod& period);

}  // namespace qm
