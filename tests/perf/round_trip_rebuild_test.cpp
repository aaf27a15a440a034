/*
 * Checks the rebuild of the round_trips table from fills, opening lots and corporate actions, and
 * the replay steps beneath it. Most tests put lots or actions into the book, pass fills to
 * rebuild_round_trips and read the stored rows back in id order. The last two skip the database
 * and drive a TripReplayState directly, applying fills first and then a corporate action to the
 * trips left open. Stored keys have the form account, segment, symbol, entry date and a number,
 * and other tables join on them, so their exact text matters.
 */
#include "perf/round_trip_rebuild.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "perf/trip_test_support.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::describe_trip;
using test::trip_fill;

Date june(unsigned day) { return make_date(2024, 6, day); }

// Takes the fill by value and returns the changed copy, so it can be nested with futures() inside
// a list of fills.
TripFill with_time(TripFill fill, std::string time) {
    fill.time = std::move(time);
    return fill;
}

// Moves a fill to a futures contract and keeps its account, quantity and amounts. The ISIN is
// emptied, so the symbol is what identifies the instrument.
TripFill futures(TripFill fill) {
    fill.segment = Segment::Fno;
    fill.symbol = "NIFTY24JUNFUT";
    fill.isin = "";
    return fill;
}

// The stored columns a test looks at, one row per trip in id order.
using StoredTrip = std::tuple<std::string, std::string, std::string, std::string, int64_t, int64_t,
                              int64_t, int64_t, std::string, std::string, std::string>;

class RoundTripRebuild : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this helper only; the calling test goes on to its own checks.
    void rebuild(const std::vector<TripFill>& fills) {
        auto rebuilt = rebuild_round_trips(book_, fills);
        ASSERT_TRUE(rebuilt) << rebuilt.error();
    }

    std::vector<StoredTrip> stored() {
        // The columns stand in the order of StoredTrip's members, so a change to one needs the
        // same change to the other. The id is left out and serves just for the order, which lets
        // rows of two rebuilds be compared.
        auto rows = book_.db.query_all<StoredTrip>(
            "SELECT key, product, side, entry_date, buy_qty, sell_qty, max_qty, fills, excluded, "
            "entry_ref, exit_ref FROM round_trips ORDER BY id");
        EXPECT_TRUE(rows) << rows.error();
        // After a failed query the test is already marked as failed; the empty list merely lets it
        // run on.
        return rows ? *rows : std::vector<StoredTrip>{};
    }

    std::vector<std::string> keys() {
        auto rows = book_.db.query_all<std::string>("SELECT key FROM round_trips ORDER BY id");
        EXPECT_TRUE(rows) << rows.error();
        return rows ? *rows : std::vector<std::string>{};
    }

    // The cost is that of the whole lot, not of one share. An empty client code makes a lot of no
    // account, which waits for a seller to take it over.
    void opening_lot(const std::string& symbol, int64_t qty, const std::string& acq_date,
                     Paise cost, const std::string& client_code = "") {
        auto added = book_.db.execute(
            "INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,client_code) "
            "VALUES('INE009A01021',?1,?2,?3,?4,?5)",
            symbol, qty, acq_date, cost, client_code);
        ASSERT_TRUE(added) << added.error();
    }

    test::TempDataFolder folder_;
    Book book_ = test::make_book();
};

TEST_F(RoundTripRebuild, OpeningHoldingsOfNoAccountPassToTheSeller) {
    opening_lot("INFY", 60, "2023-05-10", 6000000);
    opening_lot("INFY", 40, "2023-08-01", 4400000);
    rebuild({});
    EXPECT_TRUE(stored().empty());  // holdings alone are no round trip

    // The lots are read again from their table, so the rebuild before has not used them up. The
    // three fills counted are the two lots and the sale; the entry date is that of the earlier
    // lot.
    rebuild({trip_fill(june(3), 'S', 100, 15000000, 2000, "41")});
    const std::vector<StoredTrip> expected = {{"7|CASH|INFY|2023-05-10|1", "Delivery", "L",
                                               "2023-05-10", 100, 100, 100, 3, "",
                                               "OPENING:", "CN:41"}};
    EXPECT_EQ(stored(), expected);
    // The buy value is the two lot costs, 6000000 + 4400000 = 10400000. Account and broker are the
    // seller's, since the lots name neither.
    auto money = book_.db.query_one<std::tuple<int64_t, std::string, int64_t, int64_t, int64_t>>(
        "SELECT broker_account_id, broker, buy_value, sell_value, charges FROM round_trips");
    // The first check is that the query worked, the second that it found a row; both must hold
    // before the double dereference below.
    ASSERT_TRUE(money && *money);
    EXPECT_EQ(**money, std::make_tuple(int64_t{7}, std::string("ZERODHA AB1234"), int64_t{10400000},
                                       int64_t{15000000}, int64_t{2000}));
}

