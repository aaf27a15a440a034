/*
 * Replays hand-made fills through apply_fill_to_trip and checks the trips that come out, then
 * tests the steps around the replay: instrument identity, product labels, closing leftover shorts
 * and sorting. A TripReplayState carries the positions between calls: a trip sits in its open map
 * until its quantity reaches zero or it is given up as having no known entry, then moves to its
 * closed list. Fills therefore have to be applied in date order, and each scenario starts from a
 * fresh state.
 */
#include "perf/round_trip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "perf/trip_test_support.h"

namespace qm {
namespace {

using test::describe_trip;
using test::trip_fill;

Date march(unsigned day) { return make_date(2025, 3, day); }

struct ReplayCase {
    std::string name;
    // Needs at least one fill, since the test reads the segment of the first one for the position
    // key. The fills are applied as listed, without sorting.
    std::vector<TripFill> fills;
    // Handed to apply_fill_to_trip. When true, an old short is not closed for its age: the futures
    // case covers one after 85 days (2 January to 28 March) as a normal trip.
    bool derivative = false;
    std::vector<std::string> closed;  // describe_trip of each closed trip, in closing order
    std::vector<std::string> open;    // and of each open trip, in key order
};

TripFill futures(TripFill fill) {
    fill.segment = Segment::Fno;
    fill.symbol = "NIFTY25MARFUT";
    fill.isin = "";
    return fill;
}

TripFill off_market(TripFill fill) {
    fill.off_market = true;
    return fill;
}

// A fill that crosses zero is divided by quantity: selling 15 against a long of 10 splits 1501
// into 1001 and 500 and charges of 16 into 11 and 5, so the parts still add up. With the
// purchase's 10, the closed trip bears 21. A cash short bought back after 7 days (1 to 8 March)
// closes normally, but at 8 days it is closed as an unknown entry and the purchase opens a new
// long. In the last case the position goes 10, 2, 5, so the maximum stays 10 although 13 were
// bought.
std::vector<ReplayCase> replay_cases() {
    return {
        {"BuyClosedByTwoSales",
         {trip_fill(march(3), 'B', 10, 1000, 10, "1"), trip_fill(march(4), 'S', 4, 480, 4, "2"),
          trip_fill(march(5), 'S', 6, 720, 6, "3")},
         false,
         {"L open 0 max 10 fills 3 | buy 10 for 1000 | sell 10 for 1200 | charges 20 | "
          "2025-03-03 CN:1 -> 2025-03-05 CN:3 | "},
         {}},
        {"SaleBeyondTheLongFlipsIntoAShortSplit10To5",
         {trip_fill(march(3), 'B', 10, 1000, 10, "1"), trip_fill(march(4), 'S', 15, 1501, 16, "2")},
         false,
         {"L open 0 max 10 fills 2 | buy 10 for 1000 | sell 10 for 1001 | charges 21 | "
          "2025-03-03 CN:1 -> 2025-03-04 CN:2 | "},
         {"S open -5 max 5 fills 1 | buy 0 for 0 | sell 5 for 500 | charges 5 | "
          "2025-03-04 CN:2 -> - | "}},
        {"AFillOfNoQuantityChangesNothing",
         {trip_fill(march(3), 'B', 0, 1000, 10, "1")},
         false,
         {},
         {}},
        {"ASideOtherThanBIsASale",
         {trip_fill(march(3), 'B', 5, 500, 0, "1"), trip_fill(march(4), 'X', 5, 550, 0, "2")},
         false,
         {"L open 0 max 5 fills 2 | buy 5 for 500 | sell 5 for 550 | charges 0 | "
          "2025-03-03 CN:1 -> 2025-03-04 CN:2 | "},
         {}},
        {"CashShortCoveredOnTheSeventhDay",
         {trip_fill(march(1), 'S', 5, 500, 0, "1"), trip_fill(march(8), 'B', 5, 450, 0, "2")},
         false,
         {"S open 0 max 5 fills 2 | buy 5 for 450 | sell 5 for 500 | charges 0 | "
          "2025-03-01 CN:1 -> 2025-03-08 CN:2 | "},
         {}},
        {"CashShortGoesStaleOnTheEighthDay",
         {trip_fill(march(1), 'S', 5, 500, 0, "1"), trip_fill(march(9), 'B', 5, 450, 0, "2")},
         false,
         {"S open -5 max 5 fills 1 | buy 0 for 0 | sell 5 for 500 | charges 0 | "
          "2025-03-01 CN:1 -> 2025-03-01 CN:1 | Sold beyond holdings (no known entry)"},
         {"L open 5 max 5 fills 1 | buy 5 for 450 | sell 0 for 0 | charges 0 | "
          "2025-03-09 CN:2 -> - | "}},
        {"FuturesShortNeverGoesStale",
         {futures(trip_fill(make_date(2025, 1, 2), 'S', 50, 5000, 0, "1")),
          futures(trip_fill(march(28), 'B', 50, 4000, 0, "2"))},
         true,
         {"S open 0 max 50 fills 2 | buy 50 for 4000 | sell 50 for 5000 | charges 0 | "
          "2025-01-02 CN:1 -> 2025-03-28 CN:2 | "},
         {}},
        {"OffMarketReasonOnceForManyFills",
         {off_market(trip_fill(march(3), 'B', 5, 0, 0, "1")),
          off_market(trip_fill(march(4), 'B', 5, 0, 0, "2")),
          trip_fill(march(5), 'S', 10, 900, 0, "3")},
         false,
         {"L open 0 max 10 fills 3 | buy 10 for 0 | sell 10 for 900 | charges 0 | "
          "2025-03-03 CN:1 -> 2025-03-05 CN:3 | IPO / off-market"},
         {}},
        {"GovernmentSecurityIsMarked",
         {trip_fill(march(3), 'B', 100, 9800, 0, "1", Segment::Cash, "91D010125", ""),
          trip_fill(march(5), 'S', 100, 9900, 0, "2", Segment::Cash, "91D010125", "")},
         false,
         {"L open 0 max 100 fills 2 | buy 100 for 9800 | sell 100 for 9900 | charges 0 | "
          "2025-03-03 CN:1 -> 2025-03-05 CN:2 | Govt security"},
         {}},
        {"MaxQuantityGrowsOnlyWithThePosition",
         {trip_fill(march(3), 'B', 10, 1000, 0, "1"), trip_fill(march(4), 'S', 8, 800, 0, "2"),
          trip_fill(march(5), 'B', 3, 300, 0, "3")},
         false,
         {},
         {"L open 5 max 10 fills 3 | buy 13 for 1300 | sell 8 for 800 | charges 0 | "
          "2025-03-03 CN:1 -> - | "}},
    };
}

TEST(TripReplay, ReplaysFillsIntoTrips) {
    for (const ReplayCase& c : replay_cases()) {
        SCOPED_TRACE(c.name);
        TripReplayState state;
        // The instrument is the same fixed text for all cases, futures included, so the fills of a
        // case always meet in one position whatever symbol or ISIN they carry.
        const PositionKey key{7, c.fills.front().segment, "INE009A01"};
        for (const TripFill& fill : c.fills) {
            apply_fill_to_trip(state, key, fill, fill_amounts(fill), PRODUCT_DELIVERY,
                               c.derivative);
        }
        std::vector<std::string> closed;
        for (const RoundTrip& trip : state.closed) closed.push_back(describe_trip(trip));
        std::vector<std::string> open;
        // One key is used per case, so at most one trip can be open here.
        for (const auto& [k, trip] : state.open) open.push_back(describe_trip(trip));
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(open, c.open);
    }
}

TEST(TripReplay, TripKeepsWhatItOpenedWith) {
    TripReplayState state;
    const PositionKey key{7, Segment::Cash, "INE009A01"};
    TripFill buy = trip_fill(march(3), 'B', 10, 1000, 0, "1");
    buy.time = "09:15:00";
    TripFill sell = trip_fill(march(4), 'S', 10, 1100, 0, "2");
    sell.time = "14:00:00";
    sell.broker = "OTHER LABEL";
    sell.symbol = "INFY-RENAMED";
    apply_fill_to_trip(state, key, buy, fill_amounts(buy), PRODUCT_DELIVERY, false);
    // A different product is passed on purpose: it matters when a fill opens a trip, and this sale
    // closes one, so the trip must keep the delivery label.
    apply_fill_to_trip(state, key, sell, fill_amounts(sell), PRODUCT_INTRADAY, false);
    ASSERT_EQ(state.closed.size(), 1u);
    const RoundTrip& trip = state.closed[0];
    // The purchase keeps the broker and symbol that trip_fill gave it. The sale's changed label
    // and symbol must not reach the trip, which takes its exit time from the sale.
    EXPECT_EQ(trip.broker, "ZERODHA AB1234");
    EXPECT_EQ(trip.symbol, "INFY");
    EXPECT_EQ(trip.product, PRODUCT_DELIVERY);
    EXPECT_EQ(trip.segment, Segment::Cash);
    EXPECT_EQ(trip.broker_account_id, 7);
    EXPECT_EQ(trip.entry_time, "09:15:00");
    EXPECT_EQ(trip.exit_time, "14:00:00");
}

TEST(TripReplay, InstrumentIdentityAndProductLabels) {
    // A 12-character ISIN starting with INE is cut to its first 9 characters, so codes differing
    // only in the last three count as one instrument. A fund's INF code stays whole, as does an
    // INE code of 11 characters, and an empty ISIN gives way to the symbol.
    EXPECT_EQ(instrument_identity("INE123X01011", "ABC"), "INE123X01");
    EXPECT_EQ(instrument_identity("INF209K01YY7", "FUND"), "INF209K01YY7");
    EXPECT_EQ(instrument_identity("INE123X0101", "ABC"), "INE123X0101");
    EXPECT_EQ(instrument_identity("", "ABC"), "ABC");

    struct LabelCase {
        std::optional<Segment> segment;
        std::string symbol;
        std::string isin;
        std::string_view label;
    };
    // F&O and commodity symbols ending in CE or PE are labelled options and those ending in FUT
    // futures, while the currency future gets the plain currency label. Government securities are
    // recognised by ISIN, or by symbol alone when there is neither ISIN nor segment. Otherwise a
    // missing segment falls back to delivery.
    const std::vector<LabelCase> labels = {
        {Segment::Fno, "NIFTY24DEC24000CE", "", PRODUCT_OPTIONS},
        {Segment::Fno, "NIFTY24DECFUT", "", PRODUCT_FUTURES},
        {Segment::Comm, "CRUDEOIL24DEC6000PE", "", PRODUCT_COMMODITY_OPTIONS},
        {Segment::Comm, "GOLD24DECFUT", "", PRODUCT_COMMODITY_FUTURES},
        {Segment::Cds, "USDINR24DECFUT", "", PRODUCT_CURRENCY},
        {Segment::Mf, "SOME FUND", "INF209K01YY7", PRODUCT_MUTUAL_FUNDS},
        {Segment::Cash, "INFY", "INE009A01021", PRODUCT_DELIVERY},
        {Segment::Cash, "GS2033", "IN0020230085", PRODUCT_GOVT_SECURITIES},
        {std::nullopt, "91D010125", "", PRODUCT_GOVT_SECURITIES},
        {std::nullopt, "INFY", "", PRODUCT_DELIVERY},
    };
    for (const LabelCase& c : labels) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(product_label(c.segment, c.symbol, c.isin), c.label);
    }
}

TEST(TripReplay, OpenShortsOfCashAndFundsEndWithNoKnownEntry) {
    TripReplayState state;
    // Puts a trip straight into the open map, bypassing the replay, with just the fields these
    // checks read. The instrument must differ between calls, because emplace keeps the first trip
    // under a repeated key.
    auto add = [&](std::optional<Segment> segment, std::string instrument, int64_t open_qty) {
        RoundTrip trip;
        trip.symbol = instrument;
        trip.segment = segment;
        trip.open_qty = open_qty;
        trip.entry_date = march(2);
        trip.entry_time = "11:00:00";
        trip.entry_ref = "CN:" + instrument;
        state.open.emplace(PositionKey{1, segment, instrument}, trip);
    };
    add(Segment::Cash, "A", -5);
    add(Segment::Cash, "B", 5);
    add(Segment::Mf, "C", -1500);
    add(Segment::Fno, "D", -50);
    add(std::nullopt, "E", -5);

    std::vector<RoundTrip> closed;
    extend_with_unknown_entry_trips(closed, take_open_short_trips(state));
    // The whole map is emptied, not just the shorts that are returned: the long B, the futures
    // short D and the short without a segment E are gone too, yet do not appear in closed.
    EXPECT_TRUE(state.open.empty());
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].symbol, "A");
    EXPECT_EQ(closed[1].symbol, "C");
    for (const RoundTrip& trip : closed) {
        EXPECT_EQ(trip.reasons, std::vector<std::string>{std::string(REASON_UNKNOWN_ENTRY)});
        // No purchase is known to have ended these trips, so the exit repeats the date, time and
        // reference of the entry.
        EXPECT_EQ(trip.exit_date, trip.entry_date);
        EXPECT_EQ(trip.exit_time, "11:00:00");
        EXPECT_EQ(trip.exit_ref, trip.entry_ref);
    }
}

