/*
 * Follows T-bill money from broker ledger lines to vouchers, lot sales and issues. Ledger lines
 * are written first, a setup step may file lots of a bill in the context's queues, and then one
 * posting stage runs and its results are compared as text. Bids and refunds go through application
 * money; a redemption closes the lots held and books the difference from cost as discount, or goes
 * to Suspense when nothing is held. The last test runs a full rebuild, where the bids themselves
 * open the lots that are redeemed. Amounts are in paise, and the lines of a voucher add up to
 * zero.
 */
#include "engine/tbill_ledger_entries.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_postings.h"
#include "engine/ledger_voucher_fixture.h"
#include "engine/ledger_vouchers.h"
#include "engine/lots.h"
#include "engine/note_posting_fixture.h"
#include "support/must.h"

namespace qm {
namespace {

using test::LedgerStageBook;
using test::LedgerStageRun;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string BILL = "364D110925";  // matures 11 September 2025
const std::string BILL_ISIN = "IN002024Z123";

// Files a lots row of the bill under the queue key and returns its id.
int64_t hold_bill(RebuildContext& context, const std::string& key, int64_t qty, Paise cost,
                  const std::string& symbol = BILL) {
    const Date acquired = make_date(2024, 9, 12);
    // The lot is stored in the book and queued in the context under the same id, so a sale made
    // from the queue can be matched to the stored row. The broker label is the same for every
    // call; which account holds the lot is told by the queue key alone.
    const int64_t id = test::must(insert_lot(context.book, BILL_ISIN, symbol, acquired, qty, cost,
                                             0, "", "GSEC", "ZERODHA AB1234"),
                                  "lot");
    context.lot_queues[key].push_back(Lot{id, symbol, acquired, qty, cost, 0});
    return id;
}

// Runs the ledger voucher stage after the setup has filled the context. An empty setup is allowed,
// for tests that need only ledger lines.
LedgerStageRun post_all(LedgerStageBook& b, const std::function<void(RebuildContext&)>& setup) {
    return b.run([](RebuildContext& c) { return post_ledger_vouchers(c, {}); }, setup);
}

TEST(TbillLedgerEntries, BidMoneyGoesToApplicationMoneyOnceAndLeavesTheContext) {
    LedgerStageBook b;
    // The two amounts are debit, then credit. A debit in the broker's ledger lowers the LEDGER
    // account (-9800000), and a credit such as the refund raises it.
    const int64_t bid = b.ledger().line("2024-09-10", "T-Bill bid 364D110925", 9800000, 0, "");
    const int64_t refund =
        b.ledger().line("2024-09-12", "Refund of T-Bill bid 364D110925", 0, 150000, "NSE-EQ");
    const LedgerStageRun run = post_all(b, {});

    // Vouchers and their lines refer to the ledger row they came from, so the row ids are needed
    // to write the expected text.
    const std::string b_ref = std::to_string(bid);
    const std::string r_ref = std::to_string(refund);
    EXPECT_THAT(
        run.vouchers,
        ElementsAre("2024-09-10 | Journal | T-Bill bid 364D110925 | LEDGER | " + b_ref,
                    "2024-09-12 | Journal | Refund of T-Bill bid 364D110925 | LEDGER | " + r_ref));
    // The bid names no segment; the refund's cost centre does, on the
    // broker's line only.
    EXPECT_THAT(run.lines, ElementsAre(b_ref + " | LEDGER | -9800000 |  | ",
                                       b_ref + " | APP_MONEY | 9800000 |  | T-bill bid",
                                       r_ref + " | LEDGER | 150000 | CASH | ",
                                       r_ref + " | APP_MONEY | -150000 |  | T-bill bid"));
    // Posting must use up the context's T-bill lines, or a later stage could post the same money
    // again.
    EXPECT_EQ(run.tbill_lines_left, 0u);
    EXPECT_THAT(run.issues, IsEmpty());
}

TEST(TbillLedgerEntries, RedemptionClosesBothQueuesOfTheBillAtTermInt) {
    LedgerStageBook b;
    const int64_t line =
        b.ledger().line("2025-09-11", "Redemption of T-Bill 364D110925", 0, 10000000, "");
    int64_t own = 0;
    int64_t unknown = 0;
    // The ids are filled in while the stage runs, so they can be read only after post_all returns.
    // Because the bill's ISIN is known, its queues are keyed by ISIN and not by symbol.
    const LedgerStageRun run = post_all(b, [&](RebuildContext& c) {
        c.tbill_isins[BILL] = BILL_ISIN;
        own = hold_bill(c, lot_queue_key(b.account(), BILL_ISIN), 600, 5900000);
        // A queue whose key starts with "*" instead of an account is closed by the redemption as
        // well, along with the account's own queue.
        unknown = hold_bill(c, "*|" + BILL_ISIN, 400, 3940000);
        // Another bill in the same account, which the redemption must leave alone.
        hold_bill(c, lot_queue_key(b.account(), "IN002024Z999"), 7, 69000, "91D010825");
    });

    // The 10000000 received is shared by quantity over 1000 units: 600 get 6000000 and 400 get
    // 4000000. Less their costs, the gains are 100000 and 60000. The rate of 100 is rupees per
    // unit.
    EXPECT_THAT(
        run.lot_sales,
        ElementsAre(
            std::to_string(own) + " | 2025-09-11 | 600 | 6000000 | 0 | 0 | 5900000 | 0 | INT | "
                                  "100000 | 100",
            std::to_string(unknown) + " | 2025-09-11 | 400 | 4000000 | 0 | 0 | 3940000 | 0 | INT | "
                                      "60000 | 100"));
    const std::string ref = std::to_string(line);
    // Inventory is credited with the cost of both lots, 5900000 + 3940000 = 9840000, and the
    // remaining 160000 is income. One line covers both queues, with 1000 units in all.
    EXPECT_THAT(run.lines,
                ElementsAre(ref + " | LEDGER | 10000000 |  | ",
                            ref + " | INV_GSEC | -9840000 | DELIVERY | 364D110925 -1000 redeemed",
                            ref + " | INC_GSEC_DISCOUNT | -160000 |  | 364D110925: redemption "
                                  "1,00,000.00 \u2212 cost 98,400.00"));
    // Both queues of the bill are gone; the other bill is still held.
    EXPECT_THAT(run.queue_keys, ElementsAre(lot_queue_key(b.account(), "IN002024Z999")));
    EXPECT_THAT(run.issues, IsEmpty());
}

TEST(TbillLedgerEntries, RedemptionSharesAddUpAndABillBelowCostDebitsTheDiscount) {
    struct Case {
        const char* name;
        Paise received;
        Paise cost_each;
        std::vector<std::tuple<Paise, Paise, std::string>> per_lot;  // gross, gain, sale rate
        // Only the account and amount are matched. Income is a credit and so negative; a
        // redemption below cost gives a positive amount, a debit.
        std::string discount_line;
    };
    // 10001 over three equal lots leaves two spare paise, which go to the first two: 3334 + 3334 +
    // 3333 = 10001. The sale rate is that of the whole redemption, 100.01 / 3 = 33.3367 rupees,
    // and not each lot's rounded share. In the second case 8700 less the cost of 9000 is a loss of
    // 300.
    const Case cases[] = {
        {"uneven shares",
         10001,
         3000,
         {{3334, 334, "33.3367"}, {3334, 334, "33.3367"}, {3333, 333, "33.3367"}},
         "INC_GSEC_DISCOUNT | -1001"},
        {"below cost",
         8700,
         3000,
         {{2900, -100, "29"}, {2900, -100, "29"}, {2900, -100, "29"}},
         "INC_GSEC_DISCOUNT | 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerStageBook b;
        b.ledger().line("2025-09-11", "T-Bill 364D110925 maturity proceeds", 0, c.received, "");
        std::vector<int64_t> ids;
        const LedgerStageRun run = post_all(b, [&](RebuildContext& ctx) {
            for (int i = 0; i < 3; ++i) {
                // The context has no ISIN for the bill here, so the queue is keyed by its symbol.
                // All three lots go into one queue and are sold in the order filed.
                ids.push_back(hold_bill(ctx, lot_queue_key(b.account(), BILL), 1, c.cost_each));
            }
        });
        std::vector<std::string> expected;
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto& [gross, gain, rate] = c.per_lot[i];
            expected.push_back(
                fmt::format("{} | 2025-09-11 | 1 | {} | 0 | 0 | {} | 0 | INT | {} | {}", ids[i],
                            gross, c.cost_each, gain, rate));
        }
        EXPECT_EQ(run.lot_sales, expected);
        // The lines are ledger, inventory and discount, in that order; the count is asserted
        // before the third is read by index.
        ASSERT_EQ(run.lines.size(), 3u);
        EXPECT_NE(run.lines[2].find(c.discount_line), std::string::npos) << run.lines[2];
    }
}

TEST(TbillLedgerEntries, RedemptionWithoutHoldingGoesToSuspenseWithAWarning) {
    struct Case {
        const char* name;
        const char* particulars;
        bool hold_other_account;  // the bill is held, but by another broker account
    };
    // A redemption closes lots only when its text names a bill and that bill is in a queue it may
    // use. Another account's holding must stay untouched, however well the bill matches.
    const Case cases[] = {
        {"bill not held", "Redemption of T-Bill 364D110925", false},
        {"held by another broker account", "Redemption of T-Bill 364D110925", true},
        {"bill not named", "Treasury bill redemption", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerStageBook b;
        const int64_t line = b.ledger().line("2025-09-11", c.particulars, 0, 10000000, "NSE-EQ");
        const LedgerStageRun run = post_all(b, [&](RebuildContext& ctx) {
            if (c.hold_other_account) hold_bill(ctx, lot_queue_key(b.account() + 1, BILL), 5, 1);
        });
        const std::string ref = std::to_string(line);
        // The money received is still posted in full, so the broker's ledger stays right while
        // Suspense holds the other side. Unlike the application money line of a bid, the Suspense
        // line carries the segment too.
        EXPECT_THAT(run.lines, ElementsAre(ref + " | LEDGER | 10000000 | CASH | ",
                                           ref + " | SUSPENSE | -10000000 | CASH | no holding to "
                                                 "redeem"));
        EXPECT_THAT(run.lot_sales, IsEmpty());
        EXPECT_THAT(run.issues, ElementsAre(std::string("2025-09-11 | WARN | Ledger redemption '") +
                                            c.particulars +
                                            "' (1,00,000.00) has no T-bill holding to close; "
                                            "posted to Suspense."));
    }
}

TEST(TbillLedgerEntries, BillsHeldPastMaturityWarnOncePerLot) {
    LedgerStageBook b;  // today is 30 June 2025
    // Runs the warning stage by itself, with no ledger lines. A bill counts as matured only when
    // its date is before today, so the one maturing on 30 June gives no warning, and INFY is no
    // bill at all.
    const LedgerStageRun run = b.run(warn_matured_tbills, [&](RebuildContext& c) {
        hold_bill(c, "1|IN002024Z555", 5, 1, "182D150625");
        hold_bill(c, "*|IN002024Z555", 3, 1, "182D150625");
        hold_bill(c, "1|IN002024Z444", 2, 1, "91D010625");
        hold_bill(c, "1|IN002024Z666", 9, 1, "91D300625");  // matures today
        hold_bill(c, "1|IN002024Z777", 9, 1, "364D110925");
        hold_bill(c, "1|INE009A01021", 9, 1, "INFY");
    });
    // Warnings come in order of maturity, not of filing. The same bill in two queues gives two
    // warnings, and the lot of 3 under "*" comes before the account's 5, although it was filed
    // later.
    EXPECT_THAT(run.issues,
                ElementsAre("2025-06-01 | WARN | T-bill 91D010625 (2) matured on 01-06-2025 but "
                            "no redemption is in the broker ledger, so it is still held. Import "
                            "the ledger past its maturity and rebuild.",
                            "2025-06-15 | WARN | T-bill 182D150625 (3) matured on 15-06-2025 but "
                            "no redemption is in the broker ledger, so it is still held. Import "
                            "the ledger past its maturity and rebuild.",
                            "2025-06-15 | WARN | T-bill 182D150625 (5) matured on 15-06-2025 but "
                            "no redemption is in the broker ledger, so it is still held. Import "
                            "the ledger past its maturity and rebuild."));
}

// The whole road of two bills in a rebuild: the ledger's bids become bid
// notes that open the lots; one bill is redeemed, the other is held past
// its maturity.
TEST(TbillLedgerEntries, BidAllotmentAndRedemptionInARebuild) {
    test::NoteBook nb;  // today is 30 June 2025
    test::LedgerWriter ledger(nb.book(), nb.broker_account_id());
    ledger.line("2025-04-02", "T-Bill bid 91D150625", 9850000, 0, "");
    ledger.line("2025-06-15", "Redemption of T-Bill 91D150625", 0, 10000000, "");
    // Entered after the June redemption though dated in April, so the rebuild cannot rely on the
    // order of entry. The bid of 4,900.00 buys 49 units.
    ledger.line("2025-04-10", "T-Bill bid 91D190625", 490000, 0, "");
    const RebuildSummary summary = nb.rebuild();

    // The bid money and the allotment cancel out on application money; the
    // redeemed bill leaves inventory and its discount is income.
    EXPECT_EQ(nb.balance_of("APP_MONEY"), 0);
    // Only the second bill's cost remains: 9850000 + 490000 came in with the two bids and 9850000
    // left with the redemption.
    EXPECT_EQ(nb.balance_of("INV_GSEC"), 490000);
    EXPECT_EQ(nb.balance_of("INC_GSEC_DISCOUNT"), -150000);
    const int64_t ledger_account =
        test::must(ledger_account_of_broker_account(nb.book(), nb.broker_account_id()), "account");
    // Sums every line of the broker's ledger account. It must equal credits less debits of the
    // three ledger lines, -340000, which shows that the bid notes did not charge the account a
    // second time.
    EXPECT_EQ(
        test::must(nb.book().db.query_one<int64_t>(
                       "SELECT SUM(amount) FROM voucher_lines WHERE account_id=?1", ledger_account),
                   "ledger balance"),
        10000000 - 9850000 - 490000);

    const std::vector<std::string> sales = nb.lot_sales();
    ASSERT_EQ(sales.size(), 1u);
    // The lot's id is not known here, so the text after it is searched for. The bid of 98,500.00
    // bought 985 units, and 1,00,000.00 / 985 gives the rate of 101.5228.
    EXPECT_NE(sales[0].find(" | 2025-06-15 | 985 | 10000000 | 0 | 0 | 9850000 | 0 | INT | 150000 | "
                            "101.5228"),
              std::string::npos)
        << sales[0];
    EXPECT_EQ(summary.warnings, 1u);
    EXPECT_EQ(nb.issues(),
              std::vector<std::string>{
                  "2025-06-19 | WARN | T-bill 91D190625 (49) matured on 19-06-2025 but no "
                  "redemption is in the broker ledger, so it is still held. Import the ledger "
                  "past its maturity and rebuild."});
}

}  // namespace
}  // namespace qm
