/*
 * Pins down how load_flat_day_charges spreads the expense lines of MTM vouchers over closed round
 * trips held in memory. flat_day_voucher writes the vouchers first, closed_trip builds the trips,
 * and charges_after_loading runs the load and reads the charges back in the order of the trips.
 * Account and day travel inside the voucher's source reference, the segment on its expense lines.
 * Amounts are whole paise, so the expected shares are exact integers.
 */
#include "perf/flat_day_charges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

Date january(unsigned day) { return make_date(2025, 1, day); }

// An empty segment or an empty exit date gives a trip that must take no charge. Charges are left
// at their default, so a test that wants a starting amount sets it afterwards.
RoundTrip closed_trip(int64_t account, std::optional<Segment> segment, std::optional<Date> exit,
                      Paise buy_value, Paise sell_value) {
    RoundTrip trip;
    trip.broker_account_id = account;
    trip.segment = segment;
    trip.exit_date = exit;
    trip.buy_value = buy_value;
    trip.sell_value = sell_value;
    return trip;
}

class FlatDayCharges : public ::testing::Test {
  protected:
    // An MTM voucher with the source reference, one expense line per
    // (segment, amount) on a "Trading Expenses" account, and the balancing
    // line on the capital account, which the charges must leave out.
    void flat_day_voucher(const std::string& source_ref,
                          const std::vector<std::pair<std::string, Paise>>& lines) {
        // The voucher date is the 31st whatever day the reference names, so a load that took the
        // day from this column would use the wrong window.
        auto voucher = book_.db.execute(
            "INSERT INTO vouchers(date,vtype,source,source_ref) VALUES('2025-01-31','Journal',"
            "'MTM',?1)",
            source_ref);
        ASSERT_TRUE(voucher) << voucher.error();
        // Read before the lines go in, since their inserts would move the last row id on.
        const int64_t id = book_.db.last_insert_rowid();
        Paise total = 0;
        for (const auto& [segment, amount] : lines) {
            auto line = book_.db.execute(
                "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment) VALUES(?1,"
                "(SELECT id FROM accounts WHERE code='EXP_BROKERAGE'),?2,?3)",
                id, amount, segment);
            ASSERT_TRUE(line) << line.error();
            total += amount;
        }
        // The balancing line carries segment FNO too, so the segment alone cannot tell it from a
        // charge. Counted in, it would cancel FNO lines of 10000 and 5000 to zero.
        auto balance = book_.db.execute(
            "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment) VALUES(?1,"
            "(SELECT id FROM accounts WHERE code='CAPITAL'),?2,'FNO')",
            id, -total);
        ASSERT_TRUE(balance) << balance.error();
    }

    // Changes the trips in place. It uses EXPECT because GoogleTest's fatal checks cannot be used
    // in a function that returns a value.
    std::vector<Paise> charges_after_loading(std::vector<RoundTrip>& trips) {
        auto loaded = load_flat_day_charges(book_, trips);
        EXPECT_TRUE(loaded) << loaded.error();
        std::vector<Paise> charges;
        for (const RoundTrip& trip : trips) charges.push_back(trip.charges);
        return charges;
    }

    // Declared before book_, so it is built first and destroyed last.
    test::TempDataFolder folder_;
    Book book_ = test::make_book();
};

TEST_F(FlatDayCharges, SharesADayOverTheTripsClosedByItByValue) {
    // 150.00 rupees over trips of 60,000 and 40,000 rupees in and out.
    flat_day_voucher("flat:3:2025-01-10", {{"FNO", 10000}, {"FNO", 5000}});
    // Value is buy plus sell: 6000000 and 4000000 split 15000 into 9000 and 6000. The last four
    // trips each fail one condition: account, segment, a known segment, an exit.
    std::vector<RoundTrip> trips = {
        closed_trip(3, Segment::Fno, january(8), 3000000, 3000000),
        closed_trip(3, Segment::Fno, january(8), 2000000, 2000000),
        closed_trip(4, Segment::Fno, january(8), 2000000, 2000000),
        closed_trip(3, Segment::Comm, january(8), 2000000, 2000000),
        closed_trip(3, std::nullopt, january(8), 2000000, 2000000),
        closed_trip(3, Segment::Fno, std::nullopt, 2000000, 2000000),
    };
    EXPECT_EQ(charges_after_loading(trips), (std::vector<Paise>{9000, 6000, 0, 0, 0, 0}));
}

