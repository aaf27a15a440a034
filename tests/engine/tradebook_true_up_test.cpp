/*
 * Runs flag_taken_tradebook_notes on small books and checks the three places where its outcome
 * shows: the notes' charge lines, the taken column of tb_notes and context.derivative_day_charges.
 * BookWithAccount writes the ledger lines and tb_notes rows, tradebook_note makes notes with a
 * fixed estimated cost of 12000 paise, and charge_texts turns the result into comparable text. A
 * note whose settlement line differs within the limits moves to the ledger's amount. An unsettled
 * derivative day inside the ledger's dates gives up its estimated charges to the context instead.
 * Tests that depend on those dates call load_ledger_date_ranges before the stage.
 */
#include "engine/tradebook_true_up.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::LedgerWriter;

// The other dates are counted from this one, but several expected rows and the note number spell
// it out as text, so changing it means changing those too.
const Date DAY = make_date(2024, 5, 15);

std::string day_plus(int days) { return iso_date(add_days(DAY, days)); }

NoteTrade trade(std::string symbol, char side, Paise value, Segment segment = Segment::Fno) {
    NoteTrade t;
    t.symbol = std::move(symbol);
    t.side = side;
    t.qty = 75;
    // Signed from the client's side: a purchase of 1000000 is stored as -1000000, and any side
    // other than 'B' counts as money received.
    t.net_total = side == 'B' ? -value : value;
    t.segment = segment;
    return t;
}

// A trade-book note of one segment whose estimated cost is 120.00 (STT of
// 50.00 besides), bought for the turnover; its NET line is net, or the
// turnover's flow less the charges when none is given.
TradeNote tradebook_note(int64_t account, Segment segment, Paise turnover,
                         std::optional<Paise> net = std::nullopt) {
    TradeNote note;
    note.broker_label = "ZERODHA AB1234";
    note.note_number = fmt::format("Trade book 15-05-2024 {}", segment_code(segment));
    // For a turnover of 1000000 the cost is 4000 + 6000 + 2000 = 12000, and with STT of 5000 the
    // NET line becomes -1017000. NET has to stay last, because tests reach it through back().
    note.charges = {{segment, ChargeHead::Brokerage, -4000},
                    {segment, ChargeHead::Exch, -6000},
                    {segment, ChargeHead::Stt, -5000},
                    {segment, ChargeHead::Igst, -2000},
                    {segment, ChargeHead::Payin, -turnover},
                    {segment, ChargeHead::Net, net.value_or(-turnover - 17000)}};
    // Commodity and currency notes carry the option symbol as well; the one future in these tests
    // is bought by a separate, earlier note.
    note.trades = {
        trade(segment == Segment::Cash ? "INFY" : "NIFTY24MAY22000CE", 'B', turnover, segment)};
    note.broker_account_id = account;
    note.trade_date = DAY;
    note.kind = NoteKind::TradeBook;
    return note;
}

// "SEGMENT HEAD amount" for each charge line of the note, in order.
std::vector<std::string> charge_texts(const TradeNote& note) {
    std::vector<std::string> out;
    for (const NoteCharge& c : note.charges) {
        out.push_back(
            fmt::format("{} {} {}", segment_code(c.segment), charge_head_name(c.head), c.amount));
    }
    return out;
}

// What charge_texts gives for a tradebook_note the stage left alone. The amounts and their order
// repeat those of tradebook_note, so the two must change together. The net is passed in because a
// taken note has a different one.
std::vector<std::string> estimate_texts(const char* segment, Paise turnover, Paise net) {
    return {fmt::format("{} BROKERAGE -4000", segment),     fmt::format("{} EXCH -6000", segment),
            fmt::format("{} STT -5000", segment),           fmt::format("{} IGST -2000", segment),
            fmt::format("{} PAYIN {}", segment, -turnover), fmt::format("{} NET {}", segment, net)};
}

// Members are initialised in the order they are declared: account is added to book, and ledger
// needs both, so they can't be reordered.
struct BookWithAccount {
    test::TempDataFolder data;
    Book book = test::make_book();
    BrokerAccountIds account = test::add_broker_account(book, "ZERODHA", "AB1234");
    LedgerWriter ledger{book, account.broker_account_id};
    int64_t id() const { return account.broker_account_id; }

