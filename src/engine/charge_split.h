// The charges of each note spread over its trades, as fills for the
// round-trip rebuild.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "perf/trip_fill.h"

namespace qm {

// One fill per trade of every note, in the notes' order. Cannot fail.
std::vector<TripFill> split_note_charges(const std::vector<TradeNote>& notes);

// split_note_charges with the notes cut into `workers` ranges of about equal
// trades, each split on a thread of its own (the caller's the first): the
// same fills in the same order for any number of workers.
std::vector<TripFill> split_note_charges_in_parallel(const std::vector<TradeNote>& notes,
                                                     size_t workers);

}  // namespace qm
