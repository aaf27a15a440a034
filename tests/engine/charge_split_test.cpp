/*
 * Checks how split_note_charges shares out a note's charges, in paise, among its trades, and what
 * else each resulting fill takes over from its note and trade. Most tests build notes in memory
 * with small helpers, split them, and compare the fills by position, so both the order of the
 * fills and the trade that gets an odd paisa are pinned. The expected shares are worked out by
 * hand from value, brokerage or statutory weights. The last test instead puts two notes in a book,
 * rebuilds it and reads the charges back from the finished round trip.
 */
#include "engine/charge_split.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

namespace qm {
namespace {

// The references expected of trade book, off-market and fund notes spell out this date, so
// changing it means changing those texts too.
const Date DAY = make_date(2024, 5, 15);

// The value is given positive for both sides, in paise, and the side sets the sign of the net
// total: a purchase of 100000 is stored as -100000. Brokerage is a decimal text in rupees, so "20"
// stands beside a brokerage charge of 2000 paise. The parsed result is used unchecked, so the text
// has to be a valid number.
NoteTrade trade(std::string symbol, std::string isin, char side, int64_t qty, Paise value,
                Segment segment = Segment::Cash, std::string brokerage = "0") {
    NoteTrade t;
    t.symbol = std::move(symbol);
    t.isin = std::move(isin);
    t.trade_time = "10:15:00";
    t.qty = qty;
    t.brokerage = *Decimal::parse(brokerage);
    t.net_total = side == 'B' ? -value : value;
    t.side = side;
    t.segment = segment;
    return t;
}

// Source id 42 and broker account 7 come back in the fills and their references, so the tests'
// expected values depend on them.
TradeNote note_of(std::vector<NoteTrade> trades, std::vector<NoteCharge> charges,
                  NoteKind kind = NoteKind::ContractNote) {
    TradeNote note;
    note.broker_label = "ZERODHA AB1234";
    note.note_number = "CN-1";
    note.charges = std::move(charges);
    note.trades = std::move(trades);
    note.source_id = 42;
    note.broker_account_id = 7;
    note.ledger_account_id = 90;
    note.trade_date = DAY;
    note.kind = kind;
    return note;
}

// Takes the amount paid as a positive number and stores it negative, the way a note holds a
// charge. Lines that are no charge, such as NET and PAYIN, are written out as NoteCharge with
// their sign in view.
NoteCharge charge(ChargeHead head, Paise paid, Segment segment = Segment::Cash) {
    return NoteCharge{segment, head, -paid};
}

// Keeps the order of the fills, so an expected list reads trade by trade within a segment.
std::vector<Paise> charges_of(const std::vector<TripFill>& fills) {
    std::vector<Paise> out;
    for (const TripFill& fill : fills) out.push_back(fill.charges);
    return out;
}

TEST(ChargeSplit, CashTradesSquaredOffTheSameDayHaveAnIntradayPart) {
    // Bought 100 and sold 60 of one share: the buy is 0.6 intraday, the
    // sale wholly; a charge by value shows the parts.
    const TradeNote note = note_of(
        {trade("INFY", "INE009A01021", 'B', 100, 1000000),
         trade("INFY", "INE009A01021", 'S', 60, 600000)},
        {charge(ChargeHead::Other, 16000), NoteCharge{Segment::Cash, ChargeHead::Net, -1000}});
    // By value, 16000 over 1000000 and 600000 gives 10000 and 6000. The intraday part is contained
    // in the charges, not added to them: 60 of the 100 bought were sold again, so 6000 of the
    // purchase's 10000. Were NET shared out as well, the total would be 17000.
    const std::vector<TripFill> fills = split_note_charges({note});
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].charges, 10000);
    EXPECT_EQ(fills[0].intraday_charges, 6000);
    EXPECT_EQ(fills[1].charges, 6000);
    EXPECT_EQ(fills[1].intraday_charges, 6000);

    const TripFill& sale = fills[1];
    EXPECT_EQ(sale.broker, "ZERODHA AB1234");
    EXPECT_EQ(sale.time, "10:15:00");
    EXPECT_EQ(sale.symbol, "INFY");
    EXPECT_EQ(sale.isin, "INE009A01021");
    EXPECT_EQ(sale.broker_account_id, 7);
    EXPECT_EQ(sale.qty, 60);
    EXPECT_EQ(sale.value, 600000);
    EXPECT_EQ(fills[0].value, 1000000);  // a purchase's value too is positive
    EXPECT_EQ(sale.side, 'S');
    EXPECT_EQ(sale.date, DAY);
    EXPECT_FALSE(sale.off_market);
    EXPECT_EQ(sale.segment, Segment::Cash);
}

