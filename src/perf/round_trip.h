// Round trips: one position in one instrument of one broker account, from
// flat to open and back to flat, and the replay of fills against the trips
// that are open.
//
// Sections:
//   1. Records    — RoundTrip, FillAmounts, PositionKey, the replay state
//   2. Labels     — product labels, exclusion reasons
//   3. Helpers    — instrument identity, fill references, trip updates
//   4. Replay     — apply_fill_to_trip and the end of a replay
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/segment.h"
#include "money/money.h"
#include "perf/trip_fill.h"

namespace qm {

// ---------------------------------------------------------------------------
// 1. Records
// ---------------------------------------------------------------------------

// One trip being built and, once closed, one row of round_trips. Quantities
// of the MF segment count thousandths of a unit.
struct RoundTrip {
    std::string broker;
    std::string symbol;                // as first seen; a merger renames it
    std::string entry_time;            // time text of the first fill
    std::string exit_time;             // of the fill that closed the trip; empty while open
    std::vector<std::string> reasons;  // exclusion reasons, each once, in order added
    std::string entry_ref;             // fill_ref of the first fill, "OPENING:" for holdings
    std::string exit_ref;
    std::string product;
    int64_t broker_account_id = 0;  // 0 for opening holdings of no known account
    int64_t open_qty = 0;           // signed while replaying: positive long, negative short
    int64_t buy_qty = 0;
    Paise buy_value = 0;
    int64_t sell_qty = 0;
    Paise sell_value = 0;
    Paise charges = 0;
    int64_t max_qty = 0;  // largest absolute position reached
    int64_t fills = 0;    // fill parts applied (lots, for opening holdings)
    std::optional<Date> entry_date;
    std::optional<Date> exit_date;  // absent while open
    bool is_long = false;           // opened with a purchase
    std::optional<Segment> segment;

