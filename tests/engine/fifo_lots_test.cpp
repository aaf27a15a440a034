/*
 * Checks how sales consume purchase lots, from the split of one sale over several lots to terms,
 * gain accounts and sales that exceed the holdings. Most tests add dated notes to a NoteBook, call
 * rebuild() and then compare lot sales, voucher lines, balances and issues as rows of text, so the
 * rebuild has to come before the reads. Two tests instead fill the lot queues of a rebuild context
 * by hand and call sell_from_lots directly, which shows the lines and queue changes of a single
 * sale. Amounts are integer paise, and credits are negative in voucher lines.
 */
#include "engine/fifo_lots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/lots.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild_context.h"

namespace qm {
namespace {

using test::ChargeSpec;
using test::NoteBook;
using test::TradeSpec;
using Lines = std::vector<std::string>;

constexpr const char* INFY = "INE009A01021";

TEST(FifoLots, ASaleTakesTheOldestLotsFirst) {
    NoteBook book;
    book.add_note("1", make_date(2024, 5, 1), {{"INFY", INFY, 'B', 10, 100000}});
    book.add_note("2", make_date(2024, 5, 2), {{"INFY", INFY, 'B', 10, 120000}});
    book.add_note("3", make_date(2024, 6, 3), {{"INFY", INFY, 'S', 15, 300000}},
                  {{ChargeHead::Brokerage, -150}, {ChargeHead::Stt, -300}});
    // This second sale takes what the first left of lot 2, so its cost of 60000 shows that the
    // earlier partial take reduced both the quantity and the cost of the lot.
    book.add_note("4", make_date(2024, 6, 4), {{"INFY", INFY, 'S', 5, 100000}});
    book.rebuild();

    // Gross, charges and STT of the sale are split 10:5; the second lot
    // keeps 5 at 600.00.
    EXPECT_EQ(book.lot_sales(),
              (Lines{
                  "1 | 2024-06-03 | 10 | 200000 | 300 | 200 | 100000 | 0 | ST | 99700 | 200.00",
                  "2 | 2024-06-03 | 5 | 100000 | 150 | 100 | 60000 | 0 | ST | 39850 | 200.00",
                  "2 | 2024-06-04 | 5 | 100000 | 0 | 0 | 60000 | 0 | ST | 40000 | 200.00",
              }));
    // The lines of a voucher sum to zero: 299550 - 99700 - 39850 - 160000 = 0. The ledger line is
    // the gross 300000 less 450 of brokerage and STT. Each gain line is net of charges too: 200000
    // - 300 - 100000 = 99700, where the 300 already includes the 200 of STT shown beside it.
    EXPECT_EQ(book.voucher_lines("CN", "3"),
              (Lines{
                  "LEDGER | 299550 | CASH | net as per contract note",
                  "GAIN_ST | -99700 | DELIVERY | INFY x10 (ST) · sale 2,000.00 − charges 3.00 − "
                  "cost 1,000.00",
                  "GAIN_ST | -39850 | DELIVERY | INFY x5 (ST) · sale 1,000.00 − charges 1.50 − "
                  "cost 600.00",
                  "INV_EQ | -160000 | DELIVERY | INFY -15",
              }));
    // Purchases put 220000 into inventory and the two sales take out 160000 and 60000, so selling
    // every unit must leave no residue of cost.
    EXPECT_EQ(book.balance_of("INV_EQ"), 0);
}

// A partial take costs its share of what the lot has left, halves away
// from zero: 1,000.01 for 3 sold one at a time.
TEST(FifoLots, PartialTakesRoundTheirCostShare) {
    NoteBook book;
    book.add_note("1", make_date(2024, 5, 1), {{"INFY", INFY, 'B', 3, 100001}});
    for (int day = 3; day <= 5; ++day) {
        book.add_note(fmt::format("S{}", day), make_date(2024, 6, day),
                      {{"INFY", INFY, 'S', 1, 50000}});
    }
    book.rebuild();
    // The share is worked out from the remaining cost each time: 100001 / 3 gives 33334, then
    // 66667 / 2 = 33333.5 gives 33334, and the last unit takes the 33333 left. The three costs
    // therefore sum exactly to the purchase, which rounding 100001 / 3 three times would not
    // achieve.
    EXPECT_EQ(test::query_rows(book.book().db, "SELECT cost FROM lot_sales ORDER BY id"),
              (Lines{"33334", "33334", "33333"}));
}

TEST(FifoLots, HoldingPeriodThresholds) {
    struct Case {
        Date acquired;
        Date sold;
        int months;
        bool long_term;
    };
    // A sale on the threshold day itself is still short term; the day after is long term. The
    // leap-day rows check this where the anniversary does not exist: 29 February 2024 plus 12
    // months is 28 February 2025, so 1 March is the first long-term day.
    const Case cases[] = {
        {make_date(2023, 4, 10), make_date(2024, 4, 10), 12, false},
        {make_date(2023, 4, 10), make_date(2024, 4, 11), 12, true},
        {make_date(2024, 2, 29), make_date(2025, 2, 28), 12, false},
        {make_date(2024, 2, 29), make_date(2025, 3, 1), 12, true},
        {make_date(2023, 3, 31), make_date(2024, 3, 31), 12, false},
        {make_date(2022, 6, 15), make_date(2024, 6, 15), 24, false},
        {make_date(2022, 6, 15), make_date(2024, 6, 16), 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.acquired) + " sold " + iso_date(c.sold));
        EXPECT_EQ(is_long_term_sale(c.acquired, c.sold, c.months), c.long_term);
    }
    // When the target month is too short, the day is cut back to that month's last day and does
    // not spill into the next month.
    EXPECT_EQ(holding_threshold(make_date(2024, 2, 29), 12), make_date(2025, 2, 28));
    EXPECT_EQ(holding_threshold(make_date(2024, 1, 31), 1), make_date(2024, 2, 29));
}

// Terms and gain accounts by holding period, security and treatment.
TEST(FifoLots, TermsAndGainAccounts) {
    struct Holding {
        const char* symbol;
        const char* isin;
        Date bought;
        Date sold;
    };
    // The first four pairs sit on either side of the 12-month threshold, on ordinary and leap-day
    // dates. Each holding has its own ISIN, so no sale can draw on another holding's lot.
    const Holding holdings[] = {
        {"AAA", "INE000A01011", make_date(2023, 4, 10), make_date(2024, 4, 10)},
        {"BBB", "INE000B01011", make_date(2023, 4, 10), make_date(2024, 4, 11)},
        {"CCC", "INE000C01011", make_date(2024, 2, 29), make_date(2025, 2, 28)},
        {"DDD", "INE000D01011", make_date(2024, 2, 29), make_date(2025, 3, 1)},
        {"GS2033", "IN0020230085", make_date(2023, 4, 10), make_date(2024, 4, 11)},
    };
    struct Case {
        bool trader;
        Lines terms;  // symbol | term | gain account | inventory account
    };
    // For a trader the term is BUS however long the units were held, and the gain goes to the
    // short-term account of its security class. The inventory account depends on the security
    // alone and is the same in both treatments.
    const Case cases[] = {
        {false,
         {"AAA | ST | GAIN_ST | INV_EQ", "BBB | LT | GAIN_LT | INV_EQ",
          "CCC | ST | GAIN_ST | INV_EQ", "DDD | LT | GAIN_LT | INV_EQ",
          "GS2033 | GS_LT | GSEC_GAIN_LT | INV_GSEC"}},
        {true,
         {"AAA | BUS | GAIN_ST | INV_EQ", "BBB | BUS | GAIN_ST | INV_EQ",
          "CCC | BUS | GAIN_ST | INV_EQ", "DDD | BUS | GAIN_ST | INV_EQ",
          "GS2033 | BUS | GSEC_GAIN_ST | INV_GSEC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trader ? "trader" : "investor");
        NoteBook book(c.trader);
        int n = 0;
        for (const Holding& h : holdings) {
            // Buying at 10000 and selling at 12000 without charges makes each gain exactly 2000.
            // The query below finds gain lines by the amount -2000, so changing either price means
            // changing the query as well.
            book.add_note(fmt::format("B{}", ++n), h.bought, {{h.symbol, h.isin, 'B', 1, 10000}});
            book.add_note(fmt::format("S{}", n), h.sold, {{h.symbol, h.isin, 'S', 1, 12000}});
        }
        book.rebuild();
        // Each account is looked up through the memo of its voucher line: the gain line starts
        // with the symbol and " x1 (", the inventory line is the symbol and " -1". Rewording those
        // memos would make the subqueries return null.
        EXPECT_EQ(test::query_rows(
                      book.book().db,
                      "SELECT l.symbol, s.term, "
                      "(SELECT a.code FROM voucher_lines vl JOIN accounts a ON a.id=vl.account_id "
                      "WHERE vl.amount=-2000 AND vl.memo LIKE l.symbol||' x1 (%'), "
                      "(SELECT a.code FROM voucher_lines vl JOIN accounts a ON a.id=vl.account_id "
                      "WHERE vl.memo=l.symbol||' -1') "
                      "FROM lot_sales s JOIN lots l ON l.id=s.lot_id ORDER BY l.symbol"),
                  c.terms);
    }
}

// A sale beyond the holdings waits in Suspense; a purchase within 7 days
// delivers it, a later one does not.
TEST(FifoLots, SaleBeyondTheHoldingsIsDeliveredByALaterBuyWithinAWeek) {
    struct Case {
        int days_later;
        bool delivered;
    };
    // Day 7 is the last that still delivers the sale of 3 June, so a buy on 10 June counts and one
    // on 11 June does not.
    for (const Case c : {Case{3, true}, Case{7, true}, Case{8, false}}) {
        SCOPED_TRACE(c.days_later);
        NoteBook book;
        book.add_note("1001", make_date(2024, 5, 2), {{"INFY", INFY, 'B', 15, 150000}});
        book.add_note("1002", make_date(2024, 6, 3), {{"INFY", INFY, 'S', 20, 240000}});
        const Date buy_date = add_days(make_date(2024, 6, 3), c.days_later);
        book.add_note("1003", buy_date, {{"INFY", INFY, 'B', 5, 55000}});
        const RebuildSummary summary = book.rebuild();

        // The sale's own voucher is the same in all three cases, as a later buy posts its effect
        // in its own voucher. The 15 held units give a gain of 180000 - 150000 = 30000, and the
        // other 5 leave their proceeds of 60000 in Suspense.
        EXPECT_EQ(book.voucher_lines("CN", "2"),
                  (Lines{
                      "LEDGER | 240000 | CASH | net as per contract note",
                      "GAIN_ST | -30000 | DELIVERY | INFY x15 (ST) · sale 1,800.00 − cost "
                      "1,500.00",
                      "SUSPENSE | -60000 | DELIVERY | INFY x5 sold without holdings",
                      "INV_EQ | -150000 | DELIVERY | INFY -20",
                  }));
        const std::string buy_day = format_date(buy_date, "%d-%m-%Y");
        if (c.delivered) {
            // The buy voucher reverses the 60000 in Suspense and books the gain against the cost:
            // 60000 - 55000 = 5000. It has no inventory line, because the units go straight to the
            // earlier sale.
            EXPECT_EQ(book.voucher_lines("CN", "3"),
                      (Lines{
                          "LEDGER | -55000 | CASH | net as per contract note",
                          "SUSPENSE | 60000 | DELIVERY | INFY x5 sold 03-06-2024 without "
                          "holdings, delivered by this buy",
                          "GAIN_ST | -5000 | DELIVERY | INFY x5 (ST) · sale 600.00 on 03-06-2024 "
                          "− cost 550.00",
                      }));
            EXPECT_EQ(book.lots().back(), fmt::format("{} | INFY | {} | 5 | 55000 | 0 | CN | "
                                                      "ZERODHA AB1234",
                                                      INFY, iso_date(buy_date)));
            // The lot sale keeps the date and rate of the original sale, 3 June at 120.00,
            // although its lot was bought later.
            EXPECT_EQ(book.lot_sales().back(),
                      "2 | 2024-06-03 | 5 | 60000 | 0 | 0 | 55000 | 0 | ST | 5000 | 120.00");
            EXPECT_EQ(book.issues(),
                      Lines{"2024-06-03 | INFO | 1002 sold 5 of INFY beyond the holdings; "
                            "delivered by the buy of " +
                            buy_day + " (auction or late delivery), gain 50.00."});
            EXPECT_EQ(book.balance_of("SUSPENSE"), 0);
            EXPECT_EQ(summary.warnings, 0u);
        } else {
            // Past the week the buy is an ordinary purchase that adds 5 units to inventory, while
            // the 60000 stays in Suspense and the warning stands.
            EXPECT_EQ(book.voucher_lines("CN", "3"),
                      (Lines{
                          "LEDGER | -55000 | CASH | net as per contract note",
                          "INV_EQ | 55000 | DELIVERY | INFY +5 · value 550.00",
                      }));
            EXPECT_EQ(book.issues(),
                      Lines{"2024-06-03 | WARN | 1002 sold 5 of INFY (INE009A01021) but no "
                            "holdings were on record. Proceeds 600.00 are in Suspense; import "
                            "opening holdings and rebuild."});
            EXPECT_EQ(book.balance_of("SUSPENSE"), -60000);
            EXPECT_EQ(summary.warnings, 1u);
        }
    }
}

// Too few units under the sale's ISIN: the queues of another ISIN of the
// same issue and symbol are sold from after the exact ones, with a warning
// that a corporate action may be missing.
TEST(FifoLots, SiblingIsinHoldingsMakeUpAShortfall) {
    // OTHERCO has an ISIN of the same issuer but another symbol, so its lot must stay untouched.
    // The 8 units come as 2 from the exact ISIN and 6 from the other XCO lot, at 100000 * 6 / 10 =
    // 60000, even though that lot is the older one.
    NoteBook book;
    book.add_opening_lot("INE000A01010", "XCO", 10, "2022-01-10", 100000);
    book.add_opening_lot("INE000A01036", "OTHERCO", 10, "2022-01-10", 100000);
    book.add_note("1", make_date(2024, 5, 2), {{"XCO", "INE000A01028", 'B', 2, 30000}});
    book.add_note("2", make_date(2024, 6, 3), {{"XCO", "INE000A01028", 'S', 8, 160000}});
    book.rebuild();

    EXPECT_EQ(test::query_rows(book.book().db,
                               "SELECT l.isin, s.qty, s.cost FROM lot_sales s JOIN lots l ON "
                               "l.id=s.lot_id ORDER BY s.id"),
              (Lines{"INE000A01028 | 2 | 30000", "INE000A01010 | 6 | 60000"}));
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-03 | WARN | 2 sold 8 of XCO under ISIN INE000A01028, which holds "
                    "too few; sold from the holdings under INE000A01010 (same issuer, the ISIN "
                    "the share had at another time). A split, bonus or ISIN change may be "
                    "missing (the shares were taken one for one): enter it on Corporate actions "
                    "and rebuild."});
    EXPECT_EQ(book.balance_of("SUSPENSE"), 0);
}

// Without a broker account the note's own queue is the "*" queue: it is
// counted once, so a shortfall still reaches the sibling ISIN.
TEST(FifoLots, ANoteWithoutBrokerAccountCountsItsQueueOnce) {
    NoteBook book;
    test::with_rebuild_context(book.book(), [&](RebuildContext& context) {
        // Each queue holds 10 units and the sale is for 15. Counting the first queue twice would
        // show 20 units available, enough to hide the shortfall. Counted once, it gives 10 and the
        // sibling gives 5, leaving 5 there.
        context.lot_queues["*|INE000A01010"].push_back(
            Lot{1, "XCO", make_date(2023, 5, 1), 10, 100000, 0});
        context.lot_queues["*|INE000A01028"].push_back(
            Lot{2, "XCO", make_date(2022, 5, 1), 10, 100000, 0});
        TradeNote note;
        note.note_number = "N1";
        note.trade_date = make_date(2024, 6, 3);
        const NoteLeg sale{"INE000A01010", "XCO",     15, 0,
                           300000,         Decimal(), 0,  LegKind::DeliverySell};
        std::vector<VoucherLineDraft> lines;
        ASSERT_TRUE(sell_from_lots(context, note, sale, 0, 0, lines));
        EXPECT_TRUE(context.unheld_sales.empty());
        EXPECT_EQ(context.lot_queues["*|INE000A01028"].front().qty, 5);
        EXPECT_EQ(test::query_rows(book.book().db, "SELECT lot_id, qty FROM lot_sales"),
                  (Lines{"1 | 10", "2 | 5"}));
    });
}

// Fund units: terms by 24 months in both treatments, inventory INV_MF, and
// a sale without holdings is a warning at once rather than an unheld sale.
TEST(FifoLots, MutualFundUnits) {
    for (bool trader : {false, true}) {
        SCOPED_TRACE(trader ? "trader" : "investor");
        NoteBook book(trader);
        test::with_rebuild_context(book.book(), [&](RebuildContext& context) {
            const std::string key = lot_queue_key(book.broker_account_id(), "INF179K01BB8");
            // Fund quantities are in thousandths here, so 1500 is 1.5 units. Bought on 1 June
            // 2022, the lot reaches its 24-month threshold on 1 June 2024, which makes the sale on
            // 2 June long term by a single day.
            context.lot_queues[key].push_back(
                Lot{7, "HDFCTOP100", make_date(2022, 6, 1), 1500, 300000, 0});
            TradeNote note;
            note.note_number = "MF1";
            note.broker_account_id = book.broker_account_id();
            note.trade_date = make_date(2024, 6, 2);
            const NoteLeg sale{"INF179K01BB8", "HDFCTOP100", 2000, 0,
                               500000,         Decimal(),    1,    LegKind::DeliverySell};
            std::vector<VoucherLineDraft> lines;
            ASSERT_TRUE(sell_from_lots(context, note, sale, 0, 0, lines));
            // Of the 2000 sold, 1500 are held, so their gross is 500000 * 1500 / 2000 = 375000 and
            // the gain is 75000. The rate is per whole unit: 3,750.00 / 1.5 = 2500.00.
            EXPECT_EQ(test::query_rows(book.book().db,
                                       "SELECT lot_id, qty, gross, cost, term, gain, sale_rate "
                                       "FROM lot_sales"),
                      Lines{"7 | 1500 | 375000 | 300000 | MF_LT | 75000 | 2500.00"});
            // The size is asserted fatally because the checks below index into the vector. No
            // ledger line is among the three: sell_from_lots adds just the delivery side, whose
            // credits of 75000, 125000 and 300000 equal the sale's 500000.
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0].account_id, mapped_account_id(context, "MF_GAIN_LT"));
            EXPECT_EQ(lines[1].account_id, mapped_account_id(context, "SUSPENSE"));
            EXPECT_EQ(lines[1].memo, "HDFCTOP100 x0.5 sold without holdings");
            EXPECT_EQ(lines[2].account_id, mapped_account_id(context, "INV_MF"));
            EXPECT_EQ(lines[2].segment, "MF");
            EXPECT_EQ(lines[2].memo, "HDFCTOP100 -2");
            EXPECT_TRUE(context.unheld_sales.empty());
            EXPECT_EQ(test::query_rows(book.book().db, "SELECT severity, message FROM issues"),
                      Lines{"WARN | MF1 sold 0.5 of HDFCTOP100 (INF179K01BB8) but no holdings "
                            "were on record. Proceeds 1,250.00 are in Suspense; import opening "
                            "holdings and rebuild."});
        });
    }
}

}  // namespace
}  // namespace qm