// The totals are chosen so that the ratio of the weights shows. Equal values of a delivery
// purchase of shares and a sale of fund units split 101 into 100 and 1, a ratio of a hundred to
// one. For stamp duty, 200000 of delivery purchases bears as much as 1000000 of intraday ones, so
// delivery weighs five times as much.
TEST(ChargeSplit, CashSttAndStampDutyFollowTheStatutoryRates) {
    const std::string A = "INE009A01021";
    const std::string B = "INE467B01029";
    // The trades carry no instrument type, so only the symbol and ISIN tell shares, fund units and
    // government securities apart.
    const std::string FUND = "INF204KB14I2";
    struct Case {
        const char* name;
        std::vector<NoteTrade> trades;
        ChargeHead head;
        Paise total;
        std::vector<Paise> shares;
    };
    // Where every weight is 0, the charge is still shared out, by value: 400 over fund purchases
    // of 300000 and 100000 gives 300 and 100. Where at least one trade has a weight, those without
    // get nothing, however large: the sale of 9000000 bears no stamp duty beside a purchase of
    // 100000.
    const Case cases[] = {
        // Weights 0 (intraday purchase), 2.5 (intraday sale), 10 (delivery sale).
        {"stt over intraday and delivery",
         {trade("INFY", A, 'B', 10, 1000000), trade("INFY", A, 'S', 10, 1000000),
          trade("TCS", B, 'S', 5, 1000000)},
         ChargeHead::Stt,
         2500,
         {0, 500, 2000}},
        {"stt on fund-unit purchases only goes by value",
         {trade("LIQUIDBEES", FUND, 'B', 30, 300000), trade("LIQUIDBEES", FUND, 'B', 10, 100000)},
         ChargeHead::Stt,
         400,
         {300, 100}},
        {"stt spares a government security",
         {trade("GS2033", "IN0020230085", 'S', 100, 1000000), trade("TCS", B, 'S', 1, 100000)},
         ChargeHead::Stt,
         100,
         {0, 100}},
        {"stt of a delivery purchase of shares",
         {trade("TCS", B, 'B', 1, 300000), trade("LIQUIDBEES", FUND, 'S', 1, 300000)},
         ChargeHead::Stt,
         101,
         {100, 1}},
        {"stamp never to a sale while a purchase exists",
         {trade("TCS", B, 'S', 5, 9000000), trade("INFY", A, 'B', 1, 100000)},
         ChargeHead::Stamp,
         15,
         {0, 15}},
        {"stamp of an intraday purchase against a delivery one",
         {trade("INFY", A, 'B', 10, 1000000), trade("INFY", A, 'S', 10, 1000000),
          trade("TCS", B, 'B', 1, 200000)},
         ChargeHead::Stamp,
         60,
         {30, 0, 30}},
        {"stamp of sales alone goes by value",
         {trade("TCS", B, 'S', 1, 100000), trade("INFY", A, 'S', 1, 300000)},
         ChargeHead::Stamp,
         4,
         {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fills = split_note_charges({note_of(c.trades, {charge(c.head, c.total)})});
        EXPECT_EQ(charges_of(fills), c.shares);
    }
}

TEST(ChargeSplit, GstFollowsTheSharesOfTheHeadsItIsChargedOn) {
    // F&O trades are one delivery part each, even bought and sold the same
    // day. Brokerage goes by the trades' brokerage, exchange charges by
    // value, and GST (listed first) by what each trade bore of both.
    const std::vector<NoteTrade> fno = {
        trade("NIFTY24MAYFUT", "", 'B', 25, 100000, Segment::Fno, "20"),
        trade("NIFTY24MAYFUT", "", 'S', 25, 300000, Segment::Fno, "0"),
    };
    const TradeNote note = note_of(fno, {charge(ChargeHead::Igst, 1800, Segment::Fno),
                                         charge(ChargeHead::Brokerage, 2000, Segment::Fno),
                                         charge(ChargeHead::Exch, 400, Segment::Fno)});
    const auto fills = split_note_charges({note});
    // Brokerage 2000 and 0, exchange 100 and 300, GST 1800 x 2100 / 2400
    // and 1800 x 300 / 2400.
    EXPECT_EQ(charges_of(fills), (std::vector<Paise>{2000 + 100 + 1575, 0 + 300 + 225}));
    EXPECT_EQ(fills[0].intraday_charges, 0);
    EXPECT_EQ(fills[1].intraday_charges, 0);

    // A trade that bore none of those heads gets no GST; when no trade did,
    // GST goes by value.
    const std::vector<NoteTrade> cash = {
        trade("TCS", "INE467B01029", 'B', 1, 100000, Segment::Cash, "10"),
        trade("INFY", "INE009A01021", 'B', 1, 300000)};
    EXPECT_EQ(charges_of(split_note_charges({note_of(
                  cash, {charge(ChargeHead::Brokerage, 1000), charge(ChargeHead::Cgst, 90)})})),
              (std::vector<Paise>{1090, 0}));
    // The first trade has a brokerage of its own, but the note charges none, so neither trade bore
    // any. GST looks at the shares of the charges, not at the trades' brokerage, and 40 goes 1 to
    // 3 by value.
    EXPECT_EQ(charges_of(split_note_charges({note_of(cash, {charge(ChargeHead::Sgst, 40)})})),
              (std::vector<Paise>{10, 30}));
}

// Three equal trades cannot share 1 or 100 evenly. Rounding each share down would lose a paisa (33
// x 3 = 99); it goes to the first trade instead, making 34, 33 and 33.
TEST(ChargeSplit, SharesAlwaysAddUpToTheCharge) {
    const std::vector<NoteTrade> trades = {trade("A", "", 'S', 1, 100000),
                                           trade("B", "", 'S', 1, 100000),
                                           trade("C", "", 'S', 1, 100000)};
    EXPECT_EQ(charges_of(split_note_charges({note_of(trades, {charge(ChargeHead::Sebi, 1)})})),
              (std::vector<Paise>{1, 0, 0}));
    EXPECT_EQ(charges_of(split_note_charges({note_of(trades, {charge(ChargeHead::Exch, 100)})})),
              (std::vector<Paise>{34, 33, 33}));
}

TEST(ChargeSplit, FillsCarryTheirNotesReferenceAndSource) {
    struct Case {
        NoteKind kind;
        const char* ref;
        const char* source;
        bool off_market;
    };
    // A contract note is referred to by its source id, the trade book kinds by account and date.
    // The endings X and MF keep off-market and fund trades of the same account and day apart from
    // the ordinary ones. A T-bill bid still yields a fill, with no reference.
    const Case cases[] = {
        {NoteKind::ContractNote, "42", "CN", false},
        {NoteKind::TradeBook, "7|2024-05-15", "TB", false},
        {NoteKind::OffMarket, "7|2024-05-15|X", "TB", true},
        {NoteKind::MutualFunds, "7|2024-05-15|MF", "TB", false},
        {NoteKind::TbillBid, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        const auto fills = split_note_charges({note_of({trade("X", "", 'B', 1, 100)}, {}, c.kind)});
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].ref_id, c.ref);
        EXPECT_EQ(fills[0].ref_source, c.source);
        EXPECT_EQ(fills[0].off_market, c.off_market);
    }
}

TEST(ChargeSplit, FillsComeSegmentBySegmentAndChargesStayInTheirSegment) {
    // An F&O trade listed before a cash trade; commodity charges with no
    // commodity trade are split over nothing; PAYIN and NET are no charges.
    const TradeNote note = note_of(
        {trade("NIFTY24MAYFUT", "", 'B', 25, 100000, Segment::Fno),
         trade("TCS", "INE467B01029", 'B', 1, 100000)},
        {charge(ChargeHead::Exch, 500, Segment::Comm), charge(ChargeHead::Exch, 7, Segment::Fno),
         NoteCharge{Segment::Cash, ChargeHead::Payin, -100000},
         NoteCharge{Segment::Cash, ChargeHead::Net, -100000}});
    // The second note has a charge but no trades: it adds no fill, and its 9 does not spill over
    // to the first note. Shares therefore add up to a charge only where its segment has a trade;
    // here 500, 7 and 9 were charged and the fills carry 7.
    const auto fills = split_note_charges({note, note_of({}, {charge(ChargeHead::Exch, 9)})});
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].symbol, "TCS");
    EXPECT_EQ(fills[0].charges, 0);
    EXPECT_EQ(fills[1].symbol, "NIFTY24MAYFUT");
    EXPECT_EQ(fills[1].charges, 7);
    EXPECT_EQ(fills[1].segment, Segment::Fno);
}

