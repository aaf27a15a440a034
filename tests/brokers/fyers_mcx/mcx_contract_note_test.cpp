/*
 * Checks how the text of an MCX contract note becomes a header, trades, charges and warnings. Most
 * tests alter one part of a generated note, parse its text and compare the result; some write the
 * text by hand to reach a single rule. Amounts are signed paise, negative for money the client
 * pays. A trade line with unusable figures or a total that disagrees becomes a warning in the
 * note, while a missing number or date fails the whole parse. The last test takes the sample note
 * through PDF text, decryption and import into a book.
 */
#include "brokers/fyers_mcx/mcx_contract_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brokers/layout/pdf_text.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fyers_mcx_note.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "text/text.h"

namespace qm {
namespace {

using test::FyersMcxNoteSpec;
using test::FyersMcxTradeRow;

// The part before the underscore becomes the client code, so a note read with this default source
// belongs to AB1234.
constexpr const char* SOURCE = "AB1234_20241219.pdf";

// A parse error is recorded as a failure without ending the test, and an empty note is returned,
// so the caller's checks carry on with empty fields. A caller that indexes into the trades
// therefore has to check their number first.
ParsedContractNote read_note(const FyersMcxNoteSpec& note_spec, std::string_view source = SOURCE) {
    auto note = parse_fyers_mcx_contract_note(test::fyers_mcx_note_text(note_spec), source);
    EXPECT_TRUE(note) << note.error();
    return note.value_or(ParsedContractNote{});
}

// A note of one trade whose figures are given, with no totals.
FyersMcxNoteSpec one_trade(std::vector<std::string> numbers, std::string side = "BUY") {
    // The fields not set here stay at the fixture's defaults. A caller may still add totals or
    // charges to the returned spec before it is turned into text.
    FyersMcxNoteSpec n;
    FyersMcxTradeRow t;
    t.numbers = std::move(numbers);
    t.side = std::move(side);
    n.trades = {t};
    return n;
}

TEST(FyersMcxNotes, ReadsTheSampleNote) {
    const ParsedContractNote note = read_note(test::sample_fyers_mcx_note());
    EXPECT_EQ(note.cn_no, "MCX-000123");  // leading zeros kept
    EXPECT_EQ(note.trade_date, make_date(2024, 12, 19));
    EXPECT_EQ(note.settlement_no, "");
    EXPECT_EQ(note.client_code, "AB1234");
    // The message is evaluated only when the check fails, which is when a first warning exists, so
    // at(0) does not throw on a good note.
    EXPECT_TRUE(note.warnings.empty()) << note.warnings.at(0);

    // This has to stop the test on a mismatch, because the lines below index both trades.
    ASSERT_EQ(note.trades.size(), 2u);
    const ContractNoteTrade& buy = note.trades[0];
    EXPECT_EQ(buy.order_no, "1001");
    EXPECT_EQ(buy.trade_no, "5001");
    EXPECT_EQ(buy.trade_time, "10:15:22");
    EXPECT_EQ(buy.symbol, "CRUDEOIL 19Dec2024 FUT");
    EXPECT_EQ(buy.expiry, make_date(2024, 12, 19));
    EXPECT_EQ(buy.isin, "");
    EXPECT_EQ(buy.exchange, "MCX");
    EXPECT_EQ(buy.side, 'B');
    EXPECT_EQ(buy.rate.to_string(), "6500.00");
    EXPECT_EQ(buy.qty, 200);  // the net amount divided by the rate
    // The brokerage of the note is not spread over its trades; it appears once, in the charges
    // below.
    EXPECT_EQ(buy.brokerage.to_string(), "0");
    // 200 at 6500.00 is 1,300,000.00 rupees, or 130,000,000 paise, negative because a buy is money
    // paid out.
    EXPECT_EQ(buy.net_total, -130000000);
    EXPECT_EQ(buy.segment, Segment::Comm);
    const ContractNoteTrade& sell = note.trades[1];
    EXPECT_EQ(sell.symbol, "GOLDM 05Feb2025 FUT");
    EXPECT_EQ(sell.expiry, make_date(2025, 2, 5));
    EXPECT_EQ(sell.side, 'S');
    EXPECT_EQ(sell.qty, 1);
    // One at 77000.00 is 7,700,000 paise, positive because a sale brings money in.
    EXPECT_EQ(sell.net_total, 7700000);

    // Brokerage Total and a zero IGST add nothing.
    const std::vector<ContractNoteCharge> charges = {
        {Segment::Comm, ChargeHead::Brokerage, -4000}, {Segment::Comm, ChargeHead::Exch, -2600},
        {Segment::Comm, ChargeHead::Clearing, -100},   {Segment::Comm, ChargeHead::Ctt, -1300},
        {Segment::Comm, ChargeHead::Stamp, -1200},     {Segment::Comm, ChargeHead::Sebi, -138},
        {Segment::Comm, ChargeHead::Cgst, -600},       {Segment::Comm, ChargeHead::Sgst, -600},
    };
    // Vector equality also fixes the order of the charges and proves that no further entry was
    // added.
    EXPECT_EQ(note.charges, charges);
}

// The last two figures of a trade line are the rate and the net amount, and the quantity is worked
// out from them: 1300000.00 / 6500.00 gives 200, although the first figure says 2. Just when the
// rate is 0, where a division is impossible, does the first figure serve as the quantity.
TEST(FyersMcxNotes, TradeLines) {
    struct Case {
        const char* name;
        std::vector<std::string> numbers;
        std::string side;
        std::string expected;  // "qty rate net", "warning" or "none"
    };
    // Rounding examples: 10.00 / 3.00 is 3.33 and gives 3, while 10.00 / 4.00 is exactly 2.5 and
    // gives 3. At rate 0 the figure 2.99 is cut to 2, not rounded. The sign of the net total comes
    // from the side word, so (10.00) on a sale ends as +1000 paise. "Buy" is not a side word, as
    // the match depends on case; such a line is passed over without a warning.
    const Case cases[] = {
        {"quantity from amount and rate",
         {"2", "6500.00", "1300000.00"},
         "BUY",
         "200 6500.00 -130000000"},
        {"rate 0: the first figure in units",
         {"2", "0.00", "1300000.00"},
         "BUY",
         "2 0.00 -130000000"},
        {"rate 0 drops the fraction", {"2.99", "0.00", "10.00"}, "SELL", "2 0.00 1000"},
        {"rounded to the nearest", {"1", "3.00", "10.00"}, "SELL", "3 3.00 1000"},
        {"halves away from zero", {"1", "4.00", "10.00"}, "SELL", "3 4.00 1000"},
        {"a negative amount is made positive for a sale",
         {"1", "5.00", "(10.00)"},
         "SELL",
         "2 5.00 1000"},
        {"rate and amount are the last two",
         {"1", "x", "2", "5.00", "10.00"},
         "BUY",
         "2 5.00 -1000"},
        {"one figure", {"2", "lots"}, "BUY", "warning"},
        {"no side word", {"2", "6500.00", "1300000.00"}, "Buy", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedContractNote note = read_note(one_trade(c.numbers, c.side));
        // The outcome is folded into one string so that a single comparison covers the three
        // possible results: a trade, a warning or neither.
        std::string got;
        if (!note.trades.empty()) {
            const ContractNoteTrade& t = note.trades[0];
            got = std::to_string(t.qty) + " " + t.rate.to_string() + " " +
                  std::to_string(t.net_total);
        } else if (!note.warnings.empty()) {
            got = "warning";
            // The spec has no totals, so the trade line is the last line of the text. The warning
            // quotes it in trimmed form.
            const std::string line = std::string(
                trimmed_lines(test::fyers_mcx_note_text(one_trade(c.numbers, c.side))).back());
            EXPECT_EQ(note.warnings,
                      std::vector<std::string>{"could not read trade line: " + line});
        } else {
            got = "none";
        }
        EXPECT_EQ(got, c.expected);
    }

    // A line of trade shape needs nine words.
    auto short_line = parse_fyers_mcx_contract_note(
        "Contract Note No 1\nTrade Date 19/12/2024\n1 10:15:22 2 10:15:22 X BUY 1 5.00\n", "a.pdf");
    // The line above has eight words, one too few, so it counts as ordinary text: it gives neither
    // a trade nor a warning.
    ASSERT_TRUE(short_line) << short_line.error();
    EXPECT_TRUE(short_line->trades.empty());
    EXPECT_TRUE(short_line->warnings.empty());
}

// A charge line is matched by its label, whatever the leading asterisks or letter case, and its
// amount comes from the end of the line. A zero amount, an unknown label or the "Brokerage Total"
// line adds no charge.
TEST(FyersMcxNotes, ChargeLines) {
    struct Case {
        const char* line;
        std::vector<ContractNoteCharge> charges;
    };
    // A closing Dr or Cr decides the sign and overrides the figure's own: (12.00) Cr gives +1200.
    // Without a marker the figure keeps its sign, so 40.00 gives +4000 and -0.10 gives -10. "UTT"
    // is booked under the same head as SGST.
    const Case cases[] = {
        {"*Stamp Duty 12.00 Dr", {{Segment::Comm, ChargeHead::Stamp, -1200}}},
        {"**STAMP DUTY (12.00) Cr", {{Segment::Comm, ChargeHead::Stamp, 1200}}},
        {"Brokerage Total 40.00", {}},
        {"Brokerage 40.00", {{Segment::Comm, ChargeHead::Brokerage, 4000}}},
        {"UTT 3.60", {{Segment::Comm, ChargeHead::Sgst, 360}}},
        {"IGST 0.00 Dr", {}},
        {"SEBITOC 0.10 Dr", {{Segment::Comm, ChargeHead::Sebi, -10}}},
        {"SEBI Fee -0.10", {{Segment::Comm, ChargeHead::Sebi, -10}}},
        {"Commodities Transaction Tax 5.00 Dr", {{Segment::Comm, ChargeHead::Ctt, -500}}},
        {"Transaction Charges 2.00 DR", {}},  // the marker is case-sensitive
        {"Other Charges 2.00 Dr", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The number and date lines are needed even here, since the parse fails without them.
        auto note = parse_fyers_mcx_contract_note(
            std::string("Contract Note No 1\nTrade Date 19/12/2024\n") + c.line + "\n", "a.pdf");
        ASSERT_TRUE(note) << note.error();
        EXPECT_EQ(note->charges, c.charges);
    }

    struct Amount {
        std::vector<std::string_view> words;
        bool found;
        Paise amount;
    };
    // The figure is the word just before the marker, or the last word when there is no marker. A
    // marker alone, a word that is not a number, and an empty list all report found as false with
    // amount 0.
    const Amount amounts[] = {
        {{"Stamp", "12.00", "Dr"}, true, -1200},
        {{"x", "(12.00)", "Dr"}, true, -1200},
        {{"x", "(12.00)", "Cr"}, true, 1200},
        {{"x", "-3.00"}, true, -300},
        {{"Dr"}, false, 0},
        {{"x", "abc"}, false, 0},
        {{"x", "abc", "Cr"}, false, 0},
        {{}, false, 0},
    };
    for (const Amount& a : amounts) {
        const McxChargeAmount got = read_mcx_charge_amount(a.words);
        EXPECT_EQ(got.found, a.found);
        EXPECT_EQ(got.amount, a.amount);
    }
}

// Two comparisons are covered: the sum of the trades against the aggregate, and the aggregate plus
// the charges against the contract amount. A difference of 2 paise passes in both, and 3 gives a
// warning.
TEST(FyersMcxNotes, TotalsAgreeWithinTwoPaise) {
    struct Case {
        const char* name;
        std::string amount;  // of the one buy
        std::optional<std::string> aggregate;
        std::optional<std::string> contract;
        std::vector<std::string> warnings;
    };
    // For the second comparison, -130000.00 plus the charge of -12.00 is -130012.00, so a contract
    // amount of -130012.02 passes and -130012.03 does not. Without an aggregate neither comparison
    // is made, however far apart the figures are. Warnings print amounts with Indian digit
    // grouping, as in 1,30,000.03.
    const Case cases[] = {
        {"2 paise off", "130000.02", "(130000.00)", std::nullopt, {}},
        {"3 paise off",
         "130000.03",
         "(130000.00)",
         std::nullopt,
         {"MCX: trades add up to -1,30,000.03 but the note's aggregate is -1,30,000.00"}},
        {"contract amount 2 paise off", "130000.00", "130000.00 Dr", "130012.02 Dr", {}},
        {"contract amount 3 paise off",
         "130000.00",
         "130000.00 Dr",
         "130012.03 Dr",
         {"MCX: aggregate -1,30,000.00 + charges -12.00 does not equal contract amount "
          "-1,30,012.03"}},
        {"no aggregate, no test", "1.00", std::nullopt, "5.00 Cr", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FyersMcxNoteSpec n = one_trade({"1", "6500.00", c.amount});
        n.aggregate = c.aggregate;
        n.contract_amount = c.contract;
        // This charge takes part in the contract amount comparison alone; the trades are compared
        // with the aggregate before charges.
        n.charges = {{"*Stamp Duty", "12.00", "Dr"}};
        EXPECT_EQ(read_note(n).warnings, c.warnings);
    }
}

TEST(FyersMcxNotes, NumberDateAndClient) {
    struct Case {
        const char* source;
        std::string client;
    };
    // The client code is the upper-cased text before the underscore. What follows need not be a
    // date, and a name without an underscore gives an empty code, not an error.
    const Case cases[] = {{"AB1234_20241219.pdf", "AB1234"},
                          {"note.pdf", ""},
                          {"ab1234_dec.pdf", "AB1234"},
                          {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(read_note(test::sample_fyers_mcx_note(), c.source).client_code, c.client);
    }

    FyersMcxNoteSpec no_date = test::sample_fyers_mcx_note();
    // Dots are not accepted between the parts of the date, so this note counts as having none.
    no_date.trade_date = "19.12.2024";
    FyersMcxNoteSpec no_number = test::sample_fyers_mcx_note();
    // The label is present but has no digits after it, which is treated like a missing number.
    no_number.cn_no = "pending";
    auto a = parse_fyers_mcx_contract_note(test::fyers_mcx_note_text(no_date), "x_1.pdf");
    auto b = parse_fyers_mcx_contract_note(test::fyers_mcx_note_text(no_number), "x_1.pdf");
    EXPECT_EQ(a ? "<read>" : a.error(), "x_1.pdf: trade date not found");
    EXPECT_EQ(b ? "<read>" : b.error(), "x_1.pdf: contract note number not found");

    // The first label line with digits gives the number; the date is read
    // from the first digit after its label.
    auto later = parse_fyers_mcx_contract_note(
        "Contract Note No :\nContract Note No : 42 / 7\nTrade Date: on 05/01/2025 (Sunday)\n",
        "a.pdf");
    // The first label line above has no digits and is passed over. From the second, 42 is taken
    // and "/ 7" is left out; in the date line the word "on" and the weekday are ignored.
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->cn_no, "MCX-42");
    EXPECT_EQ(later->trade_date, make_date(2025, 1, 5));
}

TEST(FyersMcxNotes, SymbolWords) {
    // A word is rewritten when it is a day, a three-letter month in either case and a two-digit
    // year that form a real date: 5feb25 becomes 05Feb2025. 31 February, a spelled-out month and a
    // bare year stay as they are.
    const std::vector<std::string_view> words = {"CRUDEOIL", "19DEC24",      "5feb25", "FUT",
                                                 "31FEB24",  "19DECEMBER24", "2024"};
    EXPECT_EQ(format_mcx_symbol_words(words),
              (std::vector<std::string>{"CRUDEOIL", "19Dec2024", "05Feb2025", "FUT", "31FEB24",
                                        "19DECEMBER24", "2024"}));
}

// A generated note, saved as a PDF protected with the PAN: its layout text is
// the generator's, and it imports into a new book under the client its file
// name gives.
TEST(FyersMcxNotes, ImportsAGeneratedPdfIntoANewBook) {
    const FyersMcxNoteSpec note_spec = test::sample_fyers_mcx_note();
    const std::string pdf = test::fyers_mcx_note_pdf(note_spec);
    // This equality ties the tests above to real files: they parse the generator's text directly,
    // and here the same text comes out of the PDF.
    EXPECT_EQ(extract_pdf_layout_text(pdf, ""), test::fyers_mcx_note_text(note_spec));
    auto locked = test::encrypt_pdf(pdf, "ABCDE1234F", "owner", test::PdfCipher::Aes256);
    ASSERT_TRUE(locked) << locked.error();

    test::TempDataFolder folder;
    // The PAN is given in lower case while the file is locked with the upper-case form, so the
    // import must open the file regardless of how the book was given it.
    Book book = test::make_book(test::book_request("Holder", false, "abcde1234f"));
    auto outcome = import_broker_file(book, "/downloads/fyers/AB1234_20241219.pdf", *locked);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->added, 1);
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"FYERS AB1234"});
    EXPECT_TRUE(outcome->messages.empty()) << outcome->messages.at(0);
    auto note = book.db.query_one<std::string>("SELECT cn_no||' '||trade_date FROM contract_notes");
    // The first test is for the query having run, the second for a row having been found; both
    // must hold before the double dereference.
    ASSERT_TRUE(note && *note);
    EXPECT_EQ(**note, "MCX-000123 2024-12-19");
    // In SQL, joining with a NULL gives NULL, so a column left unset would spoil the whole string
    // and not just its own part.
    auto trades = book.db.query_all<std::string>(
        "SELECT segment||' '||exchange||' '||symbol||' '||expiry||' '||qty||' '||rate||' '||"
        "net_total FROM trades ORDER BY id");
    ASSERT_TRUE(trades) << trades.error();
    EXPECT_EQ(*trades, (std::vector<std::string>{
                           "COMM MCX CRUDEOIL 19Dec2024 FUT 2024-12-19 200 6500.00 -130000000",
                           "COMM MCX GOLDM 05Feb2025 FUT 2025-02-05 1 77000.00 7700000"}));
    // The same eight charges as in the parsed sample; the zero IGST and the brokerage total leave
    // no rows.
    EXPECT_EQ(test::count_rows(book, "cn_charges"), 8);

    // Importing the same bytes again must count the note as skipped and leave the two trades as
    // they were.
    auto again = import_broker_file(book, "/downloads/fyers/AB1234_20241219.pdf", *locked);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->skipped, 1);
    EXPECT_EQ(test::count_rows(book, "trades"), 2);
}

}  // namespace
}  // namespace qm
