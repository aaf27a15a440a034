/*
 * Takes derivative trades from contract notes through the rebuild and compares what is left in the
 * database. Most tests fill a NoteBook with notes, and ledger lines where needed, rebuild it and
 * read vouchers, P&L events and balances. One posts notes straight into a RebuildContext to see
 * the state kept between notes, and the last starts from an encrypted PDF. Amounts are whole
 * paise; in voucher lines a debit is positive and a credit negative. Expected rows are ordered
 * lists, so a changed line order fails even when the sums agree.
 */
#include "engine/derivative_notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild_context.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/pdf_writer.h"
#include "support/temp_data_folder.h"
#include "support/zerodha_note.h"

namespace qm {
namespace {

using test::ChargeSpec;
using test::NoteBook;
using test::TradeSpec;
using Lines = std::vector<std::string>;

// The ending CE makes the second symbol an option, carried on FNO_POS; the first is carried as a
// future on FNO_MTM. The expected rows below spell both names out and must change with them.
constexpr const char* FUTURE = "NIFTY24JULFUT";
constexpr const char* CALL = "NIFTY24JUL24000CE";

// The value is in paise and has no sign, because the side letter carries the direction: 50 at
// 100.00 is 500000 whether bought or sold.
TradeSpec fno(std::string symbol, char side, int64_t qty, Paise value,
              Segment segment = Segment::Fno) {
    return TradeSpec{std::move(symbol), "", side, qty, value, "0", segment};
}

// Amounts are signed from the client's view, with payments negative. A brokerage of -2000 is
// therefore expected as a debit of 2000 on EXP_BROKERAGE, and a net of 47450 as a debit on LEDGER.
ChargeSpec fno_charge(ChargeHead head, Paise amount, Segment segment = Segment::Fno) {
    return ChargeSpec{head, amount, segment};
}

Lines pnl_events(NoteBook& book) {
    return test::query_rows(book.book().db,
                            "SELECT date, kind, symbol, qty, buy_value, sell_value, pnl "
                            "FROM pnl_events ORDER BY id");
}

// Ledger lines that make the broker ledger cover July 2024.
void add_july_ledger(NoteBook& book) {
    test::add_ledger_line(book.book(), book.broker_account_id(), 1, "2024-07-01",
                          "Funds added using UPI", 0, 10000000, 10000000, 0);
    test::add_ledger_line(book.book(), book.broker_account_id(), 2, "2024-07-31", "Funds withdrawn",
                          100000, 0, 9900000, 0);
}

// ---------------------------------------------------------------------------
// Vouchers of rebuilt notes
// ---------------------------------------------------------------------------

// Bought 50 at 100 and sold 50 at 110 on one note: the position is flat, so
// it realises minus its carry; the pay-in equals the value sum, so there is
// no MTM line.
TEST(DerivativeNotes, AFutureBoughtAndSoldOnOneNoteRealisesItsWholeCarry) {
    NoteBook book;
    // Net is the pay-in less the charges: 50000 - 2000 - 550 = 47450. The figures have to agree
    // for ROUND to stay at zero below.
    book.add_note("F001", make_date(2024, 7, 1),
                  {fno(FUTURE, 'B', 50, 500000), fno(FUTURE, 'S', 50, 550000)},
                  {fno_charge(ChargeHead::Payin, 50000), fno_charge(ChargeHead::Brokerage, -2000),
                   fno_charge(ChargeHead::Stt, -550), fno_charge(ChargeHead::Net, 47450)});
    book.rebuild();

    EXPECT_EQ(book.vouchers(), Lines{"2024-07-01 | Contract note F001 (FNO) | CN | 1"});
    // The first FNO_MTM line nets both trades, 500000 - 550000 = -50000. The second brings the
    // account back to zero against FNO_PNL, where a profit is a credit. All six lines add up to
    // zero.
    EXPECT_EQ(book.voucher_lines("CN", "1"), (Lines{
                                                 "EXP_BROKERAGE | 2000 | FNO | charges",
                                                 "EXP_STT | 550 | FNO | charges",
                                                 "FNO_MTM | -50000 | FNO | NIFTY24JULFUT",
                                                 "FNO_MTM | 50000 | FNO | NIFTY24JULFUT",
                                                 "FNO_PNL | -50000 | FNO | NIFTY24JULFUT",
                                                 "LEDGER | 47450 | FNO | net as per contract note",
                                             }));
    EXPECT_EQ(pnl_events(book),
              Lines{"2024-07-01 | FNO | NIFTY24JULFUT | 50 | 500000 | 550000 | 50000"});
    EXPECT_EQ(book.balance_of("ROUND"), 0);
    EXPECT_TRUE(book.issues().empty());
}

// The label, the position account and the P&L account of each kind of
// contract and segment.
TEST(DerivativeNotes, EachSegmentAndContractKindPostsToItsAccounts) {
    struct Case {
        Segment segment;
        std::string symbol;
        std::string label;
        std::string position_code;
        std::string pnl_code;
    };
    // In these rows the position account follows the symbol and the P&L account follows the
    // segment. OPTSTK-LIQUID goes to FNO_POS like the call although its segment is Mf, and the
    // commodity future shares FNO_MTM with the currency one but has its result on COMM_PNL.
    const Case cases[] = {
        {Segment::Fno, CALL, "FNO", "FNO_POS", "FNO_PNL"},
        {Segment::Comm, "GOLDM24AUGFUT", "COMM", "FNO_MTM", "COMM_PNL"},
        {Segment::Cds, "USDINR24JULFUT", "CDS", "FNO_MTM", "FNO_PNL"},
        {Segment::Mf, "OPTSTK-LIQUID", "MF", "FNO_POS", "FNO_PNL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        NoteBook book;
        book.add_note(
            "S001", make_date(2024, 7, 1),
            {fno(c.symbol, 'B', 10, 700000, c.segment), fno(c.symbol, 'S', 10, 705000, c.segment)},
            {fno_charge(ChargeHead::Payin, 5000, c.segment),
             fno_charge(ChargeHead::Net, 5000, c.segment)});
        book.rebuild();
        EXPECT_EQ(book.vouchers(),
                  Lines{fmt::format("2024-07-01 | Contract note S001 ({}) | CN | 1", c.label)});
        EXPECT_EQ(book.voucher_lines("CN", "1"),
                  (Lines{
                      fmt::format("{} | -5000 | {} | {}", c.position_code, c.label, c.symbol),
                      fmt::format("{} | 5000 | {} | {}", c.position_code, c.label, c.symbol),
                      fmt::format("{} | -5000 | {} | {}", c.pnl_code, c.label, c.symbol),
                      fmt::format("LEDGER | 5000 | {} | net as per contract note", c.label),
                  }));
        EXPECT_EQ(pnl_events(book),
                  Lines{fmt::format("2024-07-01 | {} | {} | 10 | 700000 | 705000 | 5000", c.label,
                                    c.symbol)});
    }
}

// A call sold 75 at 200 and half bought back at 150 on a later note: the
// open part is short, so the later trade's price is the buy price.
TEST(DerivativeNotes, AShortOptionBoughtBackRealisesSellLessBuy) {
    NoteBook book;
    // Opening a short books only the premium, 75 x 200.00 = 1500000, as a credit on FNO_POS. There
    // is no P&L line until something is bought back.
    book.add_note("O001", make_date(2024, 7, 1), {fno(CALL, 'S', 75, 1500000)},
                  {fno_charge(ChargeHead::Payin, 1500000), fno_charge(ChargeHead::Net, 1500000)});
    book.add_note("O002", make_date(2024, 7, 3), {fno(CALL, 'B', 50, 750000)},
                  {fno_charge(ChargeHead::Payin, -750000), fno_charge(ChargeHead::Net, -750000)});
    book.rebuild();

    EXPECT_EQ(book.voucher_lines("CN", "1"),
              (Lines{
                  "FNO_POS | -1500000 | FNO | NIFTY24JUL24000CE",
                  "LEDGER | 1500000 | FNO | net as per contract note",
              }));
    // The purchase goes in at its own value of 750000. The 50 closed units had been sold for 50 x
    // 200.00 = 1000000, so a second pair of lines moves the gain of 250000 from FNO_POS to
    // FNO_PNL.
    EXPECT_EQ(book.voucher_lines("CN", "2"),
              (Lines{
                  "FNO_POS | 750000 | FNO | NIFTY24JUL24000CE",
                  "FNO_POS | 250000 | FNO | NIFTY24JUL24000CE",
                  "FNO_PNL | -250000 | FNO | NIFTY24JUL24000CE",
                  "LEDGER | -750000 | FNO | net as per contract note",
              }));
    EXPECT_EQ(pnl_events(book),
              Lines{"2024-07-03 | FNO | NIFTY24JUL24000CE | 50 | 750000 | 1000000 | 250000"});
    // What is left open: 25 short at 200.00.
    EXPECT_EQ(book.balance_of("FNO_POS"), -500000);
}

// Without a pay-in figure on a day the ledger covers, the whole settlement
// stays on Futures MTM (V + C) and the note moves no money itself.
TEST(DerivativeNotes, WithoutPayInOnALedgerDayTheSettlementStaysInFuturesMtm) {
    NoteBook book;
    add_july_ledger(book);
    book.add_note("L001", make_date(2024, 7, 10),
                  {fno(FUTURE, 'B', 50, 500000), fno(FUTURE, 'S', 50, 550000)},
                  {fno_charge(ChargeHead::Brokerage, -2000), fno_charge(ChargeHead::Stt, -500)});
    book.rebuild();
    // V is 550000 - 500000 = 50000 and C is -2000 - 500 = -2500, which gives the 47500 of the last
    // line. That line takes the place of one on LEDGER, and the voucher still adds up to zero.
    EXPECT_EQ(book.voucher_lines("CN", "1"),
              (Lines{
                  "EXP_BROKERAGE | 2000 | FNO | charges",
                  "EXP_STT | 500 | FNO | charges",
                  "FNO_MTM | -50000 | FNO | NIFTY24JULFUT",
                  "FNO_MTM | 50000 | FNO | NIFTY24JULFUT",
                  "FNO_PNL | -50000 | FNO | NIFTY24JULFUT",
                  "FNO_MTM | 47500 | FNO | futures MTM / settlement difference",
              }));
}

// A future opened on a note with a pay-in figure (MTM 250.00 received) and
// closed on a note without one. With nothing open and no ledger at all, the
// MTM the notes left behind is settled with the broker; an account that has
// a ledger keeps it on Futures MTM for the ledger stages.
TEST(DerivativeNotes, MtmOfDaysWithoutPayInIsSettledWhenNothingIsOpenAndNoLedgerExists) {
    struct Case {
        bool ledger;
        Lines closing_lines;
    };
    // These lines are common to both cases. The sale is worth 550000 and, as the note has no
    // pay-in, the realised 50000 is used in its place, so the settlement difference is 550000 -
    // 50000 = 500000.
    const Lines closing = {
        "FNO_MTM | -550000 | FNO | NIFTY24JULFUT",
        "FNO_MTM | 50000 | FNO | NIFTY24JULFUT",
        "FNO_PNL | -50000 | FNO | NIFTY24JULFUT",
        "FNO_MTM | 500000 | FNO | futures MTM / settlement difference",
    };
    Lines settled = closing;
    // The first note left 500000 - 525000 = -25000 on FNO_MTM, and the closing lines above add
    // nothing to that, so 25000 clears it. LEDGER then holds 25000 - 25000 + 50000 = 50000 over
    // the two notes, the whole profit of the trade.
    settled.insert(settled.end(),
                   {"FNO_MTM | 25000 | FNO | MTM settled on days whose notes show no pay-in",
                    "LEDGER | -25000 | FNO | MTM settled on days whose notes show no pay-in"});
    settled.push_back(
        "LEDGER | 50000 | FNO | net: charges + P&L realised (note has no pay-in figure)");
    Lines kept = closing;
    kept.push_back(
        "LEDGER | 50000 | FNO | net: charges + P&L realised (note has no pay-in figure)");

    // The ledger lines are dated July and the notes June, so the second case shows that having a
    // ledger at all holds the MTM back, even if it does not cover the days of the notes.
    for (const Case& c : {Case{false, settled}, Case{true, kept}}) {
        SCOPED_TRACE(c.ledger ? "with a ledger in July" : "without any ledger");
        NoteBook book;
        if (c.ledger) add_july_ledger(book);
        book.add_note("M001", make_date(2024, 6, 20), {fno(FUTURE, 'B', 50, 500000)},
                      {fno_charge(ChargeHead::Payin, 25000), fno_charge(ChargeHead::Net, 25000)});
        book.add_note("M002", make_date(2024, 6, 21), {fno(FUTURE, 'S', 50, 550000)});
        book.rebuild();

        EXPECT_EQ(book.voucher_lines("CN", "1"),
                  (Lines{
                      "FNO_MTM | 500000 | FNO | NIFTY24JULFUT",
                      "FNO_MTM | -525000 | FNO | futures MTM / settlement difference",
                      "LEDGER | 25000 | FNO | net as per contract note",
                  }));
        EXPECT_EQ(book.voucher_lines("CN", "2"), c.closing_lines);
        // With a ledger the MTM waits on Futures MTM for the ledger's lines;
        // this ledger has none, so the flat day of 21 June clears it.
        EXPECT_EQ(book.balance_of("FNO_MTM"), 0);
        const Lines cleared = {"FNO_MTM | 25000 | FNO | futures MTM left with no open position",
                               "CHG_DIFF | -25000 | FNO | futures MTM left with no open position"};
        // Without a ledger the MTM was already settled inside the closing note's voucher, so no
        // clearing voucher may exist.
        EXPECT_EQ(book.voucher_lines("MTM", "flat:1:2024-06-21"), c.ledger ? cleared : Lines{});
        EXPECT_EQ(book.balance_of("ROUND"), 0);
    }
}

// Trade values whose sums leave the 64-bit range fail the rebuild with the
// note's number instead of posting wrapped-around amounts.
TEST(DerivativeNotes, AmountsBeyondTheRangeFailTheRebuild) {
    NoteBook book;
    // Each value fits in 64 bits by itself and only their sum does not, so the failure has to come
    // from adding up the note.
    book.add_note("X001", make_date(2024, 7, 1),
                  {fno(FUTURE, 'B', 1, INT64_MAX), fno(FUTURE, 'B', 1, INT64_MAX)});
    auto rebuilt = rebuild_books(book.book());
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error(), "X001: FNO amounts are out of range");
}

// ---------------------------------------------------------------------------
// What the postings leave for the later stages
// ---------------------------------------------------------------------------

NoteTrade future_trade(char side, int64_t qty, Paise value) {
    // The amount is signed by cash flow, negative for a purchase, unlike the value fno() takes.
    // The Decimal stays at its default, so the price of an open part has to come from amount and
    // quantity: 600000 / 50 = 12000 paise, or 120.00.
    return NoteTrade{FUTURE, "",          "", qty, Decimal(), side == 'B' ? -value : value,
                     side,   Segment::Fno};
}

// Writes the parts from the front of the queue to its back, so an expected list also fixes the
// order in which they would be closed.
std::vector<std::string> parts_of(const std::deque<PositionPart>& queue) {
    std::vector<std::string> parts;
    for (const PositionPart& part : queue) {
        parts.push_back(fmt::format("{}@{}", part.qty, part.price.to_string()));
    }
    return parts;
}

// Bought 50 at 100 and 50 at 120 on two notes, sold 75 at 130 on a third:
// the sale closes the earliest parts first.
TEST(DerivativeNotes, ALongBuiltOverTwoNotesClosesItsEarliestPartsFirst) {
    NoteBook book;
    const int64_t broker = book.broker_account_id();
    const int64_t ledger =
        test::query_int(book.book().db, "SELECT account_id FROM broker_accounts");
    auto note = [&](std::string number, Date date, NoteTrade trade) {
        return TradeNote{"ZERODHA AB1234",
                         std::move(number),
                         {},
                         {std::move(trade)},
                         1,
                         broker,
                         ledger,
                         date,
                         NoteKind::ContractNote};
    };
    // The notes go into one context in date order, because the queue, the carry and the totals
    // checked below live there and build up from call to call. A failed ASSERT in here leaves only
    // the lambda.
    test::with_rebuild_context(book.book(), [&](RebuildContext& context) {
        ASSERT_TRUE(
            post_note(context, note("P1", make_date(2024, 7, 1), future_trade('B', 50, 500000))));
        ASSERT_TRUE(
            post_note(context, note("P2", make_date(2024, 7, 2), future_trade('B', 50, 600000))));
        // The 75 sold take all 50 units bought at 100.00 and 25 of those at 120.00. Their cost is
        // 500000 + 300000 = 800000, so the sale for 975000 realises 175000.
        ASSERT_TRUE(
            post_note(context, note("P3", make_date(2024, 7, 4), future_trade('S', 75, 975000))));

        const DerivativePositionKey key{broker, Segment::Fno, FUTURE};
        EXPECT_EQ(parts_of(context.open_positions.at(key)), Lines{"25@120.00"});
        // The carry is the open part at its own price.
        EXPECT_EQ(context.position_carry.at(key), 300000);
        EXPECT_EQ(context.last_traded.at(key), make_date(2024, 7, 4));
        // Each note's MTM (V - P) gathers while the position stays open.
        EXPECT_EQ(context.segment_mtm.at({broker, Segment::Fno}), -300000);
        // The segment total checked above is -500000 - 600000 from the purchases plus 975000 -
        // 175000 = 800000 from the sale. It offsets the carry of 300000 exactly.
        std::vector<std::string> mtm;
        for (const LedgerMtmEntry& e : context.futures_mtm) {
            mtm.push_back(
                fmt::format("{} {} {}", e.broker_account_id == broker, iso_date(e.date), e.amount));
        }
        // The entries of each note cancel out: trade value, realised P&L if there is one, and
        // settlement difference. For the sale that is -975000 + 175000 + 800000 = 0.
        EXPECT_EQ(mtm, (Lines{
                           "true 2024-07-01 500000",
                           "true 2024-07-01 -500000",
                           "true 2024-07-02 600000",
                           "true 2024-07-02 -600000",
                           "true 2024-07-04 -975000",
                           "true 2024-07-04 175000",
                           "true 2024-07-04 800000",
                       }));
        std::vector<std::string> days;
        for (const DerivativeDay& d : context.derivative_days) {
            days.push_back(fmt::format("{} {}", iso_date(d.date), d.turnover));
        }
        EXPECT_EQ(days, (Lines{"2024-07-01 500000", "2024-07-02 600000", "2024-07-04 975000"}));
        // (130 - 100) x 50 + (130 - 120) x 25.
        EXPECT_EQ(pnl_events(book),
                  Lines{"2024-07-04 | FNO | NIFTY24JULFUT | 75 | 800000 | 975000 | 175000"});
    });
}

// ---------------------------------------------------------------------------
// A Zerodha note from its PDF to its voucher
// ---------------------------------------------------------------------------

// A cash buy and an option bought and sold on one note, with an obligation
// table whose columns balance: one CASH+FNO voucher that needs no rounding.
TEST(DerivativeNotes, AnImportedZerodhaNoteWithCashAndAnOptionPostsOneBalancedVoucher) {
    // The same PAN goes into the book and into the encryption of the PDF, while import_broker_file
    // below is handed no password.
    constexpr const char* PAN = "ABCDE1234F";
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2024, 9, 30));
    Book book = test::make_book(test::book_request("Holder", false, PAN));

