/*
 * Posts trade notes that do not come from a contract note (mutual funds, off-market transfers and
 * treasury-bill allotments) and checks the vouchers, lots, lot sales and issues that result.
 * Helpers build a note by hand, the fixture book queues it beside ledger lines and ordinary notes,
 * and a rebuild then posts everything. A fund note looks for a matching broker ledger entry and
 * otherwise counts as paid outside the broker, while the transfers and allotments here are checked
 * against capital, drawings or application money. The last test skips the rebuild and calls the
 * posting function itself to see its error. Fund quantities are in thousandths of a unit and
 * amounts in paise.
 */
#include "engine/other_notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

namespace qm {
namespace {

using test::NoteBook;
using Lines = std::vector<std::string>;

constexpr const char* FUND = "INF846K01EW2";
constexpr const char* INFY = "INE009A01021";

// The value is passed as a positive amount for either side and stored as a cash flow, so a
// purchase becomes negative and a sale stays positive. The decimal field is left at its default,
// so a price in a narration has to come from value and quantity.
NoteTrade trade(std::string symbol, std::string isin, char side, int64_t qty, Paise value,
                Segment segment = Segment::Cash) {
    return NoteTrade{std::move(symbol),
                     std::move(isin),
                     "",
                     qty,
                     Decimal(),
                     side == 'B' ? -value : value,
                     side,
                     segment};
}

// A note of a later stage for the book's broker account.
TradeNote stage_note(NoteBook& book, NoteKind kind, std::string number, Date date,
                     std::vector<NoteTrade> trades, std::vector<NoteCharge> charges = {}) {
    TradeNote note;
    note.broker_label = "ZERODHA AB1234";
    note.note_number = std::move(number);
    note.charges = std::move(charges);
    note.trades = std::move(trades);
    note.broker_account_id = book.broker_account_id();
    // Reads the account without a filter, which relies on the fixture book having a single broker
    // account.
    note.ledger_account_id =
        test::query_int(book.book().db, "SELECT account_id FROM broker_accounts");
    note.trade_date = date;
    note.kind = kind;
    return note;
}

// Builds the source reference under which a note's voucher is stored. The suffix tells the kinds
// apart: MF for funds, X for off-market transfers, and GS with the symbol for treasury bills.
std::string ref(NoteBook& book, std::string_view date, std::string_view suffix) {
    return fmt::format("{}|{}|{}", book.broker_account_id(), date, suffix);
}

// A purchase of 1,234.567 units worth 4,990.00 with 10.00 of stamp duty:
// the note's net is -5,000.00.
TradeNote fund_purchase(NoteBook& book, Date date) {
    // Charges carry the sign of the cash flow too, so -499000 and -1000 add up to -500000. The
    // quantity 1234567 stands for 1,234.567 units.
    return stage_note(book, NoteKind::MutualFunds, "Mutual funds 06-05-2024", date,
                      {trade("AXISBLUE", FUND, 'B', 1234567, 499000, Segment::Mf)},
                      {{Segment::Mf, ChargeHead::Stamp, -1000}});
}

// One mutual-fund line of the broker ledger: amount is credit - debit.
void add_fund_line(NoteBook& book, std::string date, Paise amount) {
    // Splits the signed amount into the ledger's two unsigned columns: -499995 becomes a debit of
    // 499995 and a credit of 0.
    test::LedgerWriter(book.book(), book.broker_account_id())
        .line(std::move(date), "Mutual fund order", amount < 0 ? -amount : 0,
              amount > 0 ? amount : 0, "STARMF");
}

// The charge is part of the cost: 499000 + 1000 = 500000. The line is the same however the
// purchase is paid for, so the tests below share it.
const std::string PURCHASE_LINE =
    "INV_MF | 500000 | MF | AXISBLUE +1234.567 units · 4,990.00 + charges 10.00";

// ---------------------------------------------------------------------------
// Mutual funds
// ---------------------------------------------------------------------------

TEST(LedgerSettledNotes, AFundPurchaseIsPaidFromALedgerEntryWithinFourDaysAndOneRupee) {
    // Each case offers one ledger entry to the same purchase of 2024-05-06 and states whether it
    // is accepted, and where the difference goes.
    struct Case {
        const char* name;
        std::string entry_date;
        Paise entry_amount;
        Lines settlement;  // the lines after the purchase line; empty: paid outside
    };
    // The accepted range includes both ends: zero to four days after the trade, and up to 100
    // paise either way. The difference line brings the voucher back to zero, as in 500000 - 499995
    // - 5. A gap of 5 paise goes to ROUND, while 11 paise already goes to CHG_DIFF. The last three
    // cases each break one limit, and the purchase is then booked against capital.
    const Case cases[] = {
        {"two days later, 5 paise off",
         "2024-05-08",
         -499995,
         {"LEDGER | -499995 | MF | StAR MF settlement per broker ledger",
          "ROUND | -5 | MF | ledger vs trade-book estimate"}},
        {"the same day, exact",
         "2024-05-06",
         -500000,
         {"LEDGER | -500000 | MF | StAR MF settlement per broker ledger"}},
        {"four days later, 11 paise off",
         "2024-05-10",
         -500011,
         {"LEDGER | -500011 | MF | StAR MF settlement per broker ledger",
          "CHG_DIFF | 11 | MF | ledger vs trade-book estimate"}},
        {"exactly one rupee off",
         "2024-05-07",
         -499900,
         {"LEDGER | -499900 | MF | StAR MF settlement per broker ledger",
          "CHG_DIFF | -100 | MF | ledger vs trade-book estimate"}},
        {"1.50 off", "2024-05-08", -500150, {}},
        {"five days later", "2024-05-11", -499995, {}},
        {"the day before", "2024-05-05", -500000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBook book;
        add_fund_line(book, c.entry_date, c.entry_amount);
        book.add_stage_note(fund_purchase(book, make_date(2024, 5, 6)));
        book.rebuild();

        // An empty settlement list doubles as the mark of a purchase paid outside the broker,
        // which also changes the narration expected below.
        const bool outside = c.settlement.empty();
        Lines expected{PURCHASE_LINE};
        if (outside) expected.push_back("CAPITAL | -500000 |  | AXISBLUE purchase");
        expected.insert(expected.end(), c.settlement.begin(), c.settlement.end());
        EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-05-06", "MF")), expected);
        // Other stages may book the ledger line itself; only the note's voucher counts here.
        EXPECT_EQ(
            test::query_rows(book.book().db,
                             "SELECT date, narration, source_ref FROM vouchers WHERE source='TB'"),
            Lines{fmt::format("2024-05-06 | Mutual funds: AXISBLUE +1234.567 (trade book, "
                              "{}) | {}",
                              outside ? "paid outside the broker" : "paid from the broker ledger",
                              ref(book, "2024-05-06", "MF"))});
        // The lot costs the note's own 500000 in every case. What the ledger paid differs by some
        // paise in several of them, but that difference stays out of the cost.
        EXPECT_EQ(book.lots(), Lines{"INF846K01EW2 | AXISBLUE | 2024-05-06 | 1234567 | 500000 | 0 "
                                     "| MF | ZERODHA AB1234"});
    }
}

// Two notes alike on one day: the first takes the best candidate and marks
// it used, the second the best of what is left.
TEST(LedgerSettledNotes, TheNearestUnusedEntryWinsAndTiesGoToTheEarlierEntry) {
    // Both notes are identical, so what tells them apart is the order in which they choose an
    // entry. The second note's lines show that an entry already taken is not offered again.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Paise>> entries;  // in ledger order
        Lines first;
        Lines second;
    };
    const auto settled = [](Paise amount) {
        return fmt::format("LEDGER | {} | MF | StAR MF settlement per broker ledger", amount);
    };
    const auto difference = [](std::string_view code, Paise amount) {
        return fmt::format("{} | {} | MF | ledger vs trade-book estimate", code, amount);
    };
    // In the first case both entries are two days and 5 paise away, so the one earlier in the
    // ledger wins. In the second, the entry one day away wins with 90 paise of difference over an
    // exact one three days away, so days count before amounts. In the third the days are equal and
    // 3 paise beats 50.
    const Case cases[] = {
        {"equal day and amount differences",
         {{"2024-05-08", -499995}, {"2024-05-08", -500005}},
         {settled(-499995), difference("ROUND", -5)},
         {settled(-500005), difference("ROUND", 5)}},
        {"the nearer day before the nearer amount",
         {{"2024-05-09", -500000}, {"2024-05-07", -500090}},
         {settled(-500090), difference("CHG_DIFF", 90)},
         {settled(-500000)}},
        {"the same day, the nearer amount",
         {{"2024-05-08", -500050}, {"2024-05-08", -500003}},
         {settled(-500003), difference("ROUND", 3)},
         {settled(-500050), difference("CHG_DIFF", 50)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteBook book;
        for (const auto& [date, amount] : c.entries) add_fund_line(book, date, amount);
        book.add_stage_note(fund_purchase(book, make_date(2024, 5, 6)));
        book.add_stage_note(fund_purchase(book, make_date(2024, 5, 6)));
        book.rebuild();

        // Both notes have the same broker, date and suffix and so the same source reference. The
        // query returns the lines of both vouchers in posting order, the first note's before the
        // second's.
        Lines expected{PURCHASE_LINE};
        expected.insert(expected.end(), c.first.begin(), c.first.end());
        expected.push_back(PURCHASE_LINE);
        expected.insert(expected.end(), c.second.begin(), c.second.end());
        EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-05-06", "MF")), expected);
    }
}

// A redemption sells the units first in, first out with its share of the
// charges; paid outside the broker it debits Drawings, settled by the
// ledger the broker's account.
TEST(LedgerSettledNotes, ARedemptionSellsTheUnitsAgainstDrawingsOrTheLedger) {
    // The same redemption is posted twice, once without and once with a ledger entry, so that the
    // gain and cost lines can be seen to stay the same.
    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled by the ledger" : "paid outside");
        NoteBook book;
        // The note's net is 120000 + 180000 - 12 = 299988, so this entry is 4 paise too high,
        // which the ROUND line of -4 takes up. It comes one day after the sale, inside the window.
        if (settled) add_fund_line(book, "2024-09-03", 299992);
        book.add_stage_note(fund_purchase(book, make_date(2024, 5, 6)));
        // 500 units of the 1,234.567 for 3,000.00, with 0.10 and 0.02 of
        // charges split over two trades of the same fund by value.
        book.add_stage_note(stage_note(
            book, NoteKind::MutualFunds, "Mutual funds 02-09-2024", make_date(2024, 9, 2),
            {trade("AXISBLUE", FUND, 'S', 200000, 120000, Segment::Mf),
             trade("AXISBLUE", FUND, 'S', 300000, 180000, Segment::Mf)},
            {{Segment::Mf, ChargeHead::Stamp, -10}, {Segment::Mf, ChargeHead::Igst, -2}}));
        book.rebuild();

        // The lot cost 5,000.00 for 1,234.567 units: 200 units cost 810.00,
        // the next 300 units 1,215.00 of the rest.
        Lines expected{
            "MF_GAIN_ST | -38995 | DELIVERY | AXISBLUE x200 (MF_ST) · sale 1,200.00 − charges 0.05 "
            "− cost 810.00",
            "INV_MF | -81000 | MF | AXISBLUE -200",
        };
        // Paid outside, each trade is balanced by its own drawings line straight after it: 120000
        // - 5 = 119995. Settled by the ledger, one line at the end of the voucher covers both
        // trades, which is why the expected lines are put together in steps.
        if (!settled) expected.push_back("DRAWINGS | 119995 |  | AXISBLUE redemption");
        expected.insert(expected.end(),
                        {"MF_GAIN_ST | -58493 | DELIVERY | AXISBLUE x300 (MF_ST) · sale 1,800.00 "
                         "− charges 0.07 − cost 1,215.00",
                         "INV_MF | -121500 | MF | AXISBLUE -300"});
        if (settled) {
            expected.insert(expected.end(),
                            {"LEDGER | 299992 | MF | StAR MF settlement per broker ledger",
                             "ROUND | -4 | MF | ledger vs trade-book estimate"});
        } else {
            expected.push_back("DRAWINGS | 179993 |  | AXISBLUE redemption");
        }
        EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-09-02", "MF")), expected);
        // A sale leaves the lot's row as it was bought, with the full quantity and cost. What has
        // been sold is recorded in the lot sales alone, so the remainder must be worked out from
        // those.
        EXPECT_EQ(test::query_rows(book.book().db, "SELECT qty, cost FROM lots"),
                  Lines{"1234567 | 500000"});
        // Both sales point to lot 1 and repeat the charges, cost and gain of the voucher lines.
        // The last column is the price per whole unit: 1,200.00 for 200 units gives 6.00.
        EXPECT_EQ(book.lot_sales(),
                  (Lines{"1 | 2024-09-02 | 200000 | 120000 | 5 | 0 | 81000 | 0 | MF_ST | 38995 | "
                         "6.00",
                         "1 | 2024-09-02 | 300000 | 180000 | 7 | 0 | 121500 | 0 | MF_ST | 58493 | "
                         "6.00"}));
    }
}

TEST(LedgerSettledNotes, AFundWithoutIsinWarnsAndStillOpensItsLot) {
    NoteBook book;
    // The empty ISIN is the point of this note. It has no charges either, so the memo below shows
    // the units without a split into price and charges.
    book.add_stage_note(stage_note(book, NoteKind::MutualFunds, "Mutual funds 06-05-2024",
                                   make_date(2024, 5, 6),
                                   {trade("NEWFUND", "", 'B', 1500, 1500, Segment::Mf)}));
    book.rebuild();
    EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-05-06", "MF")),
              (Lines{"INV_MF | 1500 | MF | NEWFUND +1.5 units",
                     "CAPITAL | -1500 |  | NEWFUND purchase"}));
    // The missing ISIN is reported as a warning and does not stop the posting: the voucher and the
    // lot are still written, the lot with an empty ISIN.
    EXPECT_EQ(book.issues(), Lines{"2024-05-06 | WARN | Mutual fund NEWFUND has no ISIN; its units "
                                   "will not match later redemptions."});
    EXPECT_EQ(book.lots(),
              Lines{" | NEWFUND | 2024-05-06 | 1500 | 1500 | 0 | MF | ZERODHA AB1234"});
}

// ---------------------------------------------------------------------------
// Off-market transfers
// ---------------------------------------------------------------------------

TEST(LedgerSettledNotes, AnOffMarketReceiptOpensAnIpoLotThatLaterSalesFind) {
    // Follows one lot from its receipt through a sale on the exchange to an off-market sale, to
    // show that the different kinds of note share the same lots.
    NoteBook book;
    book.add_stage_note(stage_note(book, NoteKind::OffMarket, "Off-market 2024-06-03",
                                   make_date(2024, 6, 3),
                                   {trade("INFY", INFY, 'B', 10, 1500000),
                                    trade("364D110925", "IN002024Z123", 'B', 100, 980000)}));
    // Takes 4 of the 10 shares at a cost of 600000, leaving 6 shares that cost 900000 for the
    // transfer in August.
    book.add_note("9001", make_date(2024, 7, 1), {{"INFY", INFY, 'S', 4, 640000}});
    book.add_stage_note(stage_note(book, NoteKind::OffMarket, "Off-market 2024-08-01",
                                   make_date(2024, 8, 1), {trade("INFY", INFY, 'S', 6, 990000)}));
    book.rebuild();

    // A receipt is booked against capital, trade by trade. The bill goes to the
    // government-securities account although both trades are in one note, so the account is chosen
    // by instrument and not by note.
    EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-06-03", "X")),
              (Lines{"INV_EQ | 1500000 | DELIVERY | INFY +10 · off-market",
                     "CAPITAL | -1500000 |  | INFY allotment",
                     "INV_GSEC | 980000 | DELIVERY | 364D110925 +100 · off-market",
                     "CAPITAL | -980000 |  | 364D110925 allotment"}));
    EXPECT_EQ(book.lots(),
              (Lines{"INE009A01021 | INFY | 2024-06-03 | 10 | 1500000 | 0 | IPO | ZERODHA AB1234",
                     "IN002024Z123 | 364D110925 | 2024-06-03 | 100 | 980000 | 0 | IPO | ZERODHA "
                     "AB1234"}));
    // The gain is 990000 - 900000 = 90000. The proceeds are debited to drawings because they do
    // not pass through the broker's account.
    EXPECT_EQ(book.voucher_lines("TB", ref(book, "2024-08-01", "X")),
              (Lines{"GAIN_ST | -90000 | DELIVERY | INFY x6 (ST) · sale 9,900.00 − cost 9,000.00",
                     "INV_EQ | -900000 | DELIVERY | INFY -6",
                     "DRAWINGS | 990000 |  | INFY off-market sale"}));
    // Both sales name lot 1, which shows that the contract note and the transfer drew on the same
    // receipt.
    EXPECT_EQ(book.lot_sales(),
              (Lines{"1 | 2024-07-01 | 4 | 640000 | 0 | 0 | 600000 | 0 | ST | 40000 | 1600.00",
                     "1 | 2024-08-01 | 6 | 990000 | 0 | 0 | 900000 | 0 | ST | 90000 | 1650.00"}));
    // Notes of both origins are posted in date order. The source column separates them: TB for the
    // notes of this stage and CN for the contract note. A narration lists all trades of its note
    // with signed quantities.
    EXPECT_EQ(book.vouchers(),
              (Lines{fmt::format("2024-06-03 | Off-market: INFY +10, 364D110925 +100 (trade book, "
                                 "paid outside the broker) | TB | {}",
                                 ref(book, "2024-06-03", "X")),
                     "2024-07-01 | Contract note 9001 (CASH) | CN | 1",
                     fmt::format("2024-08-01 | Off-market: INFY -6 (trade book, paid outside the "
                                 "broker) | TB | {}",
                                 ref(book, "2024-08-01", "X"))}));
    EXPECT_TRUE(book.issues().empty());
}

TEST(LedgerSettledNotes, AnOffMarketTransferWithoutIsinWarnsAndStillOpensItsLot) {
    NoteBook book;
    // This is the book's sole trade, so no other trade can supply an ISIN for the symbol and the
    // warning has to appear.
    book.add_stage_note(stage_note(book, NoteKind::OffMarket, "Off-market 2024-06-03",
                                   make_date(2024, 6, 3), {trade("UNLISTED", "", 'B', 5, 5000)}));
    book.rebuild();
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-03 | WARN | Off-market UNLISTED has no ISIN and no other trade gives "
                    "one; its lot will not match later sales."});
    EXPECT_EQ(book.lots(), Lines{" | UNLISTED | 2024-06-03 | 5 | 5000 | 0 | IPO | ZERODHA AB1234"});
}