    bool operator==(const RoundTrip&) const = default;
};

// The part of a fill applied to one trip.
struct FillAmounts {
    int64_t qty = 0;
    Paise value = 0;
    Paise charges = 0;
    bool operator==(const FillAmounts&) const = default;
};

// A whole fill's amounts: its qty, value and charges.
FillAmounts fill_amounts(const TripFill& fill);

// The key under which an open trip waits for the next fill. For cash and
// fund positions the instrument is instrument_identity(isin, symbol); for
// derivatives it is the contract symbol. Ordered, so that every walk over
// open trips goes the same way on every rebuild.
struct PositionKey {
    int64_t broker_account_id = 0;
    std::optional<Segment> segment;
    std::string instrument;
    auto operator<=>(const PositionKey&) const = default;
};

// Releases a list of position keys the caller has finished with.
void drop_position_keys(std::vector<PositionKey>&& keys);

// The open trips by key and the trips closed so far, in closing order.
struct TripReplayState {
    std::map<PositionKey, RoundTrip> open;
    std::vector<RoundTrip> closed;
    // The symbol of the first trip whose sums would leave the 64-bit range;
    // that fill is not applied, and the replay ends with
    // round_trip_overflow_error of it.
    std::optional<std::string> overflow_symbol;
};

// "{symbol}: round-trip amounts are out of range".
std::string round_trip_overflow_error(std::string_view symbol);

// a + b into sum; false, with sum left alone, when it leaves the 64-bit range.
bool checked_add_into(int64_t& sum, int64_t a, int64_t b);

// ---------------------------------------------------------------------------
// 2. Labels
// ---------------------------------------------------------------------------

inline constexpr std::string_view PRODUCT_OPTIONS = "Options";
inline constexpr std::string_view PRODUCT_FUTURES = "Futures";
inline constexpr std::string_view PRODUCT_COMMODITY_OPTIONS = "Commodity options";
inline constexpr std::string_view PRODUCT_COMMODITY_FUTURES = "Commodity futures";
inline constexpr std::string_view PRODUCT_CURRENCY = "Currency";
inline constexpr std::string_view PRODUCT_MUTUAL_FUNDS = "Mutual funds";
inline constexpr std::string_view PRODUCT_GOVT_SECURITIES = "Govt securities";
inline constexpr std::string_view PRODUCT_DELIVERY = "Delivery";
inline constexpr std::string_view PRODUCT_INTRADAY = "Intraday";

// A trip with any of these is stored but not scored.
inline constexpr std::string_view REASON_OFF_MARKET = "IPO / off-market";
inline constexpr std::string_view REASON_GOVT_SECURITY = "Govt security";
inline constexpr std::string_view REASON_CORPORATE_ACTION = "Split / bonus / merger while open";
inline constexpr std::string_view REASON_UNKNOWN_ENTRY = "Sold beyond holdings (no known entry)";

// A cash or fund short older than this many days has no known entry: it was
// a sale of holdings the books never saw bought.
inline constexpr int UNKNOWN_ENTRY_AGE_DAYS = 8;

// The product label a trip opened by a fill of this segment and instrument
// gets.
std::string_view product_label(std::optional<Segment> segment, std::string_view symbol,
                               std::string_view isin);

// ---------------------------------------------------------------------------
// 3. Helpers
// ---------------------------------------------------------------------------

// The instrument text of a cash or fund position: the first 9 characters of
// a 12-character ISIN beginning "INE" (so that share classes of one issuer
// meet), any other ISIN whole, the symbol when the ISIN is empty.
std::string instrument_identity(std::string_view isin, std::string_view symbol);

// "{ref_source}:{ref_id}", or "" when the fill has no voucher reference.
std::string fill_ref(const TripFill& fill);

// A new open trip entered on the fill, with no amounts yet and is_long false
// (the caller sets it).
RoundTrip new_trip_from_fill(const TripFill& fill, int64_t broker_account_id,
                             std::optional<Segment> segment, std::string_view product);

// Adds the amounts to the purchases (side 'B') or the sales (any other side)
// and to the charges, counts one fill, and records the off-market and
// government-security reasons. open_qty is left alone. False, with the trip
// unchanged, when a sum would leave the 64-bit range.
bool add_fill_to_trip(RoundTrip& trip, const TripFill& fill, const FillAmounts& amounts);

// Appends the reason unless the trip has it already.
void push_reason_once(RoundTrip& trip, std::string_view reason);

// The part of the amounts for the smaller quantity take: value and charges
// apportioned over (take, qty - take). Whole amounts (with qty = take) when
// take equals qty or qty is 0.
FillAmounts split_fill_amounts(const FillAmounts& amounts, int64_t take);

// Marks a trip as a sale of holdings with no known entry: it ends where it
// began.
void mark_trip_unknown_entry(RoundTrip& trip);

// ---------------------------------------------------------------------------
// 4. Replay
// ---------------------------------------------------------------------------

// Applies the amounts of the fill to the open trip of the key: a fill against
// the position reduces it (closing the trip at zero, and opening one the
// other way with what is left), a fill with it or on a flat key adds to it or
// opens a trip with the given product. A non-derivative short of
// UNKNOWN_ENTRY_AGE_DAYS or more is closed as having no known entry before
// the fill is applied. A quantity of 0 changes nothing. A fill that would
// take a trip's sums out of the 64-bit range records the trip's symbol in
// state.overflow_symbol and is not applied (or, crossing zero, not further).
void apply_fill_to_trip(TripReplayState& state, const PositionKey& key, const TripFill& fill,
                        const FillAmounts& amounts, std::string_view product, bool derivative);

// Empties the open trips and returns, in key order, the short ones of the
// CASH and MF segments; the others are discarded.
std::vector<RoundTrip> take_open_short_trips(TripReplayState& state);

// Appends the trips to the closed list, each marked as having no known entry.
void extend_with_unknown_entry_trips(std::vector<RoundTrip>& closed, std::vector<RoundTrip> trips);

// Orders closed trips, stably, by exit date, exit time, entry date and
// symbol; a missing date comes before any date.
void sort_round_trips(std::vector<RoundTrip>& trips);

// The order sort_round_trips puts the trips in, as their places: the k-th
// trip of that order is trips[order[k]]. The trips stay where they are.
std::vector<size_t> sorted_round_trip_order(const std::vector<RoundTrip>& trips);

}  // namespace qm