    test::ZerodhaNoteSpec note = test::sample_cash_note();
    note.cn_no = "CNT-24/25-2000001";
    note.trade_date = "05/07/2024";
    // No side is set on this row, so it relies on the default being a purchase; only the copy
    // below is given a side.
    test::ZerodhaTradeRow bought;
    bought.section = Segment::Fno;
    // Only the text before the slash is expected as the symbol in the rows below; the expiry date
    // after it is dropped.
    bought.description = "NIFTY 11JUL24 24000 CE / 11 July 2024";
    bought.exchange = "NFO";
    bought.trade_no = "50012346";
    bought.amounts = {"50", "20.00", "100.00", "5,000.00"};
    test::ZerodhaTradeRow sold = bought;
    sold.side = 'S';
    sold.trade_no = "50012347";
    sold.trade_time = "14:02:11";
    sold.amounts = {"50", "20.00", "112.00", "5,600.00"};
    note.trades.push_back(bought);
    note.trades.push_back(sold);
    note.columns = {"NSE-CASH", "NSE-FO"};
    // Brackets mark negative figures, and the third figure is the total of the other two. Each
    // column has to add up: -250.00 - 0.25 = -250.25 for cash and 600.00 - 40.00 - 3.50 = 556.50
    // for the option, together 306.25.
    note.obligations = {
        {"Pay in/Pay out obligation", {"(250.00)", "600.00", "350.00"}},
        {"Taxable value of Supply (Brokerage)", {"0.00", "(40.00)", "(40.00)"}},
        {"Securities transaction tax", {"(0.25)", "(3.50)", "(3.75)"}},
        {"Net amount receivable/(payable by client)", {"(250.25)", "556.50", "306.25"}},
    };
    auto pdf = test::encrypt_pdf(test::zerodha_note_pdf({note}), PAN, "broker-owner",
                                 test::PdfCipher::Aes256);
    ASSERT_TRUE(pdf) << pdf.error();
    auto imported = import_broker_file(book, "CN_AB1234_2024-07-05.pdf", *pdf);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->added, 1);
    // The streamed front() is evaluated only when the check fails, which is when there is a
    // message to show.
    EXPECT_TRUE(imported->messages.empty()) << imported->messages.front();

    auto rebuilt = rebuild_books(book);
    ASSERT_TRUE(rebuilt) << rebuilt.error();
    EXPECT_EQ(rebuilt->warnings, 0u);
    EXPECT_EQ(test::query_rows(book.db, "SELECT narration FROM vouchers WHERE source='CN'"),
              Lines{"Contract note CNT-24/25-2000001 (CASH+FNO)"});
    // The broker's ledger account has no code, so IFNULL names it LEDGER. Each segment balances by
    // itself: the cash lines cancel at 25025, with the tax of 0.25 taken into the cost of the
    // shares, and the option's charges, P&L and net give 4000 + 350 - 60000 + 55650 = 0.
    EXPECT_EQ(
        test::query_rows(
            book.db,
            "SELECT IFNULL(a.code, 'LEDGER'), l.amount, l.segment, l.memo FROM voucher_lines l "
            "JOIN accounts a ON a.id=l.account_id JOIN vouchers v ON v.id=l.voucher_id "
            "WHERE v.source='CN' ORDER BY l.id"),
        (Lines{
            "LEDGER | -25025 | CASH | net as per contract note",
            "INV_EQ | 25025 | DELIVERY | ABCD +10 · value 250.00 + charges 0.25",
            "EXP_BROKERAGE | 4000 | FNO | charges",
            "EXP_STT | 350 | FNO | charges",
            "FNO_POS | -60000 | FNO | NIFTY 11JUL24 24000 CE",
            "FNO_POS | 60000 | FNO | NIFTY 11JUL24 24000 CE",
            "FNO_PNL | -60000 | FNO | NIFTY 11JUL24 24000 CE",
            "LEDGER | 55650 | FNO | net as per contract note",
        }));
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT kind, symbol, qty, buy_value, sell_value, pnl "
                               "FROM pnl_events"),
              Lines{"FNO | NIFTY 11JUL24 24000 CE | 50 | 500000 | 560000 | 60000"});
}

}  // namespace
}  // namespace qm