TEST_F(RoundTripRebuild, OpeningHoldingsOfAKnownAccountMergeWhenTakenOver) {
    // Ties client code AB1234 to account 7, the account of the sale, so the first lot opens under
    // that account and not among the holdings of no account.
    ASSERT_TRUE(book_.db.exec(
        "INSERT INTO broker_accounts(id,broker,client_code,account_id) VALUES(7,'ZERODHA','AB1234',"
        "(SELECT id FROM accounts WHERE code='CAPITAL'))"));
    opening_lot("INFY", 30, "2023-09-01", 3000000, "AB1234");
    opening_lot("INFY", 20, "2023-04-20", 2000000);
    rebuild({trip_fill(june(3), 'S', 50, 6000000, 0, "41")});
    // The account's own lot is short of the sale, so the lot of no account
    // joins it, with its earlier entry date; the key keeps the trip's symbol.
    const std::vector<StoredTrip> expected = {{"7|CASH|INFY|2023-04-20|1", "Delivery", "L",
                                               "2023-04-20", 50, 50, 50, 2, "",
                                               "OPENING:", "CN:41"}};
    // Two fills are counted, not three: the account's own lot and the sale. A holding that joins
    // an open trip brings its quantity and cost but not its fill count, whereas in the test above
    // both lots were fills of the one position that passed over.
    EXPECT_EQ(stored(), expected);
}

TEST_F(RoundTripRebuild, SameDayDealingIsAnIntradayTrip) {
    // Charges: the note says 30 of each fill's charges are intraday; the
    // intraday parts share 90 by value, the delivery part keeps the rest.
    auto charged = [](TripFill fill, Paise charges, Paise intraday) {
        fill.charges = charges;
        fill.intraday_charges = intraday;
        return fill;
    };
    // The smaller side of the day, 10 shares, is intraday. The sale is matched with the first buy,
    // so two fills are counted, and the 5 shares bought at 09:30 stay behind as an open holding,
    // which gets no row. Of the 120 charged in all, 20 + 10 stay with the delivery part and 90 go
    // to the trip.
    rebuild({
        charged(with_time(trip_fill(june(3), 'B', 10, 100000, 0, "41"), "09:20:00"), 50, 30),
        charged(with_time(trip_fill(june(3), 'B', 5, 50000, 0, "41"), "09:30:00"), 40, 30),
        charged(with_time(trip_fill(june(3), 'S', 10, 110000, 0, "41"), "15:00:00"), 30, 30),
    });
    const std::vector<StoredTrip> expected = {{"7|CASH|INFY|2024-06-03|1", "Intraday", "L",
                                               "2024-06-03", 10, 10, 10, 2, "", "CN:41", "CN:41"}};
    EXPECT_EQ(stored(), expected);
    auto amounts = book_.db.query_one<std::tuple<int64_t, int64_t, int64_t, std::string>>(
        "SELECT buy_value, sell_value, charges, exit_time FROM round_trips");
    ASSERT_TRUE(amounts && *amounts);
    // 90 over values 100000 and 110000: 43 and 47.
    EXPECT_EQ(**amounts, std::make_tuple(int64_t{100000}, int64_t{110000}, int64_t{43 + 47},
                                         std::string("15:00:00")));
}