    // One row stands for one segment of one day. The insert leaves out taken, so a row the stage
    // doesn't touch reads back as 0.
    void add_tb_note_row(Date date, Segment segment) {
        test::must(book.db.execute("INSERT INTO tb_notes(broker_account_id,trade_date,segment,"
                                   "trades,net,charges,corrected) VALUES(?1,?2,?3,1,0,'',0)",
                                   id(), iso_date(date), segment_code(segment)),
                   "tb_notes row");
    }
    // Rows come back in the order they were added, which the expected lists rely on.
    std::vector<std::string> taken() {
        return test::query_rows(book.db,
                                "SELECT trade_date, segment, taken FROM tb_notes ORDER BY rowid");
    }
    // A debit or credit line of the amount in the client's favour.
    int64_t settlement(std::string date, std::string particulars, Paise amount,
                       std::string_view cost_center) {
        // The sign picks the column: -20013450 is written as a debit of 20013450, a positive
        // amount as a credit.
        return ledger.line(std::move(date), particulars, amount < 0 ? -amount : 0,
                           amount > 0 ? amount : 0, cost_center, "Book Voucher");
    }
};

TEST(TradeBookTrueUp, SettlementDifferencesWithinTheLimitsAreTaken) {
    // Cost 120.00; the limit is the largest of 100.00, turnover / 100 and
    // twice the cost. The note's net is that of a turnover of 2,00,000.00
    // in every case, so that the ledger line is found alike.
    const Paise net = -20000000 - 17000;
    // d is the ledger line's amount less the note's net, so a positive d means the client paid
    // less than estimated. It is taken when it isn't zero and cost - d lies from 0 up to the
    // limit, both ends included.
    struct Case {
        Paise d;
        Paise turnover;
        bool taken;
    };
    // With a turnover of 1000000 the limit is the largest of 10000, 10000 and 24000, so twice the
    // cost decides; with 20000000 it is turnover / 100 = 200000.
    const Case cases[] = {
        {3550, 20000000, true},    // limit 200000
        {15000, 20000000, false},  // more than the cost
        {12000, 20000000, true},   // all of the cost
        {-30000, 20000000, true},  // cost - d = 42000
        {-30000, 1000000, false},  // limit 24000
        {-12000, 1000000, true},   // cost - d = 24000, just inside
        {0, 20000000, false},      // nothing to take
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("d {} turnover {}", c.d, c.turnover));
        BookWithAccount b;
        b.add_tb_note_row(DAY, Segment::Fno);
        b.add_tb_note_row(add_days(DAY, 1), Segment::Fno);  // another day: untouched
        // Dated the day after the trades, so the settlement must be found on a later date than the
        // note's own.
        b.settlement(day_plus(1), "Net settlement for F&O", net + c.d, "NSE-F&O");
        std::vector<TradeNote> notes = {tradebook_note(b.id(), Segment::Fno, c.turnover, net)};
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            ASSERT_TRUE(flag_taken_tradebook_notes(context, notes));
            std::vector<std::string> expected = estimate_texts("FNO", c.turnover, net);
            if (c.taken) {
                // NET takes over the ledger's amount and the difference is added as an OTHER line
                // at the end: for d = 3550, NET goes from -20017000 to -20013450. back() is NET
                // only until the push_back below.
                expected.back() = fmt::format("FNO NET {}", net + c.d);
                expected.push_back(fmt::format("FNO OTHER {}", c.d));
            }
            EXPECT_EQ(charge_texts(notes[0]), expected);
            EXPECT_EQ(b.taken(), (std::vector<std::string>{
                                     fmt::format("2024-05-15 | FNO | {}", c.taken ? c.d : 0),
                                     "2024-05-16 | FNO | 0"}));
            // A settled day hands nothing on, even when its difference is too large to take.
            EXPECT_TRUE(context.derivative_day_charges.empty());
        });
    }
}

