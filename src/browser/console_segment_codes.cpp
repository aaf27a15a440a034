/*
 * Turns Console segment codes into captions, job labels and CSV file names. A label is built on
 * the title, which takes its trade book caption from one fixed table, while file names use the raw
 * code and a period tag. Nothing here keeps state.
 */
#include "browser/console_segment_codes.h"

#include <fmt/format.h>

#include <array>

namespace qm {

namespace {

constexpr std::array<ConsoleSegmentCode, 6> SEGMENTS = {{
    {"EQ", "Equity"},
    {"FO", "F&O"},
    {"COM", "Commodity"},
    {"CDS", "Currency"},
    {"MF", "Mutual funds"},
    {"EQX", "IPO / external"},
}};

}  // namespace

std::optional<ConsoleSegmentCode> find_console_segment_code(std::string_view code) {
    for (const ConsoleSegmentCode& row : SEGMENTS) {
        // The copied row holds views of string literals, so it stays valid for the whole run.
        if (row.code == code) return row;
    }
    return std::nullopt;
}

std::string console_download_title(DownloadReport report, std::string_view segment, int32_t fy) {
    std::string title;
    if (report == DownloadReport::Tradebook) {
        const auto row = find_console_segment_code(segment);
        title = fmt::format("{} trade book", row ? row->caption : segment);
    } else {
        // Among funds statements only COM is named by its segment; any other code, known or not,
        // gets the plain title.
        title = segment == "COM" ? "Commodity (old) funds statement" : "funds statement";
    }
    return fmt::format("FY {} {}", fy_year_text(fy), title);
}

std::string console_download_label(DownloadReport report, std::string_view segment,
                                   const DownloadPeriod& period) {
    std::string label = console_download_title(report, segment, period.fy);
    if (is_part_year(period)) {
        label += fmt::format(" ({} to {})", format_date(period.from, "%d-%m-%Y"),
                             format_date(period.to, "%d-%m-%Y"));
    }
    return label;
}

std::string console_download_name(DownloadReport report, std::string_view segment,
                                  std::string_view client, const DownloadPeriod& period) {
    const std::string tag = download_period_file_tag(period);
    if (report == DownloadReport::Tradebook) {
        return fmt::format("tradebook-{}-{}-{}.csv", client, segment, tag);
    }
    // EQ leaves its code out, so a ledger name without a segment means EQ; the others keep theirs,
    // so that two segments of one client and period don't share a name.
    if (segment == "EQ") return fmt::format("ledger-{}-{}.csv", client, tag);
    return fmt::format("ledger-{}-{}-{}.csv", client, segment, tag);
}

}  // namespace qm