TEST_F(RoundTripRebuild, AnOffMarketAllotmentIsNeverIntraday) {
    // Bought and sold on one day in equal quantity, this would be an intraday trip but for the
    // off_market flag. The trip is still stored, with the reason in the excluded column.
    TripFill allotment = trip_fill(june(3), 'B', 20, 200000, 0, "41");
    allotment.off_market = true;
    rebuild({allotment, trip_fill(june(3), 'S', 20, 260000, 0, "42")});
    const std::vector<StoredTrip> expected = {{"7|CASH|INFY|2024-06-03|1", "Delivery", "L",
                                               "2024-06-03", 20, 20, 20, 2, "IPO / off-market",
                                               "CN:41", "CN:42"}};
    EXPECT_EQ(stored(), expected);
}

TEST_F(RoundTripRebuild, TripsOfOneEntryDayAreNumberedInExitOrder) {
    // The second sale starts a short once the first has closed the long, so two trips share
    // account, contract and entry day, and only the last part of the key tells them apart. Futures
    // opened and closed within a day keep the product Futures.
    rebuild({
        futures(with_time(trip_fill(june(3), 'B', 50, 100000, 0, "41"), "09:20:00")),
        futures(with_time(trip_fill(june(3), 'S', 50, 101000, 0, "41"), "10:00:00")),
        futures(with_time(trip_fill(june(3), 'S', 50, 102000, 0, "41"), "11:00:00")),
        futures(with_time(trip_fill(june(3), 'B', 50, 100500, 0, "41"), "13:00:00")),
    });
    EXPECT_EQ(keys(), (std::vector<std::string>{"7|FNO|NIFTY24JUNFUT|2024-06-03|1",
                                                "7|FNO|NIFTY24JUNFUT|2024-06-03|2"}));
    auto sides =
        book_.db.query_all<std::string>("SELECT side || product FROM round_trips ORDER BY id");
    ASSERT_TRUE(sides);
    EXPECT_EQ(*sides, (std::vector<std::string>{"LFutures", "SFutures"}));
}

TEST_F(RoundTripRebuild, UncoveredShortsOfCashAreStoredAndOfFuturesAreNot) {
    rebuild({
        trip_fill(june(3), 'S', 5, 50000, 0, "41"),
        futures(trip_fill(june(3), 'S', 50, 100000, 0, "41")),
        trip_fill(june(4), 'B', 8, 80000, 0, "42", Segment::Cash, "TCS", "INE467B01029"),
    });
    // The short of 5 has no buy side, so its one fill serves as both entry and exit reference. The
    // open futures short and the open TCS purchase leave no rows.
    const std::vector<StoredTrip> expected = {
        {"7|CASH|INFY|2024-06-03|1", "Delivery", "S", "2024-06-03", 0, 5, 5, 1,
         "Sold beyond holdings (no known entry)", "CN:41", "CN:41"}};
    EXPECT_EQ(stored(), expected);
}

TEST_F(RoundTripRebuild, KeysSurviveRebuildsAndTradePlansStillJoin) {
    // Four rows come out: two trips in INFY, one in the futures contract and the uncovered sale of
    // TCS.
    const std::vector<TripFill> fills = {
        trip_fill(june(3), 'B', 10, 100000, 10, "41"),
        trip_fill(june(4), 'S', 10, 110000, 10, "42"),
        trip_fill(june(4), 'B', 10, 108000, 10, "42"),
        trip_fill(june(5), 'S', 10, 112000, 10, "43"),
        futures(trip_fill(june(5), 'B', 50, 100000, 0, "43")),
        futures(trip_fill(june(6), 'S', 50, 101000, 0, "44")),
        trip_fill(june(6), 'S', 3, 33000, 0, "44", Segment::Cash, "TCS", "INE467B01029"),
    };
    rebuild(fills);
    const std::vector<StoredTrip> first = stored();
    // Fatal, because first[1] is read further down.
    ASSERT_EQ(first.size(), 4u);
    rebuild(fills);
    // Equal lists also show that a rebuild replaces the rows and does not add to them.
    EXPECT_EQ(stored(), first);

    const std::string planned = std::get<0>(first[1]);
    // The plan holds nothing but the key to find its trip by, so a key that changed in the next
    // rebuild would leave it without one.
    ASSERT_TRUE(book_.db.execute("INSERT INTO trade_plans(key,stop,note) VALUES(?1,'1050','plan')",
                                 planned));
    rebuild(fills);
    auto joined = book_.db.query_all<std::tuple<std::string, std::string, std::string>>(
        "SELECT r.key, r.exit_ref, p.note FROM round_trips r JOIN trade_plans p ON p.key=r.key");
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*joined, (std::vector<std::tuple<std::string, std::string, std::string>>{
                           {planned, "CN:43", "plan"}}));
}

