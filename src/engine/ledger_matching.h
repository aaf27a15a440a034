// Pairing broker-ledger settlement lines with notes, and the reading of a
// ledger line's cost centre.
#pragma once

#include <optional>
#include <string_view>

#include "db/segment.h"

namespace qm {

// The segment a broker-ledger cost centre stands for, or none. The text is
// upper-cased (ASCII) and tested in order: starts with "STARMF" or contains
// "MUTUAL FUND": MF; starts with "MCX" or contains "COMMODITY": COMM;
// contains "CDS" or "CURRENCY": CDS; contains "F&O" or "FO": FNO; contains
// "EQ": CASH.
std::optional<Segment> segment_of_cost_center(std::string_view text);

}  // namespace qm
