// Charges the books record for whole flat days of derivative trading, spread
// over the round trips of the same broker account and segment that closed by
// that day.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dates/date.h"
#include "perf/round_trip.h"
#include "result.h"

namespace qm {

struct Book;

// The flat-day charges of one broker account in one segment (its code text).
struct FlatDayKey {
    int64_t broker_account_id = 0;
    std::string segment;
    auto operator<=>(const FlatDayKey&) const = default;
};

// Adds to the charges of the trips their shares of the flat-day charges of
// the MTM vouchers "flat:{account}:{day}". Each day's amount goes to the
// trips of its key closed after the day before it (any day before, for the
// first) and on or by that day, by their value; when none closed in that
// window, to the one that closed last by that day; before every exit, to no
// trip. The trips come in closing order. Fails with the database's text.
Status load_flat_day_charges(Book& book, std::vector<RoundTrip>& trips);

// The trip belongs to the key's account and segment (a trip without a
// segment never does) and has closed.
bool is_flat_charge_candidate(const FlatDayKey& key, const RoundTrip& trip);

// From position `cursor` on, the next candidate whose exit date is on or
// before `date` and, when previous is given, after it; cursor is left just
// past the one returned. Null when there is none.
RoundTrip* next_trip_closed_in_window(std::span<RoundTrip* const> candidates, size_t& cursor,
                                      Date date, std::optional<Date> previous);

}  // namespace qm