TEST(TripReplay, SortOrdersByExitThenEntryThenSymbolKeepingTies) {
    // The broker field carries a tag, so that the two trips equal in dates, time and symbol can
    // still be told apart after sorting.
    auto trip = [](std::optional<Date> exit, std::string exit_time, std::optional<Date> entry,
                   std::string symbol, std::string tag) {
        RoundTrip t;
        t.exit_date = exit;
        t.exit_time = std::move(exit_time);
        t.entry_date = entry;
        t.symbol = std::move(symbol);
        t.broker = std::move(tag);
        return t;
    };
    std::vector<RoundTrip> trips = {
        trip(march(5), "10:00", march(1), "B", "5-10-1-B"),
        trip(march(5), "09:00", march(2), "A", "5-09-2-A"),
        trip(march(5), "10:00", march(1), "A", "5-10-1-A first"),
        trip(march(4), "15:00", march(1), "Z", "4-15"),
        trip(std::nullopt, "", march(1), "Q", "no exit"),
        trip(march(5), "10:00", std::nullopt, "Z", "5-10-none"),
        trip(march(5), "10:00", march(1), "A", "5-10-1-A second"),
    };
    sort_round_trips(trips);
    std::vector<std::string> order;
    for (const RoundTrip& t : trips) order.push_back(t.broker);
    // Missing dates sort before known ones: the trip without an exit leads, and "5-10-none"
    // precedes the trips entered on 1 March although its symbol is Z. Times compare as text, so
    // "09:00" comes before "10:00". The two A trips keep their input order, which an unstable sort
    // would not guarantee, and B follows them although it was listed first.
    EXPECT_EQ(order, (std::vector<std::string>{"no exit", "4-15", "5-09-2-A", "5-10-none",
                                               "5-10-1-A first", "5-10-1-A second", "5-10-1-B"}));
}

}  // namespace
}  // namespace qm
