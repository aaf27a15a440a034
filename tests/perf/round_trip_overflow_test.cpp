#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/rebuild.h"
#include "import/import_entry.h"
#include "perf/round_trip.h"
#include "perf/trip_test_support.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::AngelOneFill;
using test::trip_fill;

constexpr Paise HALF_OF_MOST = 5'000'000'000'000'000'000;  // 5 x 10^18 paise

// A sum that would leave the 64-bit range is not made: the trip keeps what
// it had and the state names it.
TEST(SilentLosses, RoundTripSumsThatWouldOverflowAreNotMade) {
    const Date day = make_date(2024, 6, 3);
    struct Case {
        const char* what;
        TripFill first;
        TripFill second;
    };
    const Case cases[] = {
        {"buy values", trip_fill(day, 'B', 1, HALF_OF_MOST), trip_fill(day, 'B', 1, HALF_OF_MOST)},
        {"sell values", trip_fill(day, 'S', 1, HALF_OF_MOST), trip_fill(day, 'S', 1, HALF_OF_MOST)},
        {"charges", trip_fill(day, 'B', 1, 100, HALF_OF_MOST),
         trip_fill(day, 'B', 1, 100, HALF_OF_MOST)},
        {"quantities", trip_fill(day, 'B', INT64_MAX - 1, 100), trip_fill(day, 'B', 2, 100)},
    };
    const PositionKey key{7, Segment::Cash, "INE009A01"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TripReplayState state;
        apply_fill_to_trip(state, key, c.first, fill_amounts(c.first), PRODUCT_DELIVERY, false);
        ASSERT_EQ(state.overflow_symbol, std::nullopt);
        const std::string before = test::describe_trip(state.open.at(key));
        apply_fill_to_trip(state, key, c.second, fill_amounts(c.second), PRODUCT_DELIVERY, false);
        EXPECT_EQ(state.overflow_symbol, "INFY");
        EXPECT_EQ(test::describe_trip(state.open.at(key)), before);
    }
}

// Two buys of 5 x 10^18 paise under one ISIN, imported as an Angel One trade
// book on two days, end the rebuild with the round trips' overflow message;
// the book stays exactly as the rebuild before it left it.
TEST(SilentLosses, ARoundTripOverflowEndsTheRebuildAndLeavesTheBook) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    Book book = test::make_book();

    auto import = [&](const std::vector<AngelOneFill>& fills) {
        const std::string bytes = test::build_xlsx(
            {test::angel_one_sheet("TradesAndCharges", test::angel_one_trade_rows(fills))});
        auto outcome = import_broker_file(book, "trades.xlsx", bytes);
        ASSERT_TRUE(outcome) << outcome.error();
    };
    // A small trip that closes, so that the rebuild that works stores one.
    AngelOneFill sell;
    sell.side = "S";
    sell.sell_price = "3000";
    sell.trade_id = "5002";
    sell.date = "45398";
    import({AngelOneFill{}, sell});
    auto rebuilt = rebuild_books(book);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    const test::TableDump good = test::dump_tables(book);
    ASSERT_EQ(good.at("round_trips").size(), 1u);

    AngelOneFill huge;
    huge.scrip = "TCS-EQ";
    huge.quantity = "1";
    huge.buy_price = "50000000000000000";  // 5 x 10^18 paise
    huge.trade_id = "7001";
    huge.date = "45400";
    AngelOneFill again = huge;
    again.trade_id = "7002";
    again.date = "45401";
    import({huge, again});
    const test::TableDump before = test::dump_tables(book);

    auto failed = rebuild_books(book);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "TCS: round-trip amounts are out of range");
    EXPECT_EQ(test::dump_tables(book), before);
    EXPECT_EQ(before.at("round_trips"), good.at("round_trips"));
}

}  // namespace
}  // namespace qm
