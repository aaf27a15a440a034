#include "perf/round_trip_rebuild.h"

#include "db/book.h"

namespace qm {

Status rebuild_round_trips(Book& /*book*/, const std::vector<TripFill>& /*fills*/) {
    // The replay of fills into round trips is not written yet.
    return {};
}

}  // namespace qm