TEST(ChargeSplit, RoundTripsOfARebuildCarryTheNotesCharges) {
    test::NoteBook b;
    // Bought and sold whole on different days, so nothing is intraday and the single trip takes
    // the charges of both notes undivided.
    const int64_t buy = b.add_note("CN-B", make_date(2024, 5, 15),
                                   {{"INFY", "INE009A01021", 'B', 10, 1500000, "20"}},
                                   {{ChargeHead::Brokerage, -2000}, {ChargeHead::Stt, -1500}});
    const int64_t sale = b.add_note("CN-S", make_date(2024, 6, 20),
                                    {{"INFY", "INE009A01021", 'S', 10, 1600000, "20"}},
                                    {{ChargeHead::Brokerage, -2000}, {ChargeHead::Stt, -1600}});
    b.rebuild();
    // The charges are 2000 + 1500 from the purchase and 2000 + 1600 from the sale, 7100 in all.
    // Each reference joins the fill's source and reference id, which for a contract note is the id
    // add_note returned.
    EXPECT_EQ(test::query_rows(b.book().db,
                               "SELECT symbol, buy_value, sell_value, charges, entry_ref, exit_ref "
                               "FROM round_trips"),
              (std::vector<std::string>{
                  fmt::format("INFY | 1500000 | 1600000 | 7100 | CN:{} | CN:{}", buy, sale)}));
}

}  // namespace
}  // namespace qm
