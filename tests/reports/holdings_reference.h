// The holdings gathered lot by lot, the plain way the Holdings builder is
// compared against: one row per (ISIN, or symbol without one, broker) of
// the lots with at least one unit left, its lots by acquisition date, its
// symbol that of its latest acquisition, rows by symbol and broker.
#pragma once

#include <vector>

#include "db/book.h"
#include "reports/holdings.h"

namespace qm::test {

// Every lot held on the date with what is left of it after the sales up to
// the date, each lot's sales summed on their own, by symbol, acquisition
// date and id.
std::vector<HoldingLot> lots_held_summed_lot_by_lot(Book& book, Date date);

std::vector<HoldingRow> holdings_gathered_lot_by_lot(const std::vector<HoldingLot>& lots);

}  // namespace qm::test
