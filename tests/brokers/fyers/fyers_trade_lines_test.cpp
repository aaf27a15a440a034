/*
 * Checks how lines of contract note text are recognised as trades and read into ContractNoteTrade
 * values. A line is judged by its order number or time, its side letter and the numbers after it.
 * Neighbouring lines then supply what it lacks: an order number or bracketed name before it, a
 * wrapped contract after it, an ISIN from a Symbol line, a segment from a clearing code. The order
 * of lines therefore matters, and a line used by one trade is gone for the next.
 */
#include "brokers/fyers/fyers_trade_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fyers_note.h"

namespace qm {
namespace {

// Order number and time, trade number and time, security with its exchange in brackets, side,
// quantity, then the money columns ending in the net total. Several tests share this line, so
// changing a word changes their expected values.
constexpr std::string_view CASH_LINE =
    "1100000123456 09:15:01 2024000111 09:15:02 RELIANCE INDUSTRIES LTD (RELIANCE NSE) B 10 "
    "2500.00 0.00 25000.00";

// A caller that passes no list requires the text to parse without warnings. With a list, its old
// content is replaced and the caller does the checking.
std::vector<ContractNoteTrade> read(std::string_view text,
                                    std::vector<std::string>* warnings = nullptr) {
    std::vector<std::string> w;
    std::vector<ContractNoteTrade> trades = parse_fyers_trade_lines(text, w);
    if (warnings) {
        *warnings = w;
    } else {
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(w.empty()) << w.front();
    }
    return trades;
}

// The cut leaves two digits to the hour: 110000012345610:15:32 has fifteen digits before the first
// colon, thirteen for the number and 10 for the hour. A bare time, or a word with letters in it,
// gives an empty result.
TEST(FyersTradeLines, CutsTheDigitsBeforeAGluedTime) {
    const struct {
        std::string_view word;
        std::string_view cut;
    } cases[] = {
        {"2024000111", "2024000111"},
        {"110000012345610:15:32", "1100000123456"},
        {"10:15:32", ""},
        {"5:15:32", ""},
        {"12AB", ""},
        {"RELIANCE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word));
        EXPECT_EQ(cut_glued_time(c.word), c.cut);
    }
}

// Which lines are trade lines, and what the side and numbers of each are.
TEST(FyersTradeLines, RecognisesTradeLines) {
    using N = std::vector<std::string_view>;
    // Four numbers follow the side letter, or five when an adjustment stands before the net total:
    // 10 x 2500.00 + 12.50 = 25012.50. A time that opens the line needs a two-digit hour, so
    // 9:15:01 is refused where 10:15:01 passes.
    const struct {
        std::string_view line;
        bool trade;
        N numbers;
    } cases[] = {
        {CASH_LINE, true, {"10", "2500.00", "0.00", "25000.00"}},
        // A remark letter after the numbers is passed over; B and S are no remarks.
        {"1100000123456 09:15:01 2024000111 09:15:02 X B 10 2500.00 0.00 25000.00 E",
         true,
         {"10", "2500.00", "0.00", "25000.00"}},
        {"1100000123456 09:15:01 2024000111 09:15:02 X B 10 2500.00 0.00 25000.00 S", false, {}},
        {"1100000123456 09:15:01 2024000111 09:15:02 X B 10 2500.00 0.00 12.50 25012.50",
         true,
         {"10", "2500.00", "0.00", "12.50", "25012.50"}},
        // The first number is a quantity.
        {"1100000123456 09:15:01 2024000111 09:15:02 X B 10.5 2500.00 0.00 25000.00", false, {}},
        // A line starting with a time, one with a time glued to the order number.
        {"10:15:01 2024000111 09:15:02 X S 10 2500.00 0.00 25000.00",
         true,
         {"10", "2500.00", "0.00", "25000.00"}},
        {"9:15:01 2024000111 09:15:02 X S 10 2500.00 0.00 25000.00", false, {}},
        {"110000012345609:15:01 X S 10 2500.00 0.00 25000.00",
         true,
         {"10", "2500.00", "0.00", "25000.00"}},
        // A short number needs a time word elsewhere on the line.
        {"12345 X 09:15:02 S 10 2500.00 0.00 25000.00",
         true,
         {"10", "2500.00", "0.00", "25000.00"}},
        {"12345 X Y S 10 2500.00 0.00 25000.00", false, {}},
        {"B 10 2500.00 0.00 25000.00", false, {}},  // five words
        {"Sub Total B 10 2500.00 0.00 25000.00", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const FyersTradeLineScan scan(c.line);
        ASSERT_EQ(scan.size(), 1u);
        EXPECT_EQ(scan.is_trade_line(0), c.trade);
        if (c.trade) {
            EXPECT_EQ(scan.numbers(0), c.numbers);
        }
    }

    // Totals, a Symbol line, a table header, a lone clearing code and another trade line can all
    // stand next to a trade without belonging to it. Only index 6, the expiry, strike and option
    // type, may be joined to a contract name.
    const std::string lines =
        "NET 12.00\nSub Total\nTotal 3\nSymbol : X\nDescription NCLCM Total\nNCLFO\n"
        "27JUN2024 23000.00 CE\n" +
        std::string(CASH_LINE);
    const FyersTradeLineScan scan(lines);
    for (size_t i = 0; i < scan.size(); ++i) {
        SCOPED_TRACE(scan.text(i));
        EXPECT_EQ(scan.is_trade_continuation_line(i), i == 6);
    }
}

TEST(FyersTradeLines, ReadsTheFieldsOfTradeLines) {
    // The net total is the last number in paise, signed by the side: B 25000.00 gives -2'500'000.
    // Of five numbers the fourth is passed over, as the last already includes it: 19500.00 - 12.00
    // = 19488.00. The Decimal is the third number, so 20.00 and not 120.50 in the glued case.
    const struct {
        std::string_view name;
        // A stray whole number in a contract is dropped, like 123 after OPTIDX or 5 after the
        // expiry, while the strike before CE or PE stays even without decimals, as in 23000 PE.
        std::string text;
        // The instrument word outranks a cash heading: FUTCUR is currency and OPTSTK is F&O below
        // NCLCM. For OPTFUT the commodity heading decides. The exchange is NSE where none is
        // printed.
        ContractNoteTrade trade;  // of the last trade line
    } cases[] = {
        {"equity in brackets, ISIN of its Symbol line",
         "Symbol : RELIANCE-EQ INE002A01018\n" + std::string(CASH_LINE),
         {"1100000123456",
          "2024000111",
          "09:15:02",
          "RELIANCE",
          "INE002A01018",
          "NSE",
          10,
          {},
          *Decimal::parse("0.00"),
          -2'500'000,
          'B',
          std::nullopt,
          Segment::Cash}},
        {"equity named on a Symbol line, five numbers",
         "Symbol : TCS-EQ INE467B01029 Net TATA CONSULTANCY SERVICES 19500.00\n"
         "1100000123459 10:20:01 2024000113 10:20:02 TATA CONSULTANCY SERVICES LTD S 5 3900.00 "
         "0.00 -12.00 19488.00 E",
         {"1100000123459",
          "2024000113",
          "10:20:02",
          "TCS",
          "INE467B01029",
          "NSE",
          5,
          {},
          *Decimal::parse("0.00"),
          1'948'800,
          'S',
          std::nullopt,
          Segment::Cash}},
        {"thirteen-digit order number, option",
         "1100000123456 10:15:32 OPTIDX 123 NIFTY 27JUN2024 23000.00 CE B 50 120.50 0.00 6025.00",
         {"1100000123456",
          "",
          "10:15:32",
          "OPTIDX NIFTY 27JUN2024 23000.00 CE",
          "",
          "NSE",
          50,
          {},
          *Decimal::parse("0.00"),
          -602'500,
          'B',
          std::nullopt,
          Segment::Fno}},
        {"glued time, contract wrapped onto the next line",
         "110000012345710:15:31 2024000112 10:15:32 OPTIDX NIFTY B 50 120.50 20.00 6025.00\n"
         "27JUN2024 5 23000 PE",
         {"1100000123457",
          "2024000112",
          "10:15:32",
          "OPTIDX NIFTY 27JUN2024 23000 PE",
          "",
          "NSE",
          50,
          {},
          *Decimal::parse("20.00"),
          -602'500,
          'B',
          std::nullopt,
          Segment::Fno}},
        {"a time first: the order number is the line before",
         "1100000123458\n10:20:01 2024000113 10:20:02 (TCS BSE) S 5 3900.00 0.00 19500.00",
         {"1100000123458",
          "2024000113",
          "10:20:02",
          "TCS",
          "",
          "BSE",
          5,
          {},
          *Decimal::parse("0.00"),
          1'950'000,
          'S',
          std::nullopt,
          Segment::Cash}},
        {"a currency future under a cash heading",
         "NCLCM\n1100000123460 11:00:00 2024000115 11:00:01 FUTCUR USDINR 26JUN2024 S 1000 83.50 "
         "0.00 83500.00",
         {"1100000123460",
          "2024000115",
          "11:00:01",
          "FUTCUR USDINR 26JUN2024",
          "",
          "NSE",
          1000,
          {},
          *Decimal::parse("0.00"),
          8'350'000,
          'S',
          std::nullopt,
          Segment::Cds}},
        {"an option under a commodity heading",
         "NCLCO\n1100000123461 11:00:00 2024000116 11:00:01 OPTFUT CRUDEOIL 17JUN2024 6500 CE B "
         "100 42.00 0.00 4200.00",
         {"1100000123461",
          "2024000116",
          "11:00:01",
          "OPTFUT CRUDEOIL 17JUN2024 6500 CE",
          "",
          "NSE",
          100,
          {},
          *Decimal::parse("0.00"),
          -420'000,
          'B',
          std::nullopt,
          Segment::Comm}},
        {"an option under a cash heading is F&O",
         "NCLCM\n1100000123462 11:00:00 2024000117 11:00:01 OPTSTK SBIN 27JUN2024 5 800.00 PE B "
         "1500 "
         "4.00 0.00 6000.00",
         {"1100000123462",
          "2024000117",
          "11:00:01",
          "OPTSTK SBIN 27JUN2024 800.00 PE",
          "",
          "NSE",
          1500,
          {},
          *Decimal::parse("0.00"),
          -600'000,
          'B',
          std::nullopt,
          Segment::Fno}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const std::vector<ContractNoteTrade> trades = read(c.text);
        ASSERT_FALSE(trades.empty());
        EXPECT_EQ(trades.back(), c.trade);
    }
}

// A line between two trade lines goes to the first as its continuation; the
// second does not take it again as the line before it.
TEST(FyersTradeLines, ALineIsLentOnce) {
    // By itself the middle line would give the last one its order number, as in the time-first
    // case above. The first trade still lacks expiry and strike, so it takes the line and leaves
    // 1100000123458 out of the name. The second trade then has an empty order number.
    const std::vector<ContractNoteTrade> trades = read(
        "1100000123457 10:15:31 2024000112 10:15:32 OPTIDX NIFTY B 50 120.50 0.00 6025.00\n"
        "1100000123458 27JUN2024 23000.00 CE\n"
        "10:20:01 2024000113 10:20:02 (TCS NSE) S 5 3900.00 0.00 19500.00\n");
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].symbol, "OPTIDX NIFTY 27JUN2024 23000.00 CE");
    EXPECT_EQ(trades[1].symbol, "TCS");
    EXPECT_EQ(trades[1].order_no, "");

    // A line opening with a bracket belongs to the trade after it.
    const std::vector<ContractNoteTrade> next = read(
        "1100000123457 10:15:31 2024000112 10:15:32 OPTIDX NIFTY 27JUN2024 23000.00 CE B 50 "
        "120.50 0.00 6025.00\n"
        "(TCS NSE)\n"
        "1100000123458 10:20:01 2024000113 10:20:02 TATA CONSULTANCY S 5 3900.00 0.00 19500.00\n");
    // The bracket line must not be added to the first contract, and it names the second trade TCS
    // where that line prints only the company name.
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].symbol, "OPTIDX NIFTY 27JUN2024 23000.00 CE");
    EXPECT_EQ(next[1].symbol, "TCS");
}

TEST(FyersTradeLines, WarnsOnceForASecurityItCannotName) {
    // No bracket, contract or Symbol line names this security. The trade is left out instead of
    // being returned half filled, the warning quotes the line in full, and reading goes on to the
    // next trade.
    const std::string unnamed =
        "1100000123463 11:00:00 2024000118 11:00:01 SOMETHING UNKNOWN B 1 10.00 0.00 10.00";
    std::vector<std::string> warnings;
    // Passing the list keeps read() from failing on the warning expected here.
    const std::vector<ContractNoteTrade> trades =
        read(unnamed + "\nNCLCM\n" + std::string(CASH_LINE) + "\n", &warnings);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].symbol, "RELIANCE");
    EXPECT_EQ(warnings,
              std::vector<std::string>{"could not read the security on trade line: " + unnamed});
}

// The text comes from the support header, so a change to that generator can break this test with
// the parser untouched. No list is passed, so the whole generated text must also be read without a
// warning.
TEST(FyersTradeLines, ReadsTheGeneratedTradeTable) {
    const std::vector<ContractNoteTrade> trades =
        read(test::fyers_note_layout_text(test::sample_fyers_note(false)));
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].symbol, "RELIANCE");
    EXPECT_EQ(trades[0].isin, "INE002A01018");
    EXPECT_EQ(trades[0].net_total, -2'500'000);
    EXPECT_EQ(trades[1].symbol, "OPTIDX NIFTY 27JUN2024 23000.00 CE");
    EXPECT_EQ(trades[1].segment, Segment::Fno);
    EXPECT_EQ(trades[1].rate, *Decimal::parse("20.00"));
}

}  // namespace
}  // namespace qm