// ---------------------------------------------------------------------------
// Treasury-bill allotments
// ---------------------------------------------------------------------------

TEST(LedgerSettledNotes, ATbillAllotmentCostsTheBidWithItsChargesAgainstApplicationMoney) {
    // The charge is part of the lot's cost: 985000 + 1180 = 986180. The credit goes to application
    // money and not to the broker, because the bid was paid from the broker ledger separately.
    NoteBook book;
    book.add_stage_note(stage_note(book, NoteKind::TbillBid, "T-bill bid 364D110925",
                                   make_date(2024, 6, 4),
                                   {trade("364D110925", "IN002024Z123", 'B', 98, 985000)},
                                   {{Segment::Cash, ChargeHead::Brokerage, -1180}}));
    book.rebuild();

    const std::string allotment = ref(book, "2024-06-04", "GS|364D110925");
    EXPECT_EQ(book.voucher_lines("TB", allotment),
              (Lines{"INV_GSEC | 986180 | DELIVERY | 364D110925 +98 · price 9,850.00 + charges "
                     "11.80",
                     "APP_MONEY | -986180 |  | 364D110925 allotment"}));
    // The price in the narration leaves the charges out: 9,850.00 for 98 bills is 100.5102 each.
    EXPECT_EQ(book.vouchers(), Lines{fmt::format("2024-06-04 | T-bill allotment: 364D110925 98 @ "
                                                 "100.5102 (bid paid from the broker ledger) | TB "
                                                 "| {}",
                                                 allotment)});
    EXPECT_EQ(book.lots(),
              Lines{"IN002024Z123 | 364D110925 | 2024-06-04 | 98 | 986180 | 0 | GSEC | ZERODHA "
                    "AB1234"});
}

