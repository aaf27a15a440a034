/*
 * Keeps one fixed table of Console segments and derives the wording and file names of downloads
 * from it. Lookups go by exact code, and the label builds on the title, which in turn looks up the
 * caption.
 */
#include "brokers/zerodha_console/console_segments.h"

#include <fmt/format.h>

#include <array>

namespace qm {

namespace {

// EQ and EQX both store their trades as cash and differ in the off-market flag, so the book
// segment alone does not identify a row here. The table lives as long as the program, which keeps
// the spans and pointers handed out below valid.
constexpr std::array<ConsoleSegment, 6> SEGMENTS{{
    {"EQ", "Equity", Segment::Cash, false, true},
    {"FO", "F&O", Segment::Fno, false, true},
    {"COM", "Commodity", Segment::Comm, false, true},
    {"CDS", "Currency", Segment::Cds, false, true},
    {"MF", "Mutual funds", Segment::Mf, false, false},
    {"EQX", "IPO / external", Segment::Cash, true, false},
}};

}  // namespace

std::span<const ConsoleSegment> console_segments() { return SEGMENTS; }

const ConsoleSegment* find_console_segment(std::string_view code) {
    for (const auto& segment : SEGMENTS) {
        if (segment.code == code) return &segment;
    }
    return nullptr;
}

std::string console_job_title(DownloadReport report, std::string_view segment, int32_t fy) {
    std::string title;
    if (report == DownloadReport::Tradebook) {
        const ConsoleSegment* row = find_console_segment(segment);
        // An unknown code does not fail: the code itself stands in for the caption.
        title = fmt::format("{} trade book", row ? row->caption : segment);
    } else {
        title = segment == "COM" ? "Commodity (old) funds statement" : "funds statement";
    }
    return fmt::format("FY {} {}", fy_year_text(fy), title);
}

std::string console_job_label(DownloadReport report, std::string_view segment,
                              const DownloadPeriod& period) {
    std::string title = console_job_title(report, segment, period.fy);
    if (!is_part_year(period)) return title;
    return fmt::format("{} ({} to {})", title, format_date(period.from, "%d-%m-%Y"),
                       format_date(period.to, "%d-%m-%Y"));
}

std::string console_download_file_name(DownloadReport report, std::string_view segment,
                                       std::string_view client, const DownloadPeriod& period) {
    const std::string tag = download_period_file_tag(period);
    if (report == DownloadReport::Tradebook) {
        return fmt::format("tradebook-{}-{}-{}.csv", client, segment, tag);
    }
    // EQ leaves its code out, while COM keeps it, so the two statements of one client and period
    // get different names.
    if (segment == "EQ") return fmt::format("ledger-{}-{}.csv", client, tag);
    return fmt::format("ledger-{}-{}-{}.csv", client, segment, tag);
}

}  // namespace qm
