/*
 * Gives text in the layout of older Zerodha contract notes to the parser and checks the header
 * fields, trades, charges and warnings it returns. Small notes are put together with note_text and
 * trade_line and read through only_note; fuller ones come from the note generator. The tests hold
 * the parser to one division: an unreadable trade line or an unknown charge column leaves a
 * warning, while a missing number or trade date fails the whole file. The last test takes
 * generated notes through a protected PDF and the import into database rows.
 */
#include "brokers/zerodha_legacy/legacy_contract_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brokers/layout/pdf_text.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/zerodha_legacy_note.h"

namespace qm {
namespace {

using test::LegacyNoteSpec;
using test::LegacyTradeRow;

// Holds the heading that starts a note and the number and date without which the file is refused,
// so tests using it can vary the body alone.
constexpr const char* NOTE_HEAD =
    "CONTRACT NOTE CUM BILL\n"
    "CONTRACT NOTE NO.: 42\n"
    "TRADE DATE 14/06/2019\n"
    "UCC of Client AB1234\n";

std::string note_text(const std::vector<std::string>& body) {
    std::string out = NOTE_HEAD;
    for (const std::string& line : body) out += line + "\n";
    return out;
}

// Order number and time, then trade number and time: these four words are what marks a trade line.
// The middle part holds security, side and exchange, and the figures begin with the quantity.
std::string trade_line(const std::string& middle, const std::string& figures,
                       const std::string& trade_no = "7012345") {
    return "1300000001234567 09:20:11 " + trade_no + " 09:20:12 " + middle + " " + figures;
}

// On a failed read or another number of notes this records a failure and returns an empty note, so
// callers assert the number of trades before they index them.
ParsedContractNote only_note(const std::string& text) {
    auto notes = parse_zerodha_legacy_contract_notes(text);
    EXPECT_TRUE(notes) << notes.error();
    if (!notes || notes->size() != 1) {
        ADD_FAILURE() << "expected one note";
        return {};
    }
    return std::move(notes->front());
}

// The warnings of unreadable trade lines (the totals check adds others).
std::vector<std::string> trade_warnings(const ParsedContractNote& note) {
    std::vector<std::string> out;
    for (const std::string& w : note.warnings) {
        if (w.starts_with("could not read trade line")) out.push_back(w);
    }
    return out;
}

// A futures-and-options note with the ISO form of the trade date, headed the
// current way, whose table names a segment column it has no trades for.
LegacyNoteSpec fno_note() {
    LegacyNoteSpec n;
    n.heading = "CONTRACT NOTE CUM TAX INVOICE";
    n.cn_no = "1906140002";
    n.trade_date = "2019-06-14";
    n.settlement_no = "12345";
    n.ucc = "XY9876";
    LegacyTradeRow opt;
    opt.section = Segment::Fno;
    opt.security = "NIFTY 27JUN19 11800 CE";
    opt.side = 'S';
    opt.exchange = "NFO";
    // In order: quantity, gross rate, brokerage, net rate, a zero column and the net total, where
    // 75 x 112.08 = 8,406.00.
    opt.amounts = {"75", "112.35", "20.00", "112.08", "0.00", "8,406.00"};
    n.trades = {opt};
    n.columns = "Equity Futures and Options";
    // Two rows have a figure for Equity, one for F&O and a total, while the brokerage row has a
    // single figure that names no column. The net is 8,406.00 - 20.00 = 8,386.00.
    n.obligations = {
        {"Pay in/Pay out Obligation", {"0.00", "8,406.00", "8,406.00"}},
        {"Taxable value of Supply (Brokerage Charges)", {"(20.00)"}},
        {"Net Amount Receivable", {"0.00", "8,386.00", "8,386.00"}},
    };
    return n;
}

TEST(ZerodhaLegacyNotes, ReadsGeneratedNotes) {
    // Both notes go into one text, so the parser also has to split them and keep their fields
    // apart.
    const std::vector<LegacyNoteSpec> samples = {test::sample_legacy_note(), fno_note()};
    auto notes = parse_zerodha_legacy_contract_notes(test::zerodha_legacy_note_text(samples));
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_EQ(notes->size(), 2u);

    // The cumulative bill heading splits notes like the tax-invoice one.
    const ParsedContractNote& cash = (*notes)[0];
    EXPECT_EQ(cash.cn_no, "1906140001");
    EXPECT_EQ(cash.trade_date, make_date(2019, 6, 14));
    EXPECT_EQ(cash.settlement_no, "2019113");
    EXPECT_EQ(cash.client_code, "AB1234");
    // The streamed part is evaluated only when the check fails, so at(0) is not reached on an
    // empty list.
    EXPECT_TRUE(cash.warnings.empty()) << cash.warnings.at(0);
    ASSERT_EQ(cash.trades.size(), 1u);
    const ContractNoteTrade& t = cash.trades[0];
    EXPECT_EQ(t.order_no, "1300000001234567");
    EXPECT_EQ(t.trade_no, "7012345");
    EXPECT_EQ(t.trade_time, "09:20:12");
    EXPECT_EQ(t.symbol, "ABCD LTD");
    EXPECT_EQ(t.isin, "INE123A01016");  // from the wrapped line
    EXPECT_EQ(t.exchange, "NSE");
    EXPECT_EQ(t.side, 'B');
    EXPECT_EQ(t.qty, 10);
    EXPECT_EQ(t.brokerage.to_string(), "0.00");
    EXPECT_EQ(t.rate.to_string(), "25.00");
    // Totals are whole hundredths with the sign of the cash flow: buying 10 at 25.00 is -25000,
    // while the sale in the other note is positive.
    EXPECT_EQ(t.net_total, -25000);
    EXPECT_EQ(t.expiry, std::nullopt);
    EXPECT_EQ(t.segment, Segment::Cash);
    // The net is the sum of the other rows: -25000 - 8 - 1 - 25 - 4 = -25038.
    const std::vector<ContractNoteCharge> cash_charges = {
        {Segment::Cash, ChargeHead::Payin, -25000}, {Segment::Cash, ChargeHead::Exch, -8},
        {Segment::Cash, ChargeHead::Other, -1},     {Segment::Cash, ChargeHead::Stt, -25},
        {Segment::Cash, ChargeHead::Stamp, -4},     {Segment::Cash, ChargeHead::Net, -25038},
    };
    EXPECT_EQ(cash.charges, cash_charges);

    const ParsedContractNote& fno = (*notes)[1];
    EXPECT_EQ(fno.trade_date, make_date(2019, 6, 14));
    EXPECT_EQ(fno.settlement_no, "12345");
    EXPECT_EQ(fno.client_code, "XY9876");
    EXPECT_TRUE(fno.warnings.empty()) << fno.warnings.at(0);
    ASSERT_EQ(fno.trades.size(), 1u);
    EXPECT_EQ(fno.trades[0].symbol, "NIFTY 27JUN19 11800 CE");
    EXPECT_EQ(fno.trades[0].isin, "");
    EXPECT_EQ(fno.trades[0].net_total, 840600);
    // Brokerage comes last although its row stands before the net row: the single figure is placed
    // after the rest, on F&O, the segment this note has trades in. The zeros under Equity make no
    // charge.
    const std::vector<ContractNoteCharge> fno_charges = {
        {Segment::Fno, ChargeHead::Payin, 840600},
        {Segment::Fno, ChargeHead::Net, 838600},
        {Segment::Fno, ChargeHead::Brokerage, -2000},
    };
    EXPECT_EQ(fno.charges, fno_charges);
}

// Which of the amounts after side and exchange is the brokerage, the rate
// and the net total depends on how many there are.
TEST(ZerodhaLegacyNotes, AmountCountTable) {
    struct Case {
        const char* figures;
        const char* side;
        // qty, brokerage, rate, net total; or empty for an unreadable line
        std::string expected;
    };
    // With five figures the third is the brokerage if its size equals the gap between second and
    // fourth: 10.50 - 10.48 = 0.02. At 0.03 it does not fit, so it is read as the rate and
    // brokerage is 0. Six figures need no such match, as the 20.00 in fno_note shows. A quantity
    // of 2.7 is cut to 2, while the net total stays as printed.
    const Case cases[] = {
        {"10 0.00 0.00", "B", "10 0 0 0"},
        {"10 0.00 0.05", "B", ""},
        {"10 25.00 25.00 250.00", "B", "10 0 25.00 -25000"},
        {"100 10.50 0.02 10.48 1048.00", "S", "100 0.02 10.48 104800"},
        {"100 10.50 0.03 10.48 1048.00", "S", "100 0 0.03 104800"},
        {"100 10.50 (0.02) 10.48 1048.00", "B", "100 -0.02 10.48 -104800"},
        {"100 10.50 0.02 10.48 0.00 1048.00", "B", "100 0.02 10.48 -104800"},
        {"1,000 2.50 2.50 2500.00", "B", "1000 0 2.50 -250000"},
        {"2.7 2.50 2.50 6.75", "B", "2 0 2.50 -675"},
        {"10 25.00", "B", ""},
        {"10 1 2 3 4 5 6", "B", ""},
        {"99999999999999999999 1 1 1", "B", ""},  // a quantity beyond 64 bits
        {"NSE 10 25.00 25.00 250.00", "B", ""},   // the exchange twice
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.figures);
        const std::string line =
            trade_line(std::string("ABCD LTD - EQ ") + c.side + " NSE", c.figures);
        const ParsedContractNote note = only_note(note_text({"Equity", line}));
        if (c.expected.empty()) {
            EXPECT_TRUE(note.trades.empty());
            // The line's continuation words are added after a blank; with none to add, the warning
            // ends in that blank.
            EXPECT_EQ(trade_warnings(note),
                      std::vector<std::string>{"could not read trade line: " + line + " "});
            continue;
        }
        ASSERT_EQ(note.trades.size(), 1u);
        const ContractNoteTrade& t = note.trades[0];
        // Figures keep the decimals they were printed with, so a brokerage read from the note
        // shows as 0.02, and one that was not there as a plain 0.
        EXPECT_EQ(std::to_string(t.qty) + " " + t.brokerage.to_string() + " " + t.rate.to_string() +
                      " " + std::to_string(t.net_total),
                  c.expected);
    }
}

TEST(ZerodhaLegacyNotes, ContinuationLines) {
    // Has no ISIN of its own, so any ISIN the test finds for it must come from the lines below.
    const std::string wrapped = trade_line("ABCD B NSE", "10 25.00 25.00 250.00");
    const std::string second = trade_line("WXYZ LTD B NSE", "1 5.00 5.00 5.00", "7012346");
    struct Case {
        const char* name;
        std::vector<std::string> body;
        std::vector<std::string> isins;  // of the trades read
    };
    // An ISIN counts for the trade above it only within that trade's continuation lines. There are
    // at most three, so after A, B and C the ISIN on the fourth line is not taken. A line of four
    // words, a sub total or the next trade line ends them sooner. An ISIN found there wins over
    // one in the trade line itself.
    const Case cases[] = {
        {"a two-word line gives the ISIN",
         {"Equity", wrapped, "LIMITED INE123A01016"},
         {"INE123A01016"}},
        {"the ISIN in the trade line's own words",
         {"Equity", trade_line("ABCD INE123A01016 B NSE", "10 25.00 25.00 250.00")},
         {"INE123A01016"}},
        {"the wrapped line comes first",
         {"Equity", trade_line("ABCD INE999A01015 B NSE", "10 25.00 25.00 250.00"), "INE123A01016"},
         {"INE123A01016"}},
        {"four words end the continuation",
         {"Equity", wrapped, "INE123A01016 ABCD LIMITED SHARES"},
         {""}},
        {"at most three lines", {"Equity", wrapped, "A", "B", "C", "INE123A01016"}, {""}},
        {"a sub total ends it", {"Equity", wrapped, "Sub Total", "INE123A01016"}, {""}},
        // A used-up line is not read again: this one is no section title.
        {"a continuation is never a title", {"Equity", wrapped, "Currency", second}, {"", ""}},
        {"the next trade line ends it",
         {"Equity", wrapped, second, "INE123A01016"},
         {"", "INE123A01016"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedContractNote note = only_note(note_text(c.body));
        // A trade without an ISIN is still a good trade, so the cases expecting an empty one must
        // not warn either.
        EXPECT_TRUE(trade_warnings(note).empty()) << trade_warnings(note).at(0);
        std::vector<std::string> isins;
        for (const ContractNoteTrade& t : note.trades) {
            isins.push_back(t.isin);
            // Guards the Currency case: had the continuation line also been read as a title, the
            // second trade would land in the currency segment.
            EXPECT_EQ(t.segment, Segment::Cash);
        }
        EXPECT_EQ(isins, c.isins);
    }

    // An unreadable trade line names its continuation lines too.
    const std::string bad = trade_line("ABCD B NSE", "10");
    const ParsedContractNote note = only_note(note_text({"Equity", bad, "LIMITED", "SHARES"}));
    EXPECT_EQ(trade_warnings(note),
              std::vector<std::string>{"could not read trade line: " + bad + " LIMITED SHARES"});
}

TEST(ZerodhaLegacyNotes, SideExchangeSymbolAndSection) {
    struct Case {
        const char* name;
        std::vector<std::string> body;
        std::string trade;  // "segment exchange side symbol", or empty for a warning
    };
    // The side is the letter next to the exchange, so the B in CLASS B stays in the name. A
    // missing exchange is filled in as MCX for commodities but makes the line unreadable
    // elsewhere. The segment comes from the latest section title, and without a title a trade
    // cannot be placed. The series after the dash is cut from the symbol.
    const Case cases[] = {
        {"a commodity line without exchange column",
         {"MCX-F&O", trade_line("CRUDEOIL 19JUL19 S", "1 4500.00 4500.00 4500.00")},
         "COMM MCX S CRUDEOIL 19JUL19"},
        {"the Commodity title",
         {"Commodity", trade_line("GOLDM B MCX", "1 5.00 5.00 5.00")},
         "COMM MCX B GOLDM"},
        {"no exchange outside commodities",
         {"Equity", trade_line("ABCD LTD B", "10 25.00 25.00 250.00")},
         ""},
        {"a trade line before any section title",
         {trade_line("ABCD B NSE", "1 5.00 5.00 5.00")},
         ""},
        {"a side letter inside the name",
         {"Equity", trade_line("XYZ CLASS B SHARES - EQ S BSE", "1 5.00 5.00 5.00")},
         "CASH BSE S XYZ CLASS B SHARES"},
        {"the series cut without a blank after the dash",
         {"Currency", trade_line("USDINR 26JUN19 FUT -CDS B CDS", "1 5.00 5.00 5.00")},
         "CDS CDS B USDINR 26JUN19 FUT"},
        {"fewer than six words", {"Equity", "1 09:20:11 2 09:20:12 B"}, ""},
        {"a title changes the section",
         {"Equity", "Futures and Options", trade_line("NIFTY FUT B NFO", "1 5.00 5.00 5.00")},
         "FNO NFO B NIFTY FUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedContractNote note = only_note(note_text(c.body));
        if (c.trade.empty()) {
            EXPECT_TRUE(note.trades.empty());
            // One warning for the line, so a refused trade is reported and not silently dropped.
            EXPECT_EQ(trade_warnings(note).size(), 1u);
            continue;
        }
        ASSERT_EQ(note.trades.size(), 1u) << (note.warnings.empty() ? "" : note.warnings[0]);
        const ContractNoteTrade& t = note.trades[0];
        EXPECT_EQ(
            std::string(segment_code(t.segment)) + " " + t.exchange + " " + t.side + " " + t.symbol,
            c.trade);
    }
}

TEST(ZerodhaLegacyNotes, FieldsAndFileRules) {
    // Labelled fields.
    const ParsedContractNote iso = only_note(
        "CONTRACT NOTE CUM BILL\nCONTRACT NOTE NO.: 7\nTRADE DATE 2019-06-14 SETTLEMENT NO "
        "12345\nUCC of Client AB1234\nUCC of Client ZZ0000\n");
    // The date is given in ISO form here and day first in NOTE_HEAD; both must give the same day,
    // even with the settlement number on the same line.
    EXPECT_EQ(iso.trade_date, make_date(2019, 6, 14));
    EXPECT_EQ(iso.settlement_no, "12345");
    EXPECT_EQ(iso.client_code, "AB1234");  // the first code stays
    EXPECT_EQ(iso.cn_no, "7");

    // No-break spaces and minus signs read as blanks and hyphens.
    const ParsedContractNote nbsp = only_note(
        "CONTRACT NOTE CUM BILL\nCONTRACT NOTE NO.:\u00A09\nTRADE DATE 14/06/2019\nEquity\n" +
        trade_line("ABCD LTD\u00A0\u2212 EQ B NSE", "1 5.00 5.00 5.00"));
    // The label is followed directly by a no-break space, so the number is found only if that
    // space counts as a blank.
    EXPECT_EQ(nbsp.cn_no, "9");
    ASSERT_EQ(nbsp.trades.size(), 1u);
    // The series is cut only at a hyphen, so the minus sign must have been replaced before the
    // symbol was taken.
    EXPECT_EQ(nbsp.trades[0].symbol, "ABCD LTD");

    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The message names the note by whichever field was found, the number or the date. A date with
    // dots counts as no date. In the last case the first note is sound, yet nothing is returned,
    // so a file is never half read.
    const Case cases[] = {
        {"no heading", "CONTRACT NOTE NO.: 7\nTRADE DATE 14/06/2019\n",
         "no Zerodha contract notes found in this file"},
        {"no trade date", "CONTRACT NOTE CUM BILL\nCONTRACT NOTE NO.: 7\n",
         "contract note 7: trade date not found"},
        {"an unreadable trade date",
         "CONTRACT NOTE CUM BILL\nCONTRACT NOTE NO.: 7\nTRADE DATE 14.06.2019\n",
         "contract note 7: trade date not found"},
        {"no number", "CONTRACT NOTE CUM BILL\nTRADE DATE 14/06/2019\n",
         "contract note dated 2019-06-14: number not found"},
        {"the second note fails the file",
         note_text({}) + "CONTRACT NOTE CUM TAX INVOICE\nTRADE DATE 15/06/2019\n",
         "contract note dated 2019-06-15: number not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto notes = parse_zerodha_legacy_contract_notes(c.text);
        // The placeholder equals none of the expected errors, so a text that is wrongly accepted
        // shows up as a mismatch.
        EXPECT_EQ(notes ? "<read>" : notes.error(), c.error);
    }
}

TEST(ZerodhaLegacyNotes, ObligationTable) {
    // The first line names the columns and later figures are matched to them by position, the last
    // being the total. The columns add up: 1.00 - 0.10 - 0.01 = 0.89 for equity, and 3.00 - 0.30 -
    // 0.03 - 0.04 = 2.63 for currency. The net row closes the table, so the stamp duty below it is
    // not a charge.
    const std::string text = note_text({
        "Equity T+1 Futures and Options Currency XYZ NET TOTAL",
        "Pay in / Pay out Obligation 1.00 2.00 3.00 4.00 10.00",
        "Equity",  // ignored inside the table
        "Taxable value of Supply (Brokerage Charges) (0.10) (0.20) (0.30) 0.00 (0.60)",
        "C G S T (Rate 9% Charges) (0.01) (0.02) (0.03) 0.00 (0.06)",
        "UTT 0.00 0.00 (0.04) 0.00 (0.04)",
        "Commodities Transaction Tax 0.00 0.00 0.00 (0.05) (0.05)",
        "Net Amount Receivable 0.89 1.78 2.63 3.95 9.25",
        "Stamp Duty 1.00 1.00 1.00 1.00 4.00",  // after the table
    });
    const ParsedContractNote note = only_note(text);
    // The totals column is not stored, and zeros make no charge. UTT has no head of its own here
    // and comes out as Other.
    const std::vector<ContractNoteCharge> expected = {
        {Segment::Cash, ChargeHead::Payin, 100},    {Segment::Fno, ChargeHead::Payin, 200},
        {Segment::Cds, ChargeHead::Payin, 300},     {Segment::Cash, ChargeHead::Brokerage, -10},
        {Segment::Fno, ChargeHead::Brokerage, -20}, {Segment::Cds, ChargeHead::Brokerage, -30},
        {Segment::Cash, ChargeHead::Cgst, -1},      {Segment::Fno, ChargeHead::Cgst, -2},
        {Segment::Cds, ChargeHead::Cgst, -3},       {Segment::Cds, ChargeHead::Other, -4},
        {Segment::Cash, ChargeHead::Net, 89},       {Segment::Fno, ChargeHead::Net, 178},
        {Segment::Cds, ChargeHead::Net, 263},
    };
    EXPECT_EQ(note.charges, expected);
    // The fourth column names no segment: its figures are dropped, each
    // with a warning.
    EXPECT_EQ(note.warnings, (std::vector<std::string>{"PAYIN in unknown segment column",
                                                       "CTT in unknown segment column",
                                                       "NET in unknown segment column"}));
}

TEST(ZerodhaLegacyNotes, LineHelpers) {
    // Times are judged by shape alone, two characters between colons, so letters pass but 9:20:11
    // does not. The order and trade numbers must be digits throughout, which rules out 2a.
    EXPECT_TRUE(is_trade_line_start("1 09:20:11 2 09:20:12"));
    EXPECT_TRUE(is_trade_line_start("1 ab:cd:ef 2 xx:xx:xx anything"));
    EXPECT_FALSE(is_trade_line_start("1 09:20:11 2"));
    EXPECT_FALSE(is_trade_line_start("1 09:20:11 2a 09:20:12"));
    EXPECT_FALSE(is_trade_line_start("1 9:20:11 2 09:20:12"));
    EXPECT_FALSE(is_trade_line_start("Sub Total 1 2"));

    // INE12345678 has 11 characters where an ISIN has 12, so it is passed over for the next word.
    // The ISIN on the last line is whole too but comes later.
    const std::vector<std::string_view> lines = {"ABCD LIMITED", "X INE12345678 INE123A01016",
                                                 "INE999A01015"};
    EXPECT_EQ(find_first_isin_word(lines), "INE123A01016");
    EXPECT_EQ(find_first_isin_word(std::span(lines).first(1)), std::nullopt);
}

// A generated note, saved as a PDF protected with the PAN: its layout text is
// the generator's, and it imports into a new book.
TEST(ZerodhaLegacyNotes, ImportsAGeneratedPdfIntoANewBook) {
    const std::vector<LegacyNoteSpec> samples = {test::sample_legacy_note(), fno_note()};
    const std::string pdf = test::zerodha_legacy_note_pdf(samples);
    // Checked on the unprotected PDF first, so that a fault in text extraction shows here and not
    // as a failed import.
    EXPECT_EQ(extract_pdf_layout_text(pdf, ""), test::zerodha_legacy_note_text(samples));
    auto locked = test::encrypt_pdf(pdf, "ABCDE1234F", "owner", test::PdfCipher::Aes256);
    ASSERT_TRUE(locked) << locked.error();

    // Declared before the book and therefore destroyed after it, so the folder outlasts the open
    // database.
    test::TempDataFolder folder;
    // The holder's PAN is given in lower case although the PDF is locked with the upper-case form.
    // PDF passwords are case-sensitive, so the import succeeds only if the case is changed on the
    // way.
    Book book = test::make_book(test::book_request("Holder", false, "abcde1234f"));
    auto outcome = import_broker_file(book, "/downloads/CN_20190614.pdf", *locked);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 2);
    // Accounts follow the client code in each note, so one file can fill two accounts of the same
    // book.
    EXPECT_EQ(outcome->accounts, (std::vector<std::string>{"ZERODHA AB1234", "ZERODHA XY9876"}));
    EXPECT_TRUE(outcome->messages.empty()) << outcome->messages.at(0);
    // Each row is joined into one text. The F&O trade has no ISIN and shows two blanks in a row;
    // the column must hold an empty text, since a null would make the whole joined value null.
    auto trades = book.db.query_all<std::string>(
        "SELECT segment||' '||symbol||' '||isin||' '||qty||' '||brokerage||' '||rate||' '||"
        "net_total FROM trades ORDER BY id");
    ASSERT_TRUE(trades) << trades.error();
    EXPECT_EQ(*trades, (std::vector<std::string>{"CASH ABCD LTD INE123A01016 10 0.00 25.00 -25000",
                                                 "FNO NIFTY 27JUN19 11800 CE  75 20.00 112.08 "
                                                 "840600"}));
    // Six charges from the cash note and three from the F&O note.
    EXPECT_EQ(test::count_rows(book, "cn_charges"), 9);
    auto other = book.db.query_one<int64_t>(
        "SELECT amount FROM cn_charges WHERE segment='CASH' AND ctype='OTHER'");
    // The query can fail, or succeed and find no row, so both layers are checked before the double
    // dereference.
    ASSERT_TRUE(other && *other);
    EXPECT_EQ(**other, -1);
}

}  // namespace
}  // namespace qm
