// The Zerodha Console segment codes, captions and the job labels and file
// names of Console downloads, as the page messages check and name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "browser/download_index.h"

namespace qm {

struct ConsoleSegmentCode {
    std::string_view code;
    std::string_view caption;
};

// The row of the exact code ("EQ", "FO", "COM", "CDS", "MF", "EQX"); none
// for any other.
std::optional<ConsoleSegmentCode> find_console_segment_code(std::string_view code);

// "FY 2023-24 Equity trade book", "FY 2023-24 Commodity (old) funds
// statement"; the code itself stands in for an unknown segment's caption.
std::string console_download_title(DownloadReport report, std::string_view segment, int32_t fy);
// The title, followed by " (DD-MM-YYYY to DD-MM-YYYY)" for a part year.
std::string console_download_label(DownloadReport report, std::string_view segment,
                                   const DownloadPeriod& period);
// "tradebook-{client}-{segment}-{tag}.csv", "ledger-{client}-{tag}.csv" for
// the EQ funds statement, "ledger-{client}-{segment}-{tag}.csv" otherwise.
std::string console_download_name(DownloadReport report, std::string_view segment,
                                  std::string_view client, const DownloadPeriod& period);

}  // namespace qm