TEST_F(RoundTripRebuild, CorporateActionsApplyOnTheirExDateAfterTheBooksStart) {
    // The books start on 2024-04-01: a split on that day is already in the
    // holdings. The bonus, on a day with no fill, doubles both the holdings of
    // no account and account 7's purchase before the next day's sale, which
    // takes the holdings over with their earlier entry date.
    ASSERT_TRUE(book_.db.exec(
        "INSERT INTO corporate_actions(symbol,ex_date,kind,a,b) VALUES"
        "('INFY','2024-04-01','SPLIT','2','1'),('INFY','2024-06-05','BONUS','1','1')"));
    opening_lot("INFY", 10, "2023-05-10", 100000);
    // After the bonus the account holds 20 and the lot of no account 20, just the 40 sold. Had the
    // split counted as well, the lot would stand at 40 and the sale would not use everything up.
    // The entry reference stays that of the account's own purchase although the entry date comes
    // from the lot.
    rebuild({trip_fill(june(3), 'B', 10, 120000, 0, "41"),
             trip_fill(june(10), 'S', 40, 600000, 0, "42")});
    const std::vector<StoredTrip> expected = {
        {"7|CASH|INFY|2023-05-10|1", "Delivery", "L", "2023-05-10", 40, 40, 40, 2,
         "Split / bonus / merger while open", "CN:41", "CN:42"}};
    EXPECT_EQ(stored(), expected);
}

TEST_F(RoundTripRebuild, ABadOpeningLotFailsWithTheDatabaseText) {
    // SQLite stores text that is no number in an INTEGER column as it is, so the insert succeeds
    // and the fault shows when the lot is read.
    ASSERT_TRUE(book_.db.exec(
        "INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost) VALUES('','X','ten','2024-01-01',"
        "0)"));
    // Called directly because the rebuild() helper expects success. The fill list is empty, and
    // the lots are read all the same.
    auto rebuilt = rebuild_round_trips(book_, {});
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error(), "column 4 (qty) holds TEXT where INTEGER was expected");
}

// Corporate actions on the open trips, applied directly.
struct ActionCase {
    std::string name;
    CorporateActionKind kind;
    // For a split or consolidation the quantity is multiplied by a/b; for a bonus, a new shares
    // are added for every b held.
    std::string a;
    std::string b;
    // Shares bought in a single fill for 1000 paise. That value stays as it is when an action
    // changes the quantity.
    int64_t held;
    std::vector<std::string> open;  // describe_trip, then the key's instrument
};