// ---------------------------------------------------------------------------
// Amounts beyond 64 bits
// ---------------------------------------------------------------------------

TEST(LedgerSettledNotes, AmountsBeyondSixtyFourBitsFailThePosting) {
    // Each amount fits in 64 bits by itself and it is the arithmetic on it that overflows. M1 adds
    // two purchases of the largest value, X1 has the smallest value, which has no positive
    // counterpart, and T1 adds one paisa of charges to the largest value.
    NoteBook book;
    const TradeNote notes[] = {
        stage_note(book, NoteKind::MutualFunds, "M1", make_date(2024, 5, 6),
                   {trade("AXISBLUE", FUND, 'B', 1000, INT64_MAX, Segment::Mf),
                    trade("AXISBLUE", FUND, 'B', 1000, INT64_MAX, Segment::Mf)}),
        stage_note(book, NoteKind::OffMarket, "X1", make_date(2024, 5, 6),
                   {trade("INFY", INFY, 'S', 1, INT64_MIN)}),
        stage_note(book, NoteKind::TbillBid, "T1", make_date(2024, 5, 6),
                   {trade("364D110925", "IN002024Z123", 'B', 100, INT64_MAX)},
                   {{Segment::Cash, ChargeHead::Brokerage, -1}}),
    };
    for (const TradeNote& note : notes) {
        SCOPED_TRACE(note.note_number);
        // Calls the posting function directly, with a new context for each note, so that its error
        // can be read and one failure does not carry over to the next note. The message must begin
        // with the note number, which is how a failed posting can be traced to its note.
        test::with_rebuild_context(book.book(), [&](RebuildContext& context) {
            auto posted = post_other_note(context, note);
            ASSERT_FALSE(posted);
            EXPECT_EQ(posted.error(), note.note_number + ": amounts are out of range");
        });
    }
}

}  // namespace
}  // namespace qm