TEST_F(FlatDayCharges, LaterDaysTakeOnlyTheirWindowElseTheLatestTrip) {
    // Items come sorted by date whatever the order of the vouchers.
    flat_day_voucher("flat:3:2025-01-24", {{"FNO", 700}});
    // These 300 split into 100, 150 and 50; the trip of the 15th then also takes the 700 of the
    // 24th, which makes 850.
    flat_day_voucher("flat:3:2025-01-17", {{"FNO", 300}});
    flat_day_voucher("flat:3:2025-01-10", {{"FNO", 100}});
    // No trip has closed by the 5th, so these 5000 reach nobody: the expected charges add up to
    // 1100, the other three days alone.
    flat_day_voucher("flat:3:2025-01-05", {{"FNO", 5000}});  // before every exit
    std::vector<RoundTrip> trips = {
        closed_trip(3, Segment::Fno, january(8), 100, 100),
        closed_trip(3, Segment::Fno, january(12), 100, 100),
        closed_trip(3, Segment::Fno, january(15), 100, 200),
        closed_trip(3, Segment::Fno, january(12), 50, 50),
    };
    // 10th: only the trip of the 8th. 17th: the three of the 12th to the 15th,
    // by value (200:300:100). 24th: nothing closed since the 17th, so all to
    // the latest exit by then (the 15th).
    EXPECT_EQ(charges_after_loading(trips), (std::vector<Paise>{100, 100, 850, 50}));
}

TEST_F(FlatDayCharges, SegmentsStaySeparateAndCreditsLowerTheCharges) {
    flat_day_voucher("flat:3:2025-01-10", {{"COMM", 400}, {"FNO", -60}});
    std::vector<RoundTrip> trips = {
        closed_trip(3, Segment::Fno, january(9), 100, 100),
        closed_trip(3, Segment::Comm, january(9), 100, 100),
        closed_trip(3, Segment::Fno, january(9), 100, 100),
    };
    // The load adds to what a trip already has: 100 less half of the 60 credit leaves 70, while
    // the third trip goes from 0 to -30.
    trips[0].charges = 100;
    EXPECT_EQ(charges_after_loading(trips), (std::vector<Paise>{70, 400, -30}));
}

TEST_F(FlatDayCharges, PassesOverReferencesItCannotRead) {
    for (const std::string ref : {"flat:3", "flat:x3:2025-01-10", "flat:3:10-01-2025",
                                  "flat::2025-01-10", "flat:99999999999999999999:2025-01-10"}) {
        flat_day_voucher(ref, {{"FNO", 1000}});
    }
    // A plus sign and a trailing part are accepted, so this reads as account 3 on the 10th and
    // supplies the 10 expected below.
    flat_day_voucher("flat:+3:2025-01-10:extra", {{"FNO", 10}});
    flat_day_voucher("flat:3:2025-01-10", {{"FNO", 0}});
    std::vector<RoundTrip> trips = {closed_trip(3, Segment::Fno, january(9), 100, 100)};
    EXPECT_EQ(charges_after_loading(trips), (std::vector<Paise>{10}));
}

TEST_F(FlatDayCharges, DatabaseErrorIsReturned) {
    ASSERT_TRUE(book_.db.exec("DROP TABLE voucher_lines"));
    // With no trips to charge the load must still report the error, so an empty list is no reason
    // to skip the query.
    std::vector<RoundTrip> trips;
    auto loaded = load_flat_day_charges(book_, trips);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "no such table: voucher_lines");
}

}  // namespace
}  // namespace qm
