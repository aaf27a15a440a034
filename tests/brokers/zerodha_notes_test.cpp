/*
 * Feeds contract note text to the Zerodha parser and compares the parsed notes field by field,
 * with money held as whole signed paise, negative when the client pays. The text comes from the
 * shared note generator, or from hand-written lines placed under a small fixed header. Tests that
 * expect a single note go through one helper, which reports a failure unless exactly one note was
 * parsed. One test sends a generated PDF through text extraction first and demands the same notes.
 * Trade lines, segment column words and ISINs are also given straight to their own functions,
 * without a note around them.
 */
#include <gtest/gtest.h>

#include <string>

#include "brokers/layout/pdf_text.h"
#include "brokers/zerodha/contract_notes.h"
#include "support/zerodha_note.h"

namespace qm {
namespace {

using test::sample_cash_note;
using test::zerodha_note_text;
using test::ZerodhaNoteSpec;
using test::ZerodhaTradeRow;

// The error of a result, or a marker when it holds a value.
template <class T>
std::string error_of(const Result<T>& r) {
    // The error is read only when the result holds no value. A success becomes a marker that
    // equals no expected message, so a comparison fails with readable text.
    return r ? std::string("<no error>") : r.error();
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. On failure it
// records the fault and hands back an empty note, and the calling test runs on; callers must check
// sizes before indexing into trades.
ParsedContractNote only_note(const std::string& text) {
    auto notes = parse_zerodha_contract_notes(text);
    EXPECT_TRUE(notes) << notes.error();
    // The test for a missing value comes first, so size() is never asked of a failed result. Zero
    // notes and several notes are failures too.
    if (!notes || notes->size() != 1) {
        ADD_FAILURE() << "expected one note";
        return {};
    }
    return notes->front();
}

TEST(ZerodhaNotes, ReadsTheSampleNote) {
    const ParsedContractNote n = only_note(zerodha_note_text({sample_cash_note()}));
    EXPECT_EQ(n.cn_no, "CNT-23/24-1234567");
    EXPECT_EQ(n.trade_date, make_date(2024, 3, 31));
    EXPECT_EQ(n.settlement_no, "2324061");
    EXPECT_EQ(n.client_code, "AB1234");
    // Stops the test here if no trade was read, because the next line would otherwise index an
    // empty vector.
    ASSERT_EQ(n.trades.size(), 1u);
    const ContractNoteTrade& t = n.trades[0];
    EXPECT_EQ(t.order_no, "1100000012345678");
    EXPECT_EQ(t.trade_no, "50012345");
    EXPECT_EQ(t.trade_time, "10:15:43");
    EXPECT_EQ(t.symbol, "ABCD");
    EXPECT_EQ(t.isin, "INE123A01016");
    EXPECT_EQ(t.exchange, "NSE");
    EXPECT_EQ(t.side, 'B');
    EXPECT_EQ(t.qty, 10);
    EXPECT_EQ(t.rate.to_string(), "25.00");
    // A buy is money paid out, so 10 units at 25.00 give 250.00, stored as -25000 paise.
    EXPECT_EQ(t.net_total, -25000);
    EXPECT_EQ(t.segment, Segment::Cash);
    using H = ChargeHead;
    const Segment C = Segment::Cash;
    // The vector comparison fixes the order as well as the amounts. The net is the sum of the rows
    // before it: -25000 - 8 - 25 - 4 = -25037.
    EXPECT_EQ(n.charges, (std::vector<ContractNoteCharge>{{C, H::Payin, -25000},
                                                          {C, H::Exch, -8},
                                                          {C, H::Stt, -25},
                                                          {C, H::Stamp, -4},
                                                          {C, H::Net, -25037}}));
    EXPECT_TRUE(n.warnings.empty());

    // Carriage returns before the line feeds change nothing.
    std::string crlf;
    // Turns each line feed into a carriage return and line feed and copies other characters one by
    // one, so the second parse differs from the first in line endings alone.
    for (char c : zerodha_note_text({sample_cash_note()}))
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    const ParsedContractNote same = only_note(crlf);
    EXPECT_EQ(same.trades, n.trades);
    EXPECT_EQ(same.charges, n.charges);
    EXPECT_EQ(same.client_code, "AB1234");
}

// The PDF the generator draws, read back through the plain text, gives the
// same notes as the text itself.
TEST(ZerodhaNotes, ReadsTheNotesOfAGeneratedPdf) {
    // Number, date, client and segment all differ from the sample note, so fields carried over
    // from the first note to the second would show up.
    ZerodhaNoteSpec fno;
    fno.cn_no = "CNT-23/24-7654321";
    fno.trade_date = "28/03/2024";
    fno.ucc = "XY9876";
    ZerodhaTradeRow opt;
    opt.section = Segment::Fno;
    opt.description = "NIFTY 28MAR24 22000 CE / 28 March 2024";
    opt.side = 'S';
    opt.exchange = "NFO";
    // Quantity, brokerage, rate and net total: 50 at 112.35 gives 5,617.50. The sale makes it a
    // receipt, and taking off the brokerage of 20.00 leaves the net of 5,597.50 below.
    opt.amounts = {"50", "20.00", "112.35", "5,617.50"};
    fno.trades = {opt};
    fno.columns = {"NSE-F&O"};
    // With one column, each row prints its amount and then an equal total. That is one amount more
    // than there are columns, so the row can be split directly.
    fno.obligations = {{"Pay in/Pay out obligation", {"5,617.50", "5,617.50"}},
                       {"Taxable value of Supply (Brokerage)", {"(20.00)", "(20.00)"}},
                       {"Net amount receivable", {"5,597.50", "5,597.50"}}};
    const std::vector<ZerodhaNoteSpec> samples = {sample_cash_note(), fno};

    auto plain = extract_pdf_plain_text(test::zerodha_note_pdf(samples), "");
    ASSERT_TRUE(plain) << plain.error();
    auto from_pdf = parse_zerodha_contract_notes(*plain);
    auto from_text = parse_zerodha_contract_notes(zerodha_note_text(samples));
    ASSERT_TRUE(from_pdf) << from_pdf.error();
    ASSERT_TRUE(from_text) << from_text.error();
    // Both sizes are asserted before the loop, which indexes the two results side by side.
    ASSERT_EQ(from_pdf->size(), 2u);
    ASSERT_EQ(from_text->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ParsedContractNote& a = (*from_pdf)[i];
        const ParsedContractNote& b = (*from_text)[i];
        EXPECT_EQ(a.cn_no, b.cn_no);
        EXPECT_EQ(a.trade_date, b.trade_date);
        EXPECT_EQ(a.client_code, b.client_code);
        EXPECT_EQ(a.settlement_no, b.settlement_no);
        EXPECT_EQ(a.trades, b.trades);
        EXPECT_EQ(a.charges, b.charges);
        EXPECT_EQ(a.warnings, b.warnings);
        EXPECT_TRUE(a.warnings.empty());
    }
    // The loop shows only that both routes agree, which two equally wrong readings would also do.
    // These fixed values show that the option was really read, and at() throws instead of reading
    // past an empty list.
    const ContractNoteTrade& t = (*from_pdf)[1].trades.at(0);
    EXPECT_EQ(t.symbol, "NIFTY 28MAR24 22000 CE");
    EXPECT_EQ(t.expiry, make_date(2024, 3, 28));
    EXPECT_EQ(t.net_total, 561750);
    EXPECT_EQ((*from_pdf)[1].charges.at(0),
              (ContractNoteCharge{Segment::Fno, ChargeHead::Payin, 561750}));
}

// Covers what holds for a whole file: notes come back in the order they stand, and one unreadable
// note turns the entire result into an error, even when a good note precedes it.
TEST(ZerodhaNotes, FileLevelRules) {
    ZerodhaNoteSpec second = sample_cash_note();
    second.cn_no = "CNT-2";
    ZerodhaNoteSpec third = sample_cash_note();
    third.cn_no = "CNT-3";
    auto three =
        parse_zerodha_contract_notes(zerodha_note_text({sample_cash_note(), second, third}));
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[2].cn_no, "CNT-3");

    EXPECT_EQ(error_of(parse_zerodha_contract_notes("Zerodha Broking Limited\nnothing here\n")),
              "no Zerodha contract notes found in this file");

    // Only the form with slashes, day first, is read as a trade date. The ISO form leaves the date
    // unset, and the error then names the note by its number.
    ZerodhaNoteSpec iso_date = sample_cash_note();
    iso_date.trade_date = "2024-03-31";
    EXPECT_EQ(
        error_of(parse_zerodha_contract_notes(zerodha_note_text({sample_cash_note(), iso_date}))),
        "contract note CNT-23/24-1234567: trade date not found");

    // Here the number is missing, so the message falls back on the date to identify the note,
    // written year first.
    EXPECT_EQ(error_of(parse_zerodha_contract_notes(
                  "CONTRACT NOTE CUM TAX INVOICE\nContract Note No:\nTrade Date: 31/03/2024\n")),
              "contract note dated 2024-03-31: number not found");
}

TEST(ZerodhaNotes, LabelledFields) {
    // The number is the same in all cases and no trades follow, so each case varies just the
    // labelled lines below it.
    const std::string head = "CONTRACT NOTE CUM TAX INVOICE\nContract Note No: 77\n";
    struct Case {
        const char* name;
        std::string lines;
        std::string settlement;
        std::string client;
        std::optional<Date> date;
    };
    // Repeated labels follow opposite rules: the first client code is kept, while the last trade
    // date wins. A missing or unreadable settlement or client code gives an empty string and no
    // error. Dates are day first and need no leading zeros, so 1/4/2024 is the first of April.
    const std::vector<Case> cases = {
        {"settlement digits before the slash", "Trade Date: 31/03/2024\nSettlement No: 123 / 124\n",
         "123", "", make_date(2024, 3, 31)},
        {"a settlement that is no number", "Trade Date: 1/4/2024\nSettlement No: T+1\n", "", "",
         make_date(2024, 4, 1)},
        {"the first client code stays",
         "Trade Date: 31/03/2024\nUCC : AB1234\nUCC: ZZ0000\nUCC : CD5678\n", "", "AB1234",
         make_date(2024, 3, 31)},
        {"UCC: without the blank", "Trade Date: 31/03/2024\nClient UCC: QW1234 PAN: on file\n", "",
         "QW1234", make_date(2024, 3, 31)},
        {"a later trade date replaces an earlier one",
         "Trade Date: 30/03/2024\nTrade Date: 31/03/2024\n", "", "", make_date(2024, 3, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedContractNote n = only_note(head + c.lines);
        EXPECT_EQ(n.cn_no, "77");
        EXPECT_EQ(n.settlement_no, c.settlement);
        EXPECT_EQ(n.client_code, c.client);
        EXPECT_EQ(n.trade_date, c.date);
    }
}

TEST(ZerodhaNotes, TradeLines) {
    // The two clock times differ by one second, so the check on trade_time shows that the one
    // after the trade number was taken.
    const std::string start = "1100000012345678 10:15:42 50012345 10:15:43 ";
    struct Case {
        const char* name;
        std::string line;
        // Handed to the parser by the caller and expected back unchanged in the trade.
        Segment segment;
        // Expected fields when the line reads; no symbol means no trade.
        std::optional<std::string> symbol;
        std::string isin = "";
        int64_t qty = 0;
        // The sign follows the side, not the print: a buy is negative and a sale positive, even
        // when the sale is printed in parentheses.
        Paise net = 0;
        std::string brokerage = "";
        std::string rate = "";
        std::optional<Date> expiry = std::nullopt;
    };
    const Segment CASH = Segment::Cash;
    const Segment FNO = Segment::Fno;
    // After the exchange come quantity, brokerage and rate. The net total is the fourth amount
    // when there are four and the fifth when there are five or six, so 999.99 in the second case
    // is passed over. In "B AND S LTD B NSE" only the last B stands before an exchange, so the
    // earlier letters stay in the symbol. The "three amounts" line has twelve words, enough to
    // pass the word count, and is refused for its amounts alone.
    const std::vector<Case> cases = {
        {"cash buy", start + "ABCD-EQ/INE123A01016 B NSE 10 0.05 25.00 250.50", CASH, "ABCD",
         "INE123A01016", 10, -25050, "0.05", "25.00"},
        {"six amounts: the fifth is the net total",
         start + "ABCD-EQ/INE123A01016 S NSE 10 0.05 25.00 0.50 250.50 999.99", CASH, "ABCD",
         "INE123A01016", 10, 25050, "0.05", "25.00"},
        {"five amounts: the fifth", start + "ABCD B BSE 10 0.05 25.00 0.50 250.50", CASH, "ABCD",
         "", 10, -25050, "0.05", "25.00"},
        {"a sale printed negative is still positive", start + "ABCD S NSE 10 0 25 (250.50)", CASH,
         "ABCD", "", 10, 25050, "0", "25"},
        {"a quantity with a comma", start + "ABCD B NSE 1,000 0 25 25000", CASH, "ABCD", "", 1000,
         -2500000, "0", "25"},
        {"a fractional quantity is cut", start + "ABCD B NSE 2.7 0 25 67.50", CASH, "ABCD", "", 2,
         -6750, "0", "25"},
        {"a series suffix is cut at the last dash",
         start + "BAJAJ-AUTO-EQ/INE917I01010 B NSE 1 0 9 9", CASH, "BAJAJ-AUTO", "INE917I01010", 1,
         -900, "0", "9"},
        {"option with expiry",
         start + "NIFTY 28MAR24 22000 CE / 28  March 2024 S NFO 50 20.00 112.35 5,617.50", FNO,
         "NIFTY 28MAR24 22000 CE", "", 50, 561750, "20.00", "112.35", make_date(2024, 3, 28)},
        {"unreadable expiry", start + "NIFTY FUT / March 2024 B NFO 50 20 100 5000", FNO,
         "NIFTY FUT", "", 50, -500000, "20", "100"},
        {"no expiry part", start + "USDINR 26APR24 FUT B CDS 1 0 83.2 83.2", Segment::Cds,
         "USDINR 26APR24 FUT", "", 1, -8320, "0", "83.2"},
        {"side found only before an exchange", start + "B AND S LTD B NSE 5 0 10 50", CASH,
         "B AND S LTD", "", 5, -5000, "0", "10"},
        {"fewer than ten words", start + "ABCD B NSE 10 25", CASH, std::nullopt},
        {"three amounts", start + "ABCD EQ B NSE 10 0 25 x", CASH, std::nullopt},
        {"no exchange after the side", start + "ABCD B XYZ 10 0 25 250 1", CASH, std::nullopt},
        {"trade time misshapen", "1100 10:15:42 5001 10.15.43 ABCD B NSE 10 0 25 250", CASH,
         std::nullopt},
        {"order number not digits", "11A0 10:15:42 5001 10:15:43 ABCD B NSE 10 0 25 250", CASH,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ContractNoteTrade> t = parse_zerodha_trade_line(c.line, c.segment);
        // A mismatch ends the whole test, since the lines below dereference both the trade and the
        // expected symbol. Refused lines have nothing more to compare.
        ASSERT_EQ(t.has_value(), c.symbol.has_value());
        if (!t) continue;
        EXPECT_EQ(t->symbol, *c.symbol);
        EXPECT_EQ(t->isin, c.isin);
        EXPECT_EQ(t->qty, c.qty);
        EXPECT_EQ(t->net_total, c.net);
        // Compared as text, so the printed digits must survive: "25" and "25.00" are different
        // answers here.
        EXPECT_EQ(t->brokerage.to_string(), c.brokerage);
        EXPECT_EQ(t->rate.to_string(), c.rate);
        EXPECT_EQ(t->expiry, c.expiry);
        EXPECT_EQ(t->segment, c.segment);
        EXPECT_EQ(t->order_no, "1100000012345678");
        EXPECT_EQ(t->trade_time, "10:15:43");
    }
}

// A note's text with the given body lines after the header fields.
std::string note_with(const std::string& body) {
    // A line stands ahead of the heading, and number and date share one line, so users of this
    // helper also rely on both being handled.
    return "cover\nCONTRACT NOTE CUM TAX INVOICE\nContract Note No: 9 Trade Date: 31/03/2024\n" +
           body;
}

TEST(ZerodhaNotes, AnnexureSectionsAndWrappedLines) {
    const std::string t1 = "1101 10:15:42 5001 10:15:43 ";
    // Rows that start with an ISIN ahead of the annexure fill a map from ISIN to the word after
    // it. Trades are read only after the annexure heading and a section heading below it; the
    // Equity heading before the annexure does not carry over. A line that starts like a trade but
    // does not read is joined with the lines after it, here up to three. The x, y and z lines feed
    // those joins, so the AFTER trade keeps its own line.
    const std::string body =
        "Equity\n"
        "INE123A01016 ABCD LIMITED 10 25.00 250.00\n"
        "INE999Z01010 WXYZ 1 1\n"
        "INE999Z01010 EFGH LTD 1 1\n" +
        t1 + "BEFORE-EQ B NSE 1 0 1 1\n" +  // before the annexure: not a trade
        "Annexure A - trades\n" + t1 + "NOSECTION B NSE 1 0 1 1\n" +  // no section yet
        "Equity\n" + t1 + "ABCD-EQ/INE123A01016 B NSE 10 0 25 250\n" + t1 +
        "WXYZ-EQ/INE999Z01010 B NSE 2 0 3 6\n" + t1 + "LONG NAME INDUSTRIES\n" +
        "LIMITED-EQ/INE555A01015 S NSE 4 0 5 20\n" +  // wrapped: read joined
        "1101 10:15:42 not a trade line\n" +          // passes the gate, never reads
        "x\ny\nz\n" +                                 // used up by the failed joins
        t1 + "AFTER-EQ B NSE 1 0 7 7\n" + "Derivatives\n" + t1 +
        "NIFTY 28MAR24 22000 PE / 28 March 2024 B NFO 50 20 10 500\n";
    const ParsedContractNote n = only_note(note_with(body));
    ASSERT_EQ(n.trades.size(), 5u);
    EXPECT_EQ(n.trades[0].symbol, "ABCD");  // from the ISIN map
    EXPECT_EQ(n.trades[1].symbol, "EFGH");  // a later row for the ISIN replaces
    EXPECT_EQ(n.trades[2].symbol, "LONG NAME INDUSTRIES LIMITED");
    EXPECT_EQ(n.trades[2].isin, "INE555A01015");
    EXPECT_EQ(n.trades[3].symbol, "AFTER");
    EXPECT_EQ(n.trades[4].segment, Segment::Fno);
    EXPECT_EQ(n.trades[4].expiry, make_date(2024, 3, 28));
    EXPECT_EQ(n.warnings.at(0), "could not read trade line: 1101 10:15:42 not a trade line x y z");
}

TEST(ZerodhaNotes, ObligationTable) {
    const std::string t1 = "1101 10:15:42 5001 10:15:43 ";
    const std::string body =
        "Annexure A\nEquity\n" + t1 + "ABCD-EQ/INE123A01016 B NSE 1 0 2.50 2.50\n" +
        "Derivatives\n" + t1 + "NIFTY24MARFUT B NFO 1 0 0.50 0.50\n" +
        "NSE-CASH NSE-F&O NET TOTAL\n" +
        "Pay in/Pay out obligation (\u20B9) (2.50) (0.50) (3.00)\n" +
        "a line the table ignores 1.00 2.00 3.00\n" +
        // A minus sign and a no-break space, as some notes print them.
        "Securities transaction tax (\u20B9)\u00A0\u22120.01 (0.02) (0.03)\n" +
        "CGST @9% (\u20B9) (0.01) (0.01)\n" +
        "Net amount receivable (\u20B9) (2.51) (0.52) (3.03)\n" +
        "Stamp duty (\u20B9) (9.99) (9.99) (19.98)\n";  // after the table: not read
    // The CGST row has one amount and its total, and both segments have trades, so the row cannot
    // be tied to a column directly and is listed last. On CASH it gives -250 - 1 - 1 = -252
    // against a net of -251, within the one paisa allowed, so the first trial stands.
    const ParsedContractNote n = only_note(note_with(body));
    using H = ChargeHead;
    const Segment C = Segment::Cash;
    const Segment F = Segment::Fno;
    // The CGST row names one column of two: it is placed by the trials.
    EXPECT_EQ(n.charges, (std::vector<ContractNoteCharge>{{C, H::Payin, -250},
                                                          {F, H::Payin, -50},
                                                          {C, H::Stt, -1},
                                                          {F, H::Stt, -2},
                                                          {C, H::Net, -251},
                                                          {F, H::Net, -52},
                                                          {C, H::Cgst, -1}}))
        << testing::PrintToString(n.warnings);
    // No warning shows that the CGST row was placed by a balancing trial and not merely put in the
    // first segment for want of one.
    EXPECT_TRUE(n.warnings.empty()) << testing::PrintToString(n.warnings);
}

TEST(ZerodhaNotes, ObligationRowAfterTheRupeeColumn) {
    const std::string body =
        "NSE-CASH NSE-F&O NET TOTAL\n"
        "Pay in/Pay out obligation (\u20B9) 2.50 (0.50) 2.00\n"
        "Net amount receivable 2.50 (0.50) 2.00\n";
    // The rupee sign in parentheses must not be taken for a negative amount. Three amounts for two
    // columns are then a full row: +250 for cash, -50 for F&O, and the total is dropped.
    const ParsedContractNote n = only_note(note_with(body));
    EXPECT_EQ(n.charges.at(0), (ContractNoteCharge{Segment::Cash, ChargeHead::Payin, 250}));
    EXPECT_EQ(n.charges.at(1), (ContractNoteCharge{Segment::Fno, ChargeHead::Payin, -50}));
}

TEST(ZerodhaNotes, SegmentColumnWords) {
    const std::vector<std::string_view> words = {"nse-cash", "NFO", "F&O",
                                                 "MCX-COM",  "BCD", "EQUITY"};
    size_t pos = 0;
    std::vector<SegmentColumn> got;
    // The call moves pos forward itself, which is what brings the loop to its end. A word it does
    // not know still yields a column, with no segment, so later amounts keep their positions.
    for (SegmentWord w;
         (w = parse_mcx_note_segment_word(words, pos)).kind != SegmentWord::Kind::End;)
        got.push_back(w.column);
    EXPECT_EQ(got, (std::vector<SegmentColumn>{Segment::Cash, Segment::Fno, Segment::Fno,
                                               Segment::Comm, Segment::Cds, std::nullopt}));
    // Lower case letters are accepted. Eleven characters, another country prefix or a dash make
    // the word no ISIN.
    EXPECT_TRUE(is_isin("INE123a01016"));
    EXPECT_FALSE(is_isin("INE123A0101"));
    EXPECT_FALSE(is_isin("US0378331005"));
    EXPECT_FALSE(is_isin("INE123A-1016"));
}

}  // namespace
}  // namespace qm