TEST(TradeBookTrueUp, UnsettledDerivativeDaysInsideTheLedgerHandTheirChargesOn) {
    // The ledger runs from five days before to five days after the note;
    // none of its lines settles anything.
    struct Case {
        const char* name;
        Segment segment;
        Date date;
        bool dropped;
    };
    // Both ends of the ledger's dates count as inside, and one day past the end does not. Cash
    // keeps its charges even in the middle of the range.
    const Case cases[] = {
        {"F&O inside the ledger's dates", Segment::Fno, DAY, true},
        {"commodity on the ledger's first day", Segment::Comm, add_days(DAY, -5), true},
        {"currency on its last day", Segment::Cds, add_days(DAY, 5), true},
        {"F&O after the ledger's dates", Segment::Fno, add_days(DAY, 6), false},
        {"cash inside the ledger's dates", Segment::Cash, DAY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookWithAccount b;
        b.add_tb_note_row(c.date, c.segment);
        // These two lines only set the range, 10 to 20 May; neither is a settlement the note could
        // match.
        b.ledger.line(day_plus(-5), "Funds added", 0, 1000000, "", "Bank Receipt");
        b.ledger.line(day_plus(5), "Funds withdrawn", 1000000, 0, "", "Bank Payment");
        std::vector<TradeNote> notes = {tradebook_note(b.id(), c.segment, 1000000)};
        notes[0].trade_date = c.date;
        // Copied after the date is changed and before the stage edits the notes in place.
        const TradeNote untouched = notes[0];
        test::with_rebuild_context(b.book, [&](RebuildContext& context) {
            ASSERT_TRUE(load_ledger_date_ranges(context));
            ASSERT_TRUE(flag_taken_tradebook_notes(context, notes));
            const std::string code(segment_code(c.segment));
            if (c.dropped) {
                // Brokerage, exchange charges and IGST go, while STT stays with the note. NET
                // rises by the 12000 removed, from -1017000 to -1005000.
                EXPECT_EQ(charge_texts(notes[0]),
                          (std::vector<std::string>{fmt::format("{} STT -5000", code),
                                                    fmt::format("{} PAYIN -1000000", code),
                                                    fmt::format("{} NET -1005000", code)}));
                ASSERT_EQ(context.derivative_day_charges.size(), 1u);
                const DerivativeDayCharges& handed = context.derivative_day_charges[0];
                EXPECT_EQ(handed.broker_account_id, b.id());
                EXPECT_EQ(handed.date, c.date);
                // Handed on as a positive cost, although the charge lines it sums are negative.
                EXPECT_EQ(handed.amount, 12000);
            } else {
                EXPECT_EQ(charge_texts(notes[0]), charge_texts(untouched));
                EXPECT_TRUE(context.derivative_day_charges.empty());
            }
            EXPECT_EQ(
                b.taken(),
                (std::vector<std::string>{fmt::format("{} | {} | 0", iso_date(c.date), code)}));
        });
    }
}

TEST(TradeBookTrueUp, AFuturesPassSettlementIsNeverTaken) {
    // A future left open 20 days before lets the lone F&O line settle the
    // day whatever its amount; the day is booked from the ledger instead.
    BookWithAccount b;
    b.add_tb_note_row(DAY, Segment::Fno);
    // The ledger's only line, so its dates run from DAY to DAY and the note is just inside them.
    b.settlement(day_plus(0), "Net obligation F&O", 987654, "NSE-F&O");
    TradeNote earlier;
    earlier.note_number = "CN earlier";
    earlier.broker_account_id = b.id();
    earlier.trade_date = add_days(DAY, -20);
    earlier.trades = {trade("NIFTY24MAYFUT", 'B', 18000000)};
    std::vector<TradeNote> notes = {earlier, tradebook_note(b.id(), Segment::Fno, 1000000)};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_date_ranges(context));
        ASSERT_TRUE(flag_taken_tradebook_notes(context, notes));
        // The same outcome as for an unsettled day: the charges leave the note and NET is
        // recomputed without them, with no OTHER line.
        EXPECT_EQ(
            charge_texts(notes[1]),
            (std::vector<std::string>{"FNO STT -5000", "FNO PAYIN -1000000", "FNO NET -1005000"}));
        EXPECT_EQ(b.taken(), (std::vector<std::string>{"2024-05-15 | FNO | 0"}));
        ASSERT_EQ(context.derivative_day_charges.size(), 1u);
        EXPECT_EQ(context.derivative_day_charges[0].amount, 12000);
    });
}

