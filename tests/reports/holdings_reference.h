// The holdings gathered lot by lot, the plain way the Holdings builder is
// compared against: one row per (ISIN, or symbol without one, broker) of
// the lots with at least one unit left, its lots by acquisition date, its
// symbol that of its latest acquisition, rows by symbol and broker.
#pragma once

#include <vector>

#include "reports/holdings.h"

namespace qm::test {

std::vector<HoldingRow> holdings_gathered_lot_by_lot(const std::vector<HoldingLot>& lots);

}  // namespace qm::test
