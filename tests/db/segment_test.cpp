/*
 * Checks that each segment maps to its code and back, and that near misses parse to nothing.
 */
#include "db/segment.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Codes, SegmentCodesRoundTrip) {
    const std::pair<Segment, std::string_view> rows[] = {{Segment::Cash, "CASH"},
                                                         {Segment::Fno, "FNO"},
                                                         {Segment::Comm, "COMM"},
                                                         {Segment::Cds, "CDS"},
                                                         {Segment::Mf, "MF"}};
    int number = 0;
    for (const auto& [segment, code] : rows) {
        SCOPED_TRACE(std::string(code));
        // Pins the enum values to 0 through 4 in this order, so reordering the enumerators fails
        // here.
        EXPECT_EQ(static_cast<int>(segment), number++);
        EXPECT_EQ(segment_code(segment), code);
        EXPECT_EQ(parse_segment_code(code), segment);
    }
    // Matching is exact: case, outer spaces and a trailing newline each make a code unknown.
    for (std::string_view text : {"Cash", "cash", " CASH", "CASH ", "", "F&O", "FNO\n"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(parse_segment_code(text), std::nullopt);
    }
}

}  // namespace
}  // namespace qm
