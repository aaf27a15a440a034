// The round-trip rebuild: replays every fill of a rebuild into round trips
// and stores them, inside the rebuild's transaction.
#pragma once

#include <vector>

#include "perf/trip_fill.h"
#include "result.h"

namespace qm {

struct Book;

// Rebuilds round_trips from the fills of the note posting. Fails with the
// database's text.
Status rebuild_round_trips(Book& book, const std::vector<TripFill>& fills);

}  // namespace qm
