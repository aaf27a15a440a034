// The round-trip rebuild: replays opening holdings, corporate actions and
// every fill of a rebuild into round trips, day by day, and stores the
// closed trips under keys that stay the same from one rebuild to the next
// (trade plans hang off them), inside the rebuild's transaction.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "corporate/corporate_actions.h"
#include "db/database.h"
#include "money/money.h"
#include "perf/round_trip.h"
#include "perf/trip_fill.h"
#include "result.h"

namespace qm {

struct Book;

// Rebuilds round_trips from the book's opening holdings and corporate
// actions and the fills of the note posting, given in posting order. Writes
// round_trips only, and opens no transaction of its own. Fails with the
// database's text.
Status rebuild_round_trips(Book& book, const std::vector<TripFill>& fills);

// rebuild_round_trips in two halves, so that the replay, which reads nothing
// the rest of a rebuild writes, runs on a thread of its own beside it. The
// fills are those the note walk has posted: the replay sums their amounts
// as the walk let them through. start
// reads the opening holdings and corporate actions and sets the replay of
// the fills going; the fills must stay as they are until the replay is taken
// or dropped, which waits for it.
class RoundTripReplay {
  public:
    static Result<RoundTripReplay> start(Book& book, const std::vector<TripFill>& fills);
    RoundTripReplay(RoundTripReplay&&) noexcept = default;
    RoundTripReplay& operator=(RoundTripReplay&&) = delete;
    ~RoundTripReplay();

    // Waits for the replay: the closed trips, then those left open short,
    // or "{symbol}: round-trip amounts are out of range" for the first trip
    // whose sums leave the 64-bit range. Once only.
    Result<std::vector<RoundTrip>> take();

  private:
    RoundTripReplay() = default;
    std::future<Result<std::vector<RoundTrip>>> trips_;
};

// The second half: the trips of the replay given their part of the flat-day
// charges the rebuild posted, and written in place of those stored. Fails
// with the replay's error before anything is written.
Status store_replayed_round_trips(Book& book, RoundTripReplay& replay);

// Writes the closed trips, in their order, under their keys: "{broker
// account id}|{segment}|{symbol}|{entry date}|{n}", n counting the trips of
// that prefix from 1. Fails with the database's text; the trips written
// before the failing batch stay until the caller's transaction is rolled
// back.
Status store_round_trips(Book& book, const std::vector<RoundTrip>& trips);

// One row of the opening-holdings statement.
struct OpeningLotTripRow {
    int64_t broker_account_id = 0;  // 0 when the lot's client code names no account
    std::string broker;             // "{broker} {client_code}", or empty
    std::string isin;
    std::string symbol;
    int64_t qty = 0;
    std::string acq_date;
    Paise cost = 0;
    bool operator==(const OpeningLotTripRow&) const = default;
};

// Reads columns 0 to 6 of the current row; a NULL or wrong-typed column
// gives the database layer's error.
Result<OpeningLotTripRow> map_opening_lot_trip_row(Statement& row);

// A corporate action reaches an open cash long of the action's symbol.
bool is_corporate_action_target(const CorporateAction& action, const PositionKey& key,
                                const RoundTrip& trip);

// Applies one corporate action to the open trips it reaches: quantities
// scaled (rounded down to whole units), a merger renaming the trip and moving
// it under the key of the company merged into (with the ISIN the symbol maps
// to), the trip marked, dropped when nothing is left, merged into a long
// already open under its key. An action whose b is 0 states no ratio and
// changes nothing.
void apply_corporate_action_to_trips(TripReplayState& state, const CorporateAction& action,
                                     const std::map<std::string, std::string>& isin_by_symbol);

}  // namespace qm
