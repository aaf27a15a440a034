/*
 * Turns segments into their stored code text and back, both directions scanning one shared table
 * so that they cannot disagree.
 */
#include "db/segment.h"

#include <array>
#include <utility>

namespace qm {

namespace {
constexpr std::array<std::pair<Segment, std::string_view>, 5> CODES = {{
    {Segment::Cash, "CASH"},
    {Segment::Fno, "FNO"},
    {Segment::Comm, "COMM"},
    {Segment::Cds, "CDS"},
    {Segment::Mf, "MF"},
}};
}  // namespace

std::string_view segment_code(Segment segment) {
    for (const auto& [value, code] : CODES) {
        if (value == segment) return code;
    }
    // A value outside the enum gives an empty view, which parse_segment_code reads as none.
    return {};
}

std::optional<Segment> parse_segment_code(std::string_view text) {
    for (const auto& [value, code] : CODES) {
        if (code == text) return value;
    }
    return std::nullopt;
}

}  // namespace qm