TEST(TradeBookTrueUp, EachSegmentOfANoteIsTakenOnItsOwnRow) {
    BookWithAccount b;
    b.add_tb_note_row(DAY, Segment::Cash);
    b.add_tb_note_row(DAY, Segment::Fno);
    TradeNote note = tradebook_note(b.id(), Segment::Cash, 1000000);
    const TradeNote fno = tradebook_note(b.id(), Segment::Fno, 2000000);
    // The F&O lines go in front of the cash lines, so the stage can't rely on a segment's position
    // and must match charges by segment.
    note.charges.insert(note.charges.begin(), fno.charges.begin(), fno.charges.end());
    note.trades.push_back(fno.trades[0]);
    // The differences are 500 for cash and -700 for F&O; cost - d is 11500 and 12700, both within
    // the limit of 24000.
    b.settlement(day_plus(0), "Net settlement for Equity", -1017000 + 500, "NSE-EQ");
    b.settlement(day_plus(0), "Net settlement for F&O", -2017000 - 700, "NSE-F&O");
    std::vector<TradeNote> notes = {note};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        ASSERT_TRUE(flag_taken_tradebook_notes(context, notes));
        std::vector<std::string> expected = estimate_texts("FNO", 2000000, -2017000 - 700);
        const auto cash = estimate_texts("CASH", 1000000, -1017000 + 500);
        expected.insert(expected.end(), cash.begin(), cash.end());
        // The OTHER lines follow the existing charges, cash first, although the F&O charges stand
        // first in the note.
        expected.push_back("CASH OTHER 500");
        expected.push_back("FNO OTHER -700");
        EXPECT_EQ(charge_texts(notes[0]), expected);
        EXPECT_EQ(b.taken(),
                  (std::vector<std::string>{"2024-05-15 | CASH | 500", "2024-05-15 | FNO | -700"}));
    });
}

TEST(TradeBookTrueUp, ContractNotesAreLeftAsTheyAre) {
    BookWithAccount b;
    // As a trade-book note this would be taken, since cost - d = 12000 - 3550 = 8450. The second
    // note below, unsettled and inside the ledger's dates, would lose its charges. Only the kind
    // keeps both unchanged.
    b.settlement(day_plus(0), "Net settlement for F&O", -1017000 + 3550, "NSE-F&O");
    b.ledger.line(day_plus(5), "Funds added", 0, 1000000, "", "Bank Receipt");
    TradeNote note = tradebook_note(b.id(), Segment::Fno, 1000000);
    note.kind = NoteKind::ContractNote;
    std::vector<TradeNote> notes = {note, note};
    notes[1].charges.back().amount = -2000000;  // no line settles this one
    const std::vector<TradeNote> before = notes;
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_date_ranges(context));
        ASSERT_TRUE(flag_taken_tradebook_notes(context, notes));
        EXPECT_EQ(charge_texts(notes[0]), charge_texts(before[0]));
        EXPECT_EQ(charge_texts(notes[1]), charge_texts(before[1]));
        EXPECT_TRUE(context.derivative_day_charges.empty());
    });
}

TEST(TradeBookTrueUp, AFailingLedgerEndsTheStage) {
    BookWithAccount b;
    // The failing row is a fixed text that isn't built from b.id(), so the account's id is pinned
    // before it is used.
    ASSERT_EQ(b.id(), 1);
    test::shadow_ledger(b.book, std::string(test::FAILING_LEDGER_ROW));
    std::vector<TradeNote> notes = {tradebook_note(b.id(), Segment::Fno, 1000000)};
    test::with_rebuild_context(b.book, [&](RebuildContext& context) {
        // The SQL error must come back as the stage's own result, not be treated as a day without
        // a settlement.
        auto done = flag_taken_tradebook_notes(context, notes);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "integer overflow");
    });
}

}  // namespace
}  // namespace qm
