// The contract-note loader, the charge split and the round-trip rebuild as
// they stood before their lists were kept and their trips sorted by key,
// splitting every amount in decimals: the reference the faster paths are
// compared with.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "db/book.h"
#include "engine/rebuild_context.h"
#include "perf/round_trip.h"
#include "perf/trip_fill.h"
#include "result.h"

namespace qm::before {

Result<std::vector<TradeNote>> old_load_contract_notes(RebuildContext& context);
std::vector<TripFill> old_split_note_charges(const std::vector<TradeNote>& notes);
void old_sort_round_trips(std::vector<RoundTrip>& trips);
Status old_rebuild_round_trips(Book& book, const std::vector<TripFill>& fills);
Status old_load_flat_day_charges(Book& book, std::vector<RoundTrip>& trips);

}  // namespace qm::before
