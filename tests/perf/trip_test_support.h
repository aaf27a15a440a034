// Hand-made fills and a one-line picture of a round trip, for the round-trip
// tests.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "perf/round_trip.h"

namespace qm::test {

// A fill as the note posting hands it over; ref_id defaults to a contract
// note per fill so that entry and exit references can be told apart.
inline TripFill trip_fill(Date date, char side, int64_t qty, Paise value, Paise charges = 0,
                          std::string ref_id = "1", std::optional<Segment> segment = Segment::Cash,
                          std::string symbol = "INFY", std::string isin = "INE009A01021") {
    TripFill fill;
    fill.broker = "ZERODHA AB1234";
    fill.time = "10:00:00";
    fill.symbol = std::move(symbol);
    fill.isin = std::move(isin);
    fill.ref_id = std::move(ref_id);
    fill.ref_source = "CN";
    fill.broker_account_id = 7;
    fill.qty = qty;
    fill.value = value;
    fill.charges = charges;
    fill.side = side;
    fill.date = date;
    fill.segment = segment;
    return fill;
}

inline std::string date_or_dash(const std::optional<Date>& date) {
    return date ? iso_date(*date) : "-";
}

// "L open 0 max 10 fills 3 | buy 10 for 1000 | sell 10 for 1200 | charges 22 |
//  2025-03-03 CN:1 -> 2025-03-05 CN:3 | reasons" in one line, so that a
// table of expected trips reads like the trips themselves.
inline std::string describe_trip(const RoundTrip& t) {
    return fmt::format(
        "{} open {} max {} fills {} | buy {} for {} | sell {} for {} | charges {} | "
        "{} {} -> {} | {}",
        t.is_long ? "L" : "S", t.open_qty, t.max_qty, t.fills, t.buy_qty, t.buy_value, t.sell_qty,
        t.sell_value, t.charges, date_or_dash(t.entry_date), t.entry_ref,
        t.exit_date ? fmt::format("{} {}", iso_date(*t.exit_date), t.exit_ref) : "-",
        fmt::join(t.reasons, "; "));
}

}  // namespace qm::test
