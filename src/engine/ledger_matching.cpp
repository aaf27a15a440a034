#include "engine/ledger_matching.h"

#include <string>

#include "text/text.h"

namespace qm {

std::optional<Segment> segment_of_cost_center(std::string_view text) {
    const std::string upper = to_upper_ascii(text);
    const auto contains = [&](std::string_view part) {
        return upper.find(part) != std::string::npos;
    };
    if (upper.starts_with("STARMF") || contains("MUTUAL FUND")) return Segment::Mf;
    if (upper.starts_with("MCX") || contains("COMMODITY")) return Segment::Comm;
    if (contains("CDS") || contains("CURRENCY")) return Segment::Cds;
    if (contains("F&O") || contains("FO")) return Segment::Fno;
    if (contains("EQ")) return Segment::Cash;
    return std::nullopt;
}

}  // namespace qm
