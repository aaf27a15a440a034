// Round trips written several rows a statement, with their texts bound in
// place, against the same trips written one INSERT each with copied texts
// (the writer as it was): the very same rows, ids and keys included.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/book.h"
#include "perf/round_trip_rebuild.h"
#include "support/book_builder.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Seeded random trips go into round_trips through a plain local writer, the table is dumped and
// emptied, and the same trips go in again through store_round_trips for a second dump to compare.
// Both passes use one book, so the table has to be empty before each of them. The local writer
// builds its keys, dates and joined reasons itself, so a change to any of these in
// store_round_trips shows up as a difference between the dumps.
constexpr std::string_view OLD_INSERT_ROUND_TRIP_SQL =
    "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,side,entry_date,"
    "entry_time,exit_date,exit_time,"
    "max_qty,buy_qty,buy_value,sell_qty,sell_value,charges,excluded,entry_ref,exit_ref,fills) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)";

std::string old_segment_text(std::optional<Segment> segment) {
    return segment ? std::string(segment_code(*segment)) : std::string();
}

std::string old_date_text(const std::optional<Date>& date) { return date ? iso_date(*date) : ""; }

// The key is account, segment, symbol and entry date plus a running number. A missing segment or
// date leaves its place empty: the first such trip of account 1 gets
// "1||SYMBOL-WITH-A-LONG-NAME-2||1", the next one ends in "|2".
Status old_store_round_trips(Book& book, const std::vector<RoundTrip>& trips) {
    std::map<std::string, int64_t> trip_counter;
    for (const RoundTrip& trip : trips) {
        const std::string prefix =
            fmt::format("{}|{}|{}|{}", trip.broker_account_id, old_segment_text(trip.segment),
                        trip.symbol, old_date_text(trip.entry_date));
        // A prefix not seen before starts at 0 in the map, so numbering begins at 1. The numbers
        // follow the order of the trips, so both writers must be given the same order.
        const int64_t number = ++trip_counter[prefix];
        const std::string key = fmt::format("{}|{}", prefix, number);
        const std::string excluded = fmt::format("{}", fmt::join(trip.reasons, "; "));
        auto inserted = book.db.execute(
            OLD_INSERT_ROUND_TRIP_SQL, key, trip.broker_account_id, trip.broker,
            old_segment_text(trip.segment), trip.product, trip.symbol,
            std::string_view(trip.is_long ? "L" : "S"), old_date_text(trip.entry_date),
            trip.entry_time, old_date_text(trip.exit_date), trip.exit_time, trip.max_qty,
            trip.buy_qty, trip.buy_value, trip.sell_qty, trip.sell_value, trip.charges, excluded,
            trip.entry_ref, trip.exit_ref, trip.fills);
        if (!inserted) return fail(std::move(inserted).error());
    }
    return {};
}

// Trips of few prefixes (so that keys count up), with and without dates,
// segments and reasons, and texts long enough to live on the heap.
std::vector<RoundTrip> random_trips(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    const std::optional<Segment> segments[] = {Segment::Cash, Segment::Fno, std::nullopt};
    std::vector<RoundTrip> trips(count);
    for (RoundTrip& trip : trips) {
        trip.broker_account_id = pick(0, 2);
        trip.broker = pick(0, 1) ? "ZERODHA AB1234" : "";
        // At 25 characters the symbol outgrows the usual small-string buffers, so a text bound in
        // place but freed before its statement runs is likelier to show.
        trip.symbol = fmt::format("SYMBOL-WITH-A-LONG-NAME-{}", pick(0, 3));
        trip.segment = segments[pick(0, 2)];
        trip.product = pick(0, 1) ? "Delivery" : "Intraday";
        trip.is_long = pick(0, 1) == 1;
        // With 3 accounts, 3 segment choices, 4 symbols and 5 entry dates (none included) there
        // are at most 180 prefixes, so 101 trips very likely repeat some.
        if (pick(0, 5) > 0) trip.entry_date = add_days(make_date(2021, 4, 1), pick(0, 3));
        if (pick(0, 5) > 0) trip.exit_date = add_days(make_date(2022, 4, 1), pick(0, 300));
        trip.entry_time = pick(0, 3) ? fmt::format("10:{:02}:00", pick(0, 59)) : "";
        trip.exit_time = fmt::format("14:{:02}:30", pick(0, 59));
        for (int64_t r = pick(0, 2); r > 0; --r)
            trip.reasons.push_back(fmt::format("reason {}", r));
        trip.entry_ref = fmt::format("CN:{}", pick(1, 99999));
        trip.exit_ref = pick(0, 1) ? fmt::format("TB:{}:{}", pick(1, 9), pick(1, 9999)) : "";
        trip.max_qty = pick(1, 1000);
        trip.buy_qty = pick(0, 1000);
        // The upper bound does not fit in 32 bits, so a value narrowed on its way to the table
        // would differ.
        trip.buy_value = pick(0, 10'000'000'000);
        trip.sell_qty = pick(0, 1000);
        trip.sell_value = pick(0, 10'000'000'000);
        trip.charges = -pick(0, 100'000);
        trip.fills = pick(1, 40);
    }
    return trips;
}

TEST(FastPathsEqual, RoundTripsWrittenInBatchesMatchSingleInserts) {
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("Round trips", true));
    // None, fewer than a batch, whole batches and a rest.
    for (size_t count : {0u, 7u, 16u, 32u, 101u}) {
        SCOPED_TRACE(count);
        // The seed changes with the count, so the larger sets do not merely extend the smaller
        // ones. The same count gives the same trips on every run of one build.
        const std::vector<RoundTrip> trips = random_trips(count, 40 + count);
        old_store_round_trips(book, trips).value();
        const std::vector<std::string> single = test::dump_tables(book).at("round_trips");
        // Without this the second dump would still contain the rows of the first pass.
        book.db.exec("DELETE FROM round_trips").value();

        store_round_trips(book, trips).value();
        EXPECT_EQ(test::dump_tables(book).at("round_trips"), single);
        // Equal dumps would also result if both writers stored nothing, so the number of rows is
        // checked as well.
        EXPECT_EQ(single.size(), count);
        book.db.exec("DELETE FROM round_trips").value();
    }
}

}  // namespace
}  // namespace qm
