/*
 * Checks the fixed table of Console segments and the texts made from it: job labels, titles and
 * the names of downloaded files. One test covers the table's order, its flags and the lookup by
 * code, the other runs reports, segments and periods through the naming functions.
 */
#include "brokers/zerodha_console/console_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(DownloadIndex, ConsoleSegmentTable) {
    std::vector<std::string_view> codes;
    for (const auto& s : console_segments()) codes.push_back(s.code);
    // The comparison covers the order of the table as well as its codes.
    EXPECT_EQ(codes, (std::vector<std::string_view>{"EQ", "FO", "COM", "CDS", "MF", "EQX"}));

    const ConsoleSegment* eqx = find_console_segment("EQX");
    ASSERT_NE(eqx, nullptr);
    EXPECT_EQ(eqx->caption, "IPO / external");
    EXPECT_EQ(eqx->books_segment, Segment::Cash);
    EXPECT_TRUE(eqx->off_market);
    EXPECT_FALSE(eqx->heat_map);
    const ConsoleSegment* com = find_console_segment("COM");
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->books_segment, Segment::Comm);
    EXPECT_TRUE(com->heat_map);
    EXPECT_FALSE(find_console_segment("MF")->heat_map);
    // Lookup is by exact code: lower case, a trailing blank, an empty text and a word for all
    // segments each find nothing.
    for (std::string_view missing : {"eq", "EQ ", "", "ALL"}) {
        EXPECT_EQ(find_console_segment(missing), nullptr) << missing;
    }
}

TEST(DownloadIndex, ConsoleLabelsAndFileNames) {
    const DownloadPeriod whole_2023{make_date(2023, 4, 1), make_date(2024, 3, 31), 2023};
    const DownloadPeriod whole_2024{make_date(2024, 4, 1), make_date(2025, 3, 31), 2024};
    // Shares its year with whole_2024 but stops early, so label and file name must add the dates
    // to keep the two apart.
    const DownloadPeriod part_2024{make_date(2024, 4, 1), make_date(2024, 6, 15), 2024};
    struct Case {
        DownloadReport report;
        std::string_view segment;
        DownloadPeriod period;
        std::string label;
        std::string file;
    };
    // The EQ funds statement names no segment in its label or file name, while the commodity one
    // does. Dates are day first in labels and year first without separators in file names. An
    // unknown code stands in for its own caption.
    const std::vector<Case> cases = {
        {DownloadReport::Ledger, "COM", whole_2023, "FY 2023-24 Commodity (old) funds statement",
         "ledger-AB1234-COM-2023-24.csv"},
        {DownloadReport::Tradebook, "EQ", part_2024,
         "FY 2024-25 Equity trade book (01-04-2024 to 15-06-2024)",
         "tradebook-AB1234-EQ-2024-25-20240401-20240615.csv"},
        {DownloadReport::Tradebook, "FO", whole_2024, "FY 2024-25 F&O trade book",
         "tradebook-AB1234-FO-2024-25.csv"},
        {DownloadReport::Ledger, "EQ", whole_2024, "FY 2024-25 funds statement",
         "ledger-AB1234-2024-25.csv"},
        {DownloadReport::Ledger, "COM", whole_2024, "FY 2024-25 Commodity (old) funds statement",
         "ledger-AB1234-COM-2024-25.csv"},
        {DownloadReport::Tradebook, "XYZ", whole_2024, "FY 2024-25 XYZ trade book",
         "tradebook-AB1234-XYZ-2024-25.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console_job_label(c.report, c.segment, c.period), c.label);
        EXPECT_EQ(console_download_file_name(c.report, c.segment, "AB1234", c.period), c.file)
            << c.label;
    }
    // A title takes only the year, so it never shows a period's dates.
    EXPECT_EQ(console_job_title(DownloadReport::Tradebook, "EQX", 2019),
              "FY 2019-20 IPO / external trade book");
}

}  // namespace
}  // namespace qm
