/*
 * Writes broker ledger lines by hand, runs post_ledger_vouchers over them and compares what it
 * leaves with exact text rows. A test fills a LedgerStageBook first, because the run loads the
 * ledger lines; post_all then passes the notes in and returns the LedgerStageRun to check. Amounts
 * are in paise and signed as credit minus debit, and the LEDGER line of an expected voucher has
 * the opposite amount of its counter line. The id of a ledger line, kept when it is written, ties
 * a voucher to it as source_ref. The last test instead rebuilds a whole NoteBook and compares
 * balances read from the database.
 */
#include "engine/ledger_vouchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_postings.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_voucher_fixture.h"
#include "engine/note_posting_fixture.h"
#include "support/must.h"

namespace qm {
namespace {

using test::LedgerStageBook;
using test::LedgerStageRun;
using test::note_trade;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The dates of the tests are offsets from this day. The furthest, 101 days on, is 21 March 2025,
// still before the fixture's fixed today.
const Date DAY = make_date(2024, 12, 10);
std::string day_plus(int days) { return iso_date(add_days(DAY, days)); }

// The lambda holds notes by reference, which works because run calls the stage before it returns.
// setup acts on the context before the stage sees it, so a test can plant state there.
LedgerStageRun post_all(LedgerStageBook& b, const std::vector<TradeNote>& notes = {},
                        const std::function<void(RebuildContext&)>& setup = {}) {
    return b.run([&](RebuildContext& c) { return post_ledger_vouchers(c, notes); }, setup);
}

// amount is text in rupees with its sign, such as "-123.45" for a debit of 12345 paise, because
// the tests compare the message whole.
std::string suspense_warning(const std::string& particulars, const std::string& centre,
                             const std::string& amount) {
    return fmt::format(
        "WARN | Ledger settlement '{}' ({}, {}) has no matching trade on this broker account (no "
        "contract note or trade-book day for that segment within 4 days); posted to Suspense. "
        "Import the missing trade book or contract note and rebuild.",
        particulars, centre, amount);
}

// Each case gets a book of its own, so no line can pair with or cancel one of another case. The
// cost centre decides the segment: NSE-EQ gives CASH, NSE-F&O gives FNO and an empty one gives a
// blank segment.
TEST(LedgerVouchers, SingleLinesPostByTheirTexts) {
    struct Case {
        const char* particulars;
        Paise amount;  // credit - debit
        const char* cost_center;
        const char* vtype;
        // What is posted against the broker's ledger account; an empty
        // vtype: nothing.
        const char* voucher_type;
        const char* account;
        const char* segment;  // of both lines
    };
    // Three cases expect no voucher: a line of amount 0, a Delivery Voucher with a credit of
    // 100000 and a margin block of 500000. Among the cases without an account of their own, a
    // debit ends in EXP_OTHER and a credit in INC_OTHER; a fund transfer that stands alone is such
    // a credit.
    const Case cases[] = {
        {"Funds added", 0, "NSE-EQ", "Journal Entry", "", "", ""},
        {"Payout of funds", -200000, "", "Bank Payment", "Payment", "DRAWINGS", ""},
        {"DP Charges for INE009A01021", -1534, "NSE-EQ", "Journal Entry", "Journal", "EXP_DP",
         "CASH"},
        {"AMC for the year 2024-25", -35400, "", "Journal Entry", "Journal", "EXP_AMC", ""},
        {"Payment gateway fee", -1180, "", "Journal Entry", "Journal", "EXP_PG", ""},
        {"Call & Trade charges", -5900, "NSE-F&O", "Journal Entry", "Journal", "EXP_CALLTRADE",
         "FNO"},
        {"Interest on delayed payment", -1200, "", "Journal Entry", "Journal", "EXP_INTEREST", ""},
        {"Dividend received INFY", 180000, "", "Journal Entry", "Journal", "INC_DIVIDEND", ""},
        {"Kite Connect subscription", -200000, "", "Journal Entry", "Journal", "EXP_OTHER", ""},
        {"Reversal of excess charge", 5000, "", "Journal Entry", "Journal", "INC_OTHER", ""},
        {"Inter exchange fund transfer to MCX", 500000, "", "Journal Entry", "Journal", "INC_OTHER",
         ""},
        {"Shares delivered INFY", 100000, "NSE-EQ", "Delivery Voucher", "", "", ""},
        {"Margin blocked for F&O", -500000, "NSE-F&O", "Journal Entry", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.particulars);
        LedgerStageBook b;
        // The signed amount is split into the debit and credit columns: -1534 becomes debit 1534
        // and credit 0, 180000 becomes debit 0 and credit 180000, and 0 leaves both at 0.
        const int64_t id = b.ledger().line(day_plus(0), c.particulars, c.amount < 0 ? -c.amount : 0,
                                           c.amount > 0 ? c.amount : 0, c.cost_center, c.vtype);
        const LedgerStageRun run = post_all(b);
        if (std::string(c.voucher_type).empty()) {
            EXPECT_THAT(run.vouchers, IsEmpty());
            continue;
        }
        const std::string ref = std::to_string(id);
        EXPECT_THAT(run.vouchers, ElementsAre(fmt::format("{} | {} | {} | LEDGER | {}", day_plus(0),
                                                          c.voucher_type, c.particulars, ref)));
        // The ledger account line comes first and the two add up to zero. For the DP charge of
        // -1534 they are LEDGER -1534 and EXP_DP 1534, both CASH; the row ends in a separator
        // because the memo is empty.
        EXPECT_THAT(
            run.lines,
            ElementsAre(fmt::format("{} | LEDGER | {} | {} | ", ref, c.amount, c.segment),
                        fmt::format("{} | {} | {} | {} | ", ref, c.account, -c.amount, c.segment)));
    }
}

// The debit and the credit cancel although their cost centres differ, so the check has to look
// across the cost centres of one broker account and day.
TEST(LedgerVouchers, FundTransfersThatCancelWithinTheDayPostNothing) {
    LedgerStageBook b;
    b.ledger().line(day_plus(0), "Inter exchange fund transfer to MCX", 500000, 0, "NSE-EQ");
    b.ledger().line(day_plus(0), "Inter exchange fund transfer from NSE", 0, 500000, "MCX");
    // The same day of another broker account does not cancel them out.
    test::LedgerWriter other(b.book(), b.other_account("CD5678").broker_account_id);
    // The same credit of 500000 as the MCX line above; if the accounts were mixed, the day would
    // no longer come to zero.
    const int64_t lone = other.line(day_plus(0), "Fund transfer from NSE to MCX", 0, 500000, "");
    const LedgerStageRun run = post_all(b);
    EXPECT_THAT(run.vouchers,
                ElementsAre(day_plus(0) + " | Journal | Fund transfer from NSE to MCX | LEDGER | " +
                            std::to_string(lone)));
    // The size is asserted first because the next check indexes the second line, the one against
    // the ledger account. The credit of 500000 makes it -500000.
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_NE(run.lines[1].find("| INC_OTHER | -500000 |"), std::string::npos);
}

// Unlike in the single-line cases, the two lines differ in segment: the ledger line has CASH from
// NSE-EQ and the CAPITAL line has none.
TEST(LedgerVouchers, BankReceiptPostsAReceiptAgainstCapital) {
    LedgerStageBook b;
    const int64_t id =
        b.ledger().line(day_plus(0), "Funds added using UPI", 0, 1000000, "NSE-EQ", "Bank Receipt");
    const LedgerStageRun run = post_all(b);
    const std::string ref = std::to_string(id);
    EXPECT_THAT(run.vouchers, ElementsAre(day_plus(0) +
                                          " | Receipt | Funds added using UPI | "
                                          "LEDGER | " +
                                          ref));
    EXPECT_THAT(run.lines, ElementsAre(ref + " | LEDGER | 1000000 | CASH | ",
                                       ref + " | CAPITAL | -1000000 |  | "));
}

// A trade-book day of net -50,000.00 in the cash segment with 120.00 of
// estimated charges, settled by one ledger line of net + delta.
TEST(LedgerVouchers, ClaimedSettlementRecordsTheLedgerAndBooksTheDifference) {
    struct Case {
        // In paise, ledger net minus estimated net. Above 0 the broker debited less than the
        // estimate.
        Paise delta;
        const char* account;  // of the difference; empty: none posted
        const char* memo;
        bool info;
    };
    // The deltas bracket the points where the treatment changes: 7 and -10 are ROUND, 50 and 100
    // are CHG_DIFF, and 250 is CHG_DIFF with an INFO issue on top. A delta of 0 still fills the
    // tb_notes row but posts no voucher.
    const Case cases[] = {
        {0, "", "", false},
        {7, "ROUND", "round-off vs estimated charges", false},
        {-10, "ROUND", "round-off vs estimated charges", false},
        {50, "CHG_DIFF", "ledger vs trade-book estimate", false},
        {100, "CHG_DIFF", "ledger vs trade-book estimate", false},
        {250, "CHG_DIFF", "ledger vs trade-book estimate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        LedgerStageBook b;
        const Paise net = -5000000;
        b.add_tb_note(DAY, Segment::Cash, net);
        b.add_tb_note(add_days(DAY, 1), Segment::Cash, -100);  // another day, untouched
        // The line is dated a day after the trades, the same date as the row that must stay
        // untouched, so a match cannot rest on equal dates alone. For delta 250 the debit is
        // -(-5000000 + 250) = 4999750.
        const int64_t id = b.ledger().line(
            day_plus(1), "Net settlement for Equity with settlement number: 2024240",
            -(net + c.delta), 0, "NSE-EQ", "Book Voucher");
        // The purchase of -4988000 and the brokerage of -12000 add up to the net of -5000000, the
        // figure the ledger line is measured against.
        const TradeNote note = b.note(
            NoteKind::TradeBook, DAY, "TB-1",
            {{Segment::Cash, ChargeHead::Brokerage, -12000}, {Segment::Cash, ChargeHead::Net, net}},
            {note_trade("INFY", 'B', 10, -4988000, Segment::Cash)});
        const LedgerStageRun run = post_all(b, {note});

        const Paise ledger_net = net + c.delta;
        // The ledger date and net go on the row of the trade date in every case, also when nothing
        // is posted.
        EXPECT_THAT(run.tb_notes, ElementsAre(fmt::format("{} | CASH | {} | {}", day_plus(0),
                                                          day_plus(1), ledger_net),
                                              day_plus(1) + " | CASH | NULL | NULL"));
        if (std::string(c.account).empty()) {
            EXPECT_THAT(run.vouchers, IsEmpty());
            continue;
        }
        const std::string ref = std::to_string(id);
        // The voucher takes the date of the ledger line, DAY + 1, while the issue further down is
        // dated on the trade day.
        EXPECT_THAT(run.vouchers,
                    ElementsAre(fmt::format("{} | Journal | TB-1: settled {} per ledger | LEDGER | "
                                            "{}",
                                            day_plus(1), format_inr(ledger_net), ref)));
        // Only the difference is posted, not the whole settlement: delta 250 gives LEDGER 250 and
        // CHG_DIFF -250.
        EXPECT_THAT(
            run.lines,
            ElementsAre(fmt::format("{} | LEDGER | {} | CASH | {}", ref, c.delta, c.memo),
                        fmt::format("{} | {} | {} | CASH | {}", ref, c.account, -c.delta, c.memo)));
        if (c.info) {
            // The figures are written out because a single case gets here: -5000000 + 250 is
            // -4999750, shown as -49,997.50.
            EXPECT_THAT(run.issues,
                        ElementsAre(day_plus(0) +
                                    " | INFO | TB-1: ledger settled -49,997.50 but estimated net "
                                    "is -50,000.00 (difference 2.50, too large to be charges, so "
                                    "posted to Ledger - Trade Book Difference). Check for a "
                                    "missing trade, or enter the actual charges on the Charge "
                                    "check screen."));
        } else {
            EXPECT_THAT(run.issues, IsEmpty());
        }
        // A difference in the cash segment must not reach the futures MTM entries, whichever
        // account it is booked to.
        EXPECT_THAT(run.futures_mtm, IsEmpty());
    }
}

// A trade-book F&O day whose one settlement line is far from the estimate,
// claimed by the futures pass because a note 20 days earlier left futures
// open: the difference is futures MTM, whatever its size.
TEST(LedgerVouchers, FuturesSettlementDifferenceGoesToFuturesMtm) {
    LedgerStageBook b;
    // The estimate is -300000 and the ledger line a debit of 100000, so the difference is -100000
    // - (-300000) = 200000. In the test above a gap of 2.50 already raised an issue; this one of
    // 2,000.00 must not.
    b.add_tb_note(DAY, Segment::Fno, -300000);
    const int64_t id = b.ledger().line(day_plus(0), "Net obligation for F&O", 100000, 0, "NSE-F&O",
                                       "Book Voucher");
    // TB-F trades an option only, so nothing in that day's note points to futures; the purchase in
    // CN-F is what makes MTM possible. CN-F has no charges and is dated before the only ledger
    // line.
    const std::vector<TradeNote> notes = {
        b.note(NoteKind::ContractNote, add_days(DAY, -20), "CN-F", {},
               {note_trade("NIFTY24DECFUT", 'B', 75, -1800000000, Segment::Fno)}),
        b.note(NoteKind::TradeBook, DAY, "TB-F",
               {{Segment::Fno, ChargeHead::Brokerage, -2000},
                {Segment::Fno, ChargeHead::Net, -300000}},
               {note_trade("NIFTY24DEC24000CE", 'B', 75, -298000, Segment::Fno)}),
    };
    const LedgerStageRun run = post_all(b, notes);

    const std::string ref = std::to_string(id);
    EXPECT_THAT(run.tb_notes, ElementsAre(day_plus(0) + " | FNO | " + day_plus(0) + " | -100000"));
    EXPECT_THAT(run.vouchers, ElementsAre(day_plus(0) +
                                          " | Journal | TB-F: settled -1,000.00 per ledger | "
                                          "LEDGER | " +
                                          ref));
    EXPECT_THAT(run.lines,
                ElementsAre(ref + " | LEDGER | 200000 | FNO | futures MTM netted in the obligation",
                            ref + " | FNO_MTM | -200000 | FNO | futures MTM netted in the "
                                  "obligation"));
    // The entry has the sign of the FNO_MTM line, not of the ledger line: 200000 more than
    // estimated is stored as -200000.
    ASSERT_EQ(run.futures_mtm.size(), 1u);
    EXPECT_EQ(run.futures_mtm[0].broker_account_id, b.account());
    EXPECT_EQ(run.futures_mtm[0].date, DAY);
    EXPECT_EQ(run.futures_mtm[0].amount, -200000);
    EXPECT_THAT(run.issues, IsEmpty());
}

// An unclaimed settlement line some days after a contract note of futures
// (or of options only): futures MTM on a futures day of a broker account
// with futures, Suspense with a warning otherwise.
TEST(LedgerVouchers, UnclaimedSettlementIsFuturesMtmOnAFuturesDayElseSuspense) {
    struct Case {
        const char* name;
        int days;
        const char* cost_center;
        const char* symbol;
        bool mtm;
    };
    // The cases pin the limit of the look-back: a futures trade 100 days before the line still
    // counts (tried on MCX), one 101 days before does not (tried on NSE-F&O). The last two end in
    // Suspense for other reasons, a cash cost centre and a note without futures.
    const Case cases[] = {
        {"note day", 0, "NSE-F&O", "NIFTY24DECFUT", true},
        {"20 days after an open day", 20, "NSE-F&O", "NIFTY24DECFUT", true},
        {"commodity, 100 days after", 100, "MCX", "GOLDM25JANFUT", true},
        {"101 days after", 101, "NSE-F&O", "NIFTY24DECFUT", false},
        {"cash segment on the note day", 0, "NSE-EQ", "NIFTY24DECFUT", false},
        {"options only", 0, "NSE-F&O", "NIFTY24DEC24000CE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LedgerStageBook b;
        const std::string particulars = "Net settlement for F&O with settlement number: 77";
        // The line is a Journal Entry, not a Book Voucher as in the claimed cases, and still
        // counts as a settlement.
        const int64_t id = b.ledger().line(day_plus(c.days), particulars, 12345, 0, c.cost_center,
                                           "Journal Entry");
        // The note has no Net charge for the line to settle. Its trade is filed as Fno in every
        // case, also for MCX, so the segment expected below comes from the cost centre of the line
        // and not from the note.
        const LedgerStageRun run =
            post_all(b, {b.note(NoteKind::ContractNote, DAY, "CN-F", {},
                                {note_trade(c.symbol, 'B', 75, -100000, Segment::Fno)})});
        const std::string ref = std::to_string(id);
        // A new case needs a cost centre that maps to a segment, because the result is
        // dereferenced.
        const std::string segment = segment_code(*segment_of_cost_center(c.cost_center)).data();
        if (c.mtm) {
            // The debit of 12345 gives LEDGER -12345 and FNO_MTM 12345. The memo stands on the
            // counter line only, while the voucher of a claimed difference has it on both lines.
            EXPECT_THAT(run.lines,
                        ElementsAre(fmt::format("{} | LEDGER | -12345 | {} | ", ref, segment),
                                    fmt::format("{} | FNO_MTM | 12345 | {} | futures MTM per "
                                                "broker ledger",
                                                ref, segment)));
            ASSERT_EQ(run.futures_mtm.size(), 1u);
            EXPECT_EQ(run.futures_mtm[0].date, add_days(DAY, c.days));
            EXPECT_EQ(run.futures_mtm[0].amount, 12345);
            EXPECT_THAT(run.issues, IsEmpty());
        } else {
            EXPECT_THAT(run.lines,
                        ElementsAre(fmt::format("{} | LEDGER | -12345 | {} | ", ref, segment),
                                    fmt::format("{} | SUSPENSE | 12345 | {} | no contract note",
                                                ref, segment)));
            EXPECT_THAT(run.futures_mtm, IsEmpty());
            // The warning is dated by the ledger line, not by the note.
            EXPECT_THAT(run.issues,
                        ElementsAre(day_plus(c.days) + " | " +
                                    suspense_warning(particulars, c.cost_center, "-123.45")));
        }
    }
}

// The two ledger lines span DAY to DAY + 10, and a note has to be dated inside that span to be
// reported. The DP charge settles nothing here; it only moves the end of the span.
TEST(LedgerVouchers, NotesWithoutSettlementWarnInsideTheLedgerDatesOnly) {
    LedgerStageBook b;
    const BrokerAccountIds other = b.other_account("CD5678");
    b.ledger().line(day_plus(0), "Net settlement for Equity", 100002, 0, "NSE-EQ", "Book Voucher");
    const int64_t dp = b.ledger().line(day_plus(10), "DP charges", 1534, 0, "NSE-EQ");
    const auto cn = [&](const char* number, int days, Paise net) {
        return b.note(NoteKind::ContractNote, add_days(DAY, days), number,
                      {{Segment::Cash, ChargeHead::Net, net}});
    };
    // note() fills in the ids of the fixture's own account, so both are replaced to move the note.
    // Its date lies inside the span above, which leaves the account as the reason that it is not
    // reported.
    TradeNote elsewhere = cn("CN-X", 1, -55500);
    elsewhere.broker_account_id = other.broker_account_id;
    elsewhere.ledger_account_id = other.account_id;
    const std::vector<TradeNote> notes = {
        cn("CN-A", -1, -111100),  // before the first ledger line
        cn("CN-S", 0, -100000),   // settled, 2 paise off
        cn("CN-C", 3, -333300),
        cn("CN-B", 3, -222200),
        cn("CN-D", 1, -444400),
        b.note(NoteKind::TradeBook, add_days(DAY, 2), "TB-T",
               {{Segment::Fno, ChargeHead::Net, -66600}}),
        cn("CN-E", 11, -555500),  // after the last ledger line
        elsewhere,                // its broker account has no ledger
    };
    const LedgerStageRun run = post_all(b, notes);

    // The settled line posts nothing: the note's voucher holds it.
    EXPECT_THAT(run.vouchers, ElementsAre(day_plus(10) + " | Journal | DP charges | LEDGER | " +
                                          std::to_string(dp)));
    const auto warning = [](int days, const char* text) {
        return day_plus(days) + " | WARN | Contract note " + text +
               " has no matching settlement in the broker ledger";
    };
    // The issues are ordered by date, not as the notes were passed in: CN-D of day 1 leads, and on
    // day 3 CN-B comes before CN-C although CN-C was given first.
    EXPECT_THAT(run.issues, ElementsAre(warning(1, "CN-D (CASH, net -4,444.00)"),
                                        warning(2, "TB-T (FNO, net -666.00)"),
                                        warning(3, "CN-B (CASH, net -2,222.00)"),
                                        warning(3, "CN-C (CASH, net -3,333.00)")));
}

// The two lines differ in date and id only. mf_ledger_lines_used holds ids, so just the line named
// there is skipped and its twin is posted.
TEST(LedgerVouchers, LineThatSettledAMutualFundNoteIsNotBookedAgain) {
    LedgerStageBook b;
    const int64_t used =
        b.ledger().line(day_plus(0), "Purchase of mutual fund units", 500000, 0, "STARMF");
    const int64_t free =
        b.ledger().line(day_plus(1), "Purchase of mutual fund units", 500000, 0, "STARMF");
    const LedgerStageRun run =
        post_all(b, {}, [&](RebuildContext& c) { c.mf_ledger_lines_used.insert(used); });
    const std::string ref = std::to_string(free);
    EXPECT_THAT(run.lines, ElementsAre(ref + " | LEDGER | -500000 | MF | ",
                                       ref + " | EXP_OTHER | 500000 | MF | "));
}

// After a rebuild the broker's ledger account in the books has, at the end
// of every ledger date, the balance of the broker's ledger.
TEST(LedgerVouchers, LedgerAccountFollowsTheBrokerLedgerAfterARebuild) {
    // The purchase of 1500000 with charges of 2000 and 1500 makes 1503500, exactly the first
    // settlement line below.
    test::NoteBook nb;
    nb.add_note("CN-1", DAY, {{"INFY", "INE009A01021", 'B', 10, 1500000}},
                {{ChargeHead::Brokerage, -2000}, {ChargeHead::Stt, -1500}});
    test::LedgerWriter ledger(nb.book(), nb.broker_account_id());
    ledger.line(day_plus(-2), "Funds added", 0, 2000000, "NSE-EQ", "Bank Receipt");
    // A margin block posts nothing, so the release of the same amount on the same date is needed
    // to keep the broker's balance equal to the books.
    ledger.line(day_plus(-2), "Margin blocked for equity", 300000, 0, "NSE-EQ");
    ledger.line(day_plus(-2), "Margin released for equity", 0, 300000, "NSE-EQ");
    ledger.line(day_plus(1), "Net settlement for Equity with settlement number: 2024240", 1503500,
                0, "NSE-EQ", "Book Voucher");
    ledger.line(day_plus(1), "Inter exchange fund transfer to MCX", 100000, 0, "NSE-EQ");
    ledger.line(day_plus(1), "Inter exchange fund transfer from NSE", 0, 100000, "MCX");
    ledger.line(day_plus(5), "DP charges for INE009A01021", 1534, 0, "NSE-EQ");
    // No note accounts for this settlement. Whatever it is posted against, its 77700 must reach
    // the ledger account, or the books would stay above the broker from this date on.
    ledger.line(day_plus(5), "Net settlement for Equity with settlement number: 2024245", 77700, 0,
                "NSE-EQ", "Book Voucher");
    ledger.line(day_plus(9), "Withdrawal", 400000, 0, "", "Bank Payment");
    nb.rebuild();

    const int64_t account =
        test::must(ledger_account_of_broker_account(nb.book(), nb.broker_account_id()), "account");
    // The balances to reach are 2000000, 496500, 417266 and 17266. DAY itself is not compared:
    // CN-1 is dated then, but the broker debits it on DAY + 1.
    for (int days : {-2, 1, 5, 9}) {
        SCOPED_TRACE(days);
        // This sum is not limited to a broker account, which holds as long as the book has ledger
        // lines of one only. The dates are ISO text, so <= compares them in calendar order.
        const Paise broker = test::must(nb.book().db.query_one<int64_t>(
                                            "SELECT SUM(credit - debit) FROM broker_ledger WHERE "
                                            "date<=?1",
                                            day_plus(days)),
                                        "ledger")
                                 .value_or(0);
        // Here the account id has to limit the sum, because the counter lines of the same vouchers
        // would otherwise cancel it.
        const Paise books =
            test::must(nb.book().db.query_one<int64_t>(
                           "SELECT IFNULL(SUM(l.amount), 0) FROM voucher_lines l JOIN vouchers v "
                           "ON v.id=l.voucher_id WHERE l.account_id=?1 AND v.date<=?2",
                           account, day_plus(days)),
                       "books")
                .value_or(0);
        EXPECT_EQ(books, broker);
    }
}

}  // namespace
}  // namespace qm
