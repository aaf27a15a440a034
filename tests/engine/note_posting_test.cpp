/*
 * Rebuilds small books from hand-written notes and compares the resulting vouchers, lots, lot
 * sales and issues row by row. Each test fills a fresh NoteBook, runs the rebuild and then reads
 * back what it wrote, so row ids start again at 1 and references such as CN 1 can be plain text.
 * Amounts are in paise, with debits positive and credits negative, so the lines of a balanced
 * voucher sum to zero. The memos, the line order and the split of each charge to the paisa are
 * part of what is checked.
 */
#include "engine/note_posting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

namespace qm {
namespace {

using test::ChargeSpec;
using test::NoteBook;
using test::TradeSpec;
using Lines = std::vector<std::string>;

constexpr const char* RELIANCE = "INE002A01018";

// Buys 100 and sells 60 of one share on one note, with charges of five
// heads: an intraday leg of 60 and a delivery buy of 40.
void add_buy_100_sell_60(NoteBook& book) {
    // No NET line is given, so the fixture works it out: 660000 - 1000000 for the trades and -6424
    // for the five charges make -346424, the amount expected on LEDGER.
    book.add_note("1001", make_date(2024, 5, 6),
                  {
                      {"RELIANCE", RELIANCE, 'B', 100, 1000000, "20"},
                      {"RELIANCE", RELIANCE, 'S', 60, 660000, "20"},
                  },
                  {
                      {ChargeHead::Brokerage, -4000},
                      {ChargeHead::Igst, -774},
                      {ChargeHead::Stt, -1200},
                      {ChargeHead::Exch, -300},
                      {ChargeHead::Stamp, -150},
                  });
}

// Shares per leg (intraday, delivery): brokerage 32:8 of 40.00 -> 3200 / 800;
// STT by 6,600 x 0.00025 : 4,000 x 0.001 -> 350 / 850; stamp by
// 6,000 x 0.00003 : 4,000 x 0.00015 -> 35 / 115; exchange by value
// 12,600 : 4,000 -> 228 / 72; GST by the shares of brokerage and exchange
// 3,428 : 872 -> 617 / 157.
TEST(NotePosting, IntradayAndDeliveryLegsOfOneNoteInBothBooks) {
    // Holds only what depends on the kind of book: the delivery leg's voucher lines and the lot.
    // The net line and the intraday lines are the same for both.
    struct Case {
        bool trader;
        Lines delivery_lines;
        std::string lot;
    };
    // The delivery charges are 800 + 850 + 115 + 72 + 157 = 1994. The investor adds them to the
    // lot, 400000 + 1994 = 401994, and the lot remembers 850 of STT. The trader expenses them, STT
    // on its own account and the other 1144 together, so the lot stays at 400000 with no STT.
    const Case cases[] = {
        {false,
         {"INV_EQ | 401994 | DELIVERY | RELIANCE +40 · value 4,000.00 + charges 19.94"},
         "INE002A01018 | RELIANCE | 2024-05-06 | 40 | 401994 | 850 | CN | ZERODHA AB1234"},
        {true,
         {"EXP_BROKERAGE | 1144 | DELIVERY | RELIANCE", "EXP_STT | 850 | DELIVERY | RELIANCE",
          "INV_EQ | 400000 | DELIVERY | RELIANCE +40 · value 4,000.00"},
         "INE002A01018 | RELIANCE | 2024-05-06 | 40 | 400000 | 0 | CN | ZERODHA AB1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trader ? "trader" : "investor");
        NoteBook book(c.trader);
        add_buy_100_sell_60(book);
        book.rebuild();

        EXPECT_EQ(book.vouchers(), Lines{"2024-05-06 | Contract note 1001 (CASH) | CN | 1"});
        // The intraday charges are expensed in both books: 3200 brokerage + 228 exchange + 35
        // stamp + 617 GST = 4080, with STT of 350 apart. With the delivery lines the voucher sums
        // to zero, which is why ROUND must stay at 0.
        Lines expected{
            "LEDGER | -346424 | CASH | net as per contract note",
            "SPEC | -60000 | INTRADAY | RELIANCE x60",
            "EXP_BROKERAGE | 4080 | INTRADAY | RELIANCE",
            "EXP_STT | 350 | INTRADAY | RELIANCE",
        };
        expected.insert(expected.end(), c.delivery_lines.begin(), c.delivery_lines.end());
        EXPECT_EQ(book.voucher_lines("CN", "1"), expected);
        EXPECT_EQ(book.balance_of("ROUND"), 0);
        // The event's profit is 660000 - 600000 before charges; the charges show only on the
        // expense accounts.
        EXPECT_EQ(test::query_rows(book.book().db,
                                   "SELECT date, kind, symbol, qty, buy_value, sell_value, pnl "
                                   "FROM pnl_events"),
                  Lines{"2024-05-06 | INTRADAY | RELIANCE | 60 | 600000 | 660000 | 60000"});
        EXPECT_EQ(book.lots(), Lines{c.lot});
        EXPECT_TRUE(book.issues().empty());
    }
}

TEST(NotePosting, BuySixtySellHundredSellsTheRestFromTheLots) {
    NoteBook book;
    // 50 shares at 100.00 each, held for more than two years at the sale, so the 40 sold beyond
    // the day's purchase are long term and leave 10 in the lot.
    book.add_opening_lot(RELIANCE, "RELIANCE", 50, "2022-01-10", 500000);
    book.add_note("2001", make_date(2024, 5, 6),
                  {
                      {"RELIANCE", RELIANCE, 'B', 60, 600000},
                      {"RELIANCE", RELIANCE, 'S', 100, 1100000},
                  });
    book.rebuild();

    // The 100 sold at 110.00 split into 60 against the day's purchase, a profit of 60000, and 40
    // from the lot: 440000 less 400000 of cost gives 40000.
    EXPECT_EQ(book.voucher_lines("CN", "1"),
              (Lines{
                  "LEDGER | 500000 | CASH | net as per contract note",
                  "SPEC | -60000 | INTRADAY | RELIANCE x60",
                  "GAIN_LT | -40000 | DELIVERY | RELIANCE x40 (LT) · sale 4,400.00 − cost 4,000.00",
                  "INV_EQ | -400000 | DELIVERY | RELIANCE -40",
              }));
    EXPECT_EQ(book.lot_sales(),
              Lines{"1 | 2024-05-06 | 40 | 440000 | 0 | 0 | 400000 | 0 | LT | 40000 | 110.00"});
}

TEST(NotePosting, ChargesOfANoteWithoutCashTradesAreExpensed) {
    NoteBook book;
    // With no trades there is no leg to carry the charges, so even an investor's book expenses
    // them. The Other head lands on EXP_BROKERAGE, and the net is -1500 - 200 - 100 = -1800.
    book.add_note("3001", make_date(2024, 6, 3), {},
                  {{ChargeHead::Other, -1500}, {ChargeHead::Stt, -200}, {ChargeHead::Ctt, -100}});
    book.rebuild();
    EXPECT_EQ(book.voucher_lines("CN", "1"), (Lines{
                                                 "LEDGER | -1800 | CASH | net as per contract note",
                                                 "EXP_BROKERAGE | 1500 | CASH | charges",
                                                 "EXP_STT | 200 | CASH | charges",
                                                 "EXP_CTT | 100 | CASH | charges",
                                             }));
}

// Without brokerage figures the brokerage follows the trade values; G-sec
// legs carry no STT weight, so with only G-sec legs STT is split equally.
TEST(NotePosting, FallbackWeightsOfBrokerageAndStt) {
    NoteBook book;
    // Both trades have brokerage "0", so 400 is split by value, 100000 to 300000, giving 100 and
    // 300 on top of the lot costs.
    book.add_note("4001", make_date(2024, 6, 3),
                  {
                      {"TATASTEEL", "INE081A01020", 'B', 10, 100000},
                      {"INFY", "INE009A01021", 'B', 30, 300000},
                  },
                  {{ChargeHead::Brokerage, -400}});
    // 101 does not halve evenly: the leg whose key sorts first, IN002024Y456, gets 51 and the
    // other 50, although its value is only half as large.
    book.add_note("4002", make_date(2024, 6, 4),
                  {
                      {"364D110925", "IN002024Z123", 'B', 100, 980000},
                      {"182D150125", "IN002024Y456", 'B', 100, 490000},
                  },
                  {{ChargeHead::Stt, -101}});
    book.rebuild();
    EXPECT_EQ(book.lots(),
              (Lines{
                  "INE009A01021 | INFY | 2024-06-03 | 30 | 300300 | 0 | CN | ZERODHA AB1234",
                  "INE081A01020 | TATASTEEL | 2024-06-03 | 10 | 100100 | 0 | CN | ZERODHA AB1234",
                  "IN002024Y456 | 182D150125 | 2024-06-04 | 100 | 490051 | 51 | CN | ZERODHA "
                  "AB1234",
                  "IN002024Z123 | 364D110925 | 2024-06-04 | 100 | 980050 | 50 | CN | ZERODHA "
                  "AB1234",
              }));
    EXPECT_EQ(book.voucher_lines("CN", "2"),
              (Lines{
                  "LEDGER | -1470101 | CASH | net as per contract note",
                  "INV_GSEC | 490051 | DELIVERY | 182D150125 +100 · value 4,900.00 + charges 0.51",
                  "INV_GSEC | 980050 | DELIVERY | 364D110925 +100 · value 9,800.00 + charges 0.50",
              }));
}

TEST(NotePosting, ATradeWithoutIsinKeysItsLotBySymbol) {
    NoteBook book;
    // The empty ISIN makes the symbol appear in the isin column of the lot as well.
    book.add_note("5001", make_date(2024, 6, 3), {{"SMALLCO", "", 'B', 5, 50000}});
    book.rebuild();
    EXPECT_EQ(book.lots(),
              Lines{"SMALLCO | SMALLCO | 2024-06-03 | 5 | 50000 | 0 | CN | ZERODHA AB1234"});
}

TEST(NotePosting, NarrationsSourcesAndReferences) {
    NoteBook book;
    // The futures trade has a quantity but no value, so it brings FNO into the narration without
    // moving any money.
    book.add_note("6001", make_date(2024, 7, 1),
                  {{"INFY", "INE009A01021", 'B', 1, 150000},
                   {"NIFTY24JULFUT", "", 'B', 25, 0, "0", Segment::Fno}});
    TradeNote day;
    day.broker_label = "ZERODHA AB1234";
    day.note_number = "Trade book 02-07-2024 CASH";
    day.trades = {NoteTrade{"INFY", "INE009A01021", "", 1, Decimal(), -150000, 'B', Segment::Cash}};
    day.charges = {{Segment::Cash, ChargeHead::Net, -150000}};
    day.broker_account_id = book.broker_account_id();
    // A stage note goes to the rebuild as it is, so the test must supply the ledger account that
    // its net line is posted to.
    day.ledger_account_id =
        test::query_int(book.book().db, "SELECT account_id FROM broker_accounts");
    day.trade_date = make_date(2024, 7, 2);
    day.kind = NoteKind::TradeBook;
    book.add_stage_note(day);
    // Only the kind differs from the trade-book note. That alone changes the narration, which is
    // now built from the trade instead of the note number, and adds X to the reference, so the two
    // vouchers of one day keep distinct references.
    TradeNote off_market = day;
    off_market.kind = NoteKind::OffMarket;
    book.add_stage_note(off_market);
    book.rebuild();

    EXPECT_EQ(book.vouchers(),
              (Lines{
                  "2024-07-01 | Contract note 6001 (CASH+FNO) | CN | 1",
                  fmt::format("2024-07-02 | Trade book 02-07-2024 CASH (charges estimated from "
                              "rates) | TB | {}|2024-07-02",
                              book.broker_account_id()),
                  fmt::format("2024-07-02 | Off-market: INFY +1 (trade book, paid outside the "
                              "broker) | TB | {}|2024-07-02|X",
                              book.broker_account_id()),
              }));
}

// A note whose net figure differs from what its lines account for is
// balanced through Rounding Off, with a warning above one rupee.
TEST(NotePosting, ANetFigureThatDiffersIsRoundedOff) {
    NoteBook book;
    book.add_note("7001", make_date(2024, 7, 1), {{"INFY", "INE009A01021", 'B', 1, 150000}},
                  {{ChargeHead::Net, -150250}});
    book.rebuild();
    // The ledger is credited 150250 and the shares debited 150000, so 250 goes to ROUND. The issue
    // shows the difference before balancing, hence the opposite sign.
    EXPECT_EQ(book.balance_of("ROUND"), 250);
    EXPECT_EQ(book.issues(),
              Lines{"2024-07-01 | WARN | Contract note 7001 (CASH): difference of -2.50 posted "
                    "to Rounding Off"});
}

// An investor's lot cost is the value plus the charges: beyond 64 bits the
// note fails the rebuild rather than open a lot at a wrapped-around cost.
TEST(NotePosting, ALotCostBeyondTheRangeFailsTheRebuild) {
    NoteBook book;
    // INT64_MAX - 100 plus 200 of brokerage passes the limit by 100. The explicit NET line keeps
    // the fixture from adding up a net figure of its own.
    book.add_note("8001", make_date(2024, 7, 1),
                  {{"INFY", "INE009A01021", 'B', 1, INT64_MAX - 100}},
                  {{ChargeHead::Brokerage, -200}, {ChargeHead::Net, -1}});
    // Calls rebuild_books directly, since the fixture's rebuild() throws on failure and the error
    // text is what is checked here.
    auto rebuilt = rebuild_books(book.book());
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error(), "8001: the cost of INFY is out of range");
}

}  // namespace
}  // namespace qm