TEST_F(RoundTripRebuild, CorporateActionsAdjustTheOpenTrips) {
    // Fractions of a share are dropped: 5 held with a bonus of 1 for 2 gives 7.5, so 7, and 9 held
    // at 1 for 10 gives 0.9, so none and no trip. With b at zero there is no ratio, and the trip
    // is not marked with a reason either.
    const std::vector<ActionCase> cases = {
        {"SplitOneIntoFive",
         CorporateActionKind::Split,
         "5",
         "1",
         10,
         {"L open 50 max 50 fills 1 | buy 50 for 1000 | sell 0 for 0 | charges 0 | "
          "2024-06-03 CN:1 -> - | Split / bonus / merger while open @ INE009A01"}},
        {"BonusOneForTwoRoundsDown",
         CorporateActionKind::Bonus,
         "1",
         "2",
         5,
         {"L open 7 max 7 fills 1 | buy 7 for 1000 | sell 0 for 0 | charges 0 | "
          "2024-06-03 CN:1 -> - | Split / bonus / merger while open @ INE009A01"}},
        {"ConsolidationToNothingDropsTheTrip",
         CorporateActionKind::Consolidation,
         "1",
         "10",
         9,
         {}},
        {"ZeroBChangesNothing",
         CorporateActionKind::Split,
         "5",
         "0",
         10,
         {"L open 10 max 10 fills 1 | buy 10 for 1000 | sell 0 for 0 | charges 0 | "
          "2024-06-03 CN:1 -> - |  @ INE009A01"}},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TripReplayState state;
        const TripFill buy = trip_fill(june(3), 'B', c.held, 1000, 0, "1");
        apply_fill_to_trip(state, PositionKey{7, Segment::Cash, "INE009A01"}, buy,
                           fill_amounts(buy), PRODUCT_DELIVERY, false);
        CorporateAction action;
        // The trip's key holds the start of an ISIN, not INFY, so the action has to find the trip
        // by its symbol.
        action.symbol = "INFY";
        action.kind = c.kind;
        action.a = *Decimal::parse(c.a);
        action.b = *Decimal::parse(c.b);
        apply_corporate_action_to_trips(state, action, {});
        std::vector<std::string> open;
        // The key's instrument is added to the text so that a trip moved to another key would
        // show.
        for (const auto& [key, trip] : state.open) {
            open.push_back(describe_trip(trip) + " @ " + key.instrument);
        }
        EXPECT_EQ(open, c.open);
    }
}

TEST_F(RoundTripRebuild, AMergerJoinsAHoldingOfTheNewCompany) {
    TripReplayState state;
    const TripFill old_company =
        trip_fill(june(10), 'B', 14, 14000, 5, "1", Segment::Cash, "OLDCO", "INE111A01011");
    const TripFill new_company =
        trip_fill(june(3), 'B', 10, 20000, 7, "2", Segment::Cash, "NEWCO", "INE222B01022");
    // It has the old company's symbol but lies in the FNO segment, which the merger must leave
    // alone.
    const TripFill elsewhere =
        trip_fill(june(3), 'B', 10, 20000, 7, "3", Segment::Fno, "OLDCO", "");
    // The purchase of the 10th is applied before that of the 3rd, so the order of arrival does not
    // help the joined trip to its earlier entry date.
    apply_fill_to_trip(state, PositionKey{7, Segment::Cash, "INE111A01"}, old_company,
                       fill_amounts(old_company), PRODUCT_DELIVERY, false);
    apply_fill_to_trip(state, PositionKey{7, Segment::Cash, "INE222B01"}, new_company,
                       fill_amounts(new_company), PRODUCT_DELIVERY, false);
    apply_fill_to_trip(state, PositionKey{7, Segment::Fno, "OLDCO"}, elsewhere,
                       fill_amounts(elsewhere), PRODUCT_FUTURES, true);

    CorporateAction merger;
    merger.symbol = "OLDCO";
    merger.kind = CorporateActionKind::Merger;
    merger.a = Decimal::from_int(13);
    merger.b = Decimal::from_int(14);
    merger.into_symbol = "NEWCO";
    // The list gives the ISIN of the new company; its first nine characters are the instrument
    // under which the holding to be joined is kept.
    apply_corporate_action_to_trips(state, merger, {{"NEWCO", "INE222B01022"}});

    // Three trips become two, as the old company's key is gone. Fatal, so that a wrong count stops
    // the test before the lookups.
    ASSERT_EQ(state.open.size(), 2u);
    // The 14 old shares become 14 x 13 / 14 = 13 and join the 10 held, which makes 23. Buy values
    // add up to 34000 and charges to 12, while the fill count stays at the new company's 1.
    const RoundTrip& joined = state.open.at(PositionKey{7, Segment::Cash, "INE222B01"});
    EXPECT_EQ(describe_trip(joined),
              "L open 23 max 23 fills 1 | buy 23 for 34000 | sell 0 for 0 | charges 12 | "
              "2024-06-03 CN:2 -> - | Split / bonus / merger while open");
    EXPECT_EQ(state.open.at(PositionKey{7, Segment::Fno, "OLDCO"}).open_qty, 10);
}

}  // namespace
}  // namespace qm
