// The charges of each note spread over its trades, as fills for the
// round-trip rebuild.
#pragma once

#include <vector>

#include "engine/trade_note.h"
#include "perf/trip_fill.h"

namespace qm {

// One fill per trade of every note, in the notes' order. Cannot fail.
std::vector<TripFill> split_note_charges(const std::vector<TradeNote>& notes);

}  // namespace qm
