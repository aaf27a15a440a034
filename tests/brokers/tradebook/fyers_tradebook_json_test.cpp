/*
 * Checks how the Fyers trade book in JSON becomes trade rows. One test covers the splitting of
 * derivative symbols, which supplies an expiry when the document gives none, and one the exact
 * reading of decimals. The others send whole documents through the parser: a table of single fills
 * with the row or error expected, and documents of several fills for row numbers and trade ids.
 * The first bad row fails the whole parse with its position, while a document without a table is
 * an empty result.
 */
#include "brokers/tradebook/fyers_tradebook_json.h"

#include <gtest/gtest.h>

#include "import/derivative_symbol_parts.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using test::FyersJsonFill;

// 15 January 2024 19:00 UTC, 00:30 on the 16th in India. The fixture's
// default time is 15 January 2024 03:45 UTC, 09:15 in India.
constexpr const char* EVENING_MS = "1705345200000";

// Starts from the default fill, so a case states just what differs from it. The members hold JSON
// source text, not values: a string must bring its own quotes, and a member without them reads as
// a number or a literal.
FyersJsonFill with(auto change) {
    FyersJsonFill f;
    change(f);
    return f;
}

// A symbol is an underlying, a two-digit year, an expiry part, a strike for options and the kind.
// With a three-letter month the day is unknown, so the expiry stays empty even though the symbol
// is valid.
TEST(FyersTradeBookJson, SplitDerivativeSymbol) {
    struct Case {
        const char* symbol;
        std::optional<DerivativeSymbol> expected;
    };
    // The weekly form has one character for the month and two digits for the day:
    // NIFTY2411421000CE is 24, 1, 14 and strike 21000, hence 14 January 2024. October and December
    // are written O and D, so 24O10 is 10 October and 24D04 is 4 December. An impossible date
    // rejects the whole symbol instead of leaving the expiry empty.
    const Case cases[] = {
        {"NIFTY24JANFUT", DerivativeSymbol{"NIFTY", std::nullopt, "FUT"}},
        {"NIFTY24JAN21000CE", DerivativeSymbol{"NIFTY", std::nullopt, "CE"}},
        {"NIFTY2411421000CE", DerivativeSymbol{"NIFTY", make_date(2024, 1, 14), "CE"}},
        {"NIFTY24O1024500PE", DerivativeSymbol{"NIFTY", make_date(2024, 10, 10), "PE"}},
        {"BANKNIFTY24D0446000PE", DerivativeSymbol{"BANKNIFTY", make_date(2024, 12, 4), "PE"}},
        {"USDINR24JAN83CE", DerivativeSymbol{"USDINR", std::nullopt, "CE"}},
        {"M&M24FEBFUT", DerivativeSymbol{"M&M", std::nullopt, "FUT"}},
        {"NIFTY24JAN21000FUT", std::nullopt},  // a future has no strike
        {"NIFTY24JANCE", std::nullopt},        // an option needs one
        {"NIFTY24230FUT", std::nullopt},       // 30 February
        {"NIFTY24jan21000CE", std::nullopt},   // months in capitals only
        {"INFY-EQ", std::nullopt},
        {"24JANFUT", std::nullopt},  // no underlying
        {"FUT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const auto got = split_derivative_symbol(c.symbol);
        // Must stop the test on a mismatch, because the lines below dereference both sides.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->underlying, c.expected->underlying);
        EXPECT_EQ(got->expiry, c.expected->expiry);
        EXPECT_EQ(got->kind, c.expected->kind);
    }
}

// Valid JSON of an unexpected shape counts as a trade book without trades. Broken JSON is an
// error, so a document cut short is not mistaken for an empty one.
TEST(FyersTradeBookJson, DocumentsWithoutRows) {
    for (const char* text :
         {"{\"report\":\"tradebook\",\"data\":{\"table_data\":[]}}",
          "{\"report\":\"tradebook\",\"data\":[]}", "{\"report\":\"tradebook\"}", "[1,2]"}) {
        SCOPED_TRACE(text);
        auto rows = parse_fyers_tradebook_json(text);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_TRUE(rows->empty());
    }
    auto bad = parse_fyers_tradebook_json("{\"report\":\"tradebook\",");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Fyers trade book: ")) << bad.error();
    // The message must go on after its prefix, so that the reason from the JSON reader is not
    // lost.
    EXPECT_GT(bad.error().size(), std::string_view("Fyers trade book: ").size());
}

TEST(FyersTradeBookJson, RowRules) {
    // The defaults describe the row that an unchanged fill gives. The fields are filled by
    // position, so a case has to repeat the defaults up to the last field it changes.
    struct Case {
        const char* name;
        FyersJsonFill fill;
        // Null means that the row must be read. When a message is given, the fields below are not
        // compared.
        const char* error = nullptr;
        const char* exchange = "NSE";
        Segment segment = Segment::Cash;
        const char* symbol = "INFY";
        std::optional<Date> expiry = std::nullopt;
        Date date = make_date(2024, 1, 15);
        const char* time = "09:15:00";
        int64_t qty = 10;
        const char* price = "1500.5";
        char side = 'B';
        const char* order_id = "1100000000000001";
    };
    // Worked values: -1 ms is rounded down to one second before 1970, which is 05:29:59 on 1
    // January in India; dropping the fraction toward zero would give 05:30:00. Quantity 2.5
    // becomes 2 and price 101.55555 becomes 101.5556, both halves going to the even digit. The
    // time must be a JSON number, while quantity and price may also be strings with thousands
    // separators. A side is trimmed and upper-cased before the match, which is why the message
    // shows 'SHORT'.
    const Case cases[] = {
        {"exchange from the symbol", with([](auto& f) { f.exchange = "\"\""; })},
        {"exchange member wins", with([](auto& f) { f.exchange = "\"BSE\""; }), nullptr, "BSE"},
        {"series suffix kept when long", with([](auto& f) { f.symbol = "\"NSE:BAJAJ-AUTO\""; }),
         nullptr, "NSE", Segment::Cash, "BAJAJ-AUTO"},
        {"series suffix dropped", with([](auto& f) { f.symbol = "\"NSE:BAJAJ-AUTO-EQ\""; }),
         nullptr, "NSE", Segment::Cash, "BAJAJ-AUTO"},
        {"commodity by exchange", with([](auto& f) {
             f.symbol = "\"MCX:CRUDEOIL24JANFUT\"";
             // With the exchange member empty, MCX comes from the symbol's prefix, and the
             // exchange alone makes the trade a commodity one.
             f.exchange = "\"\"";
         }),
         nullptr, "MCX", Segment::Comm, "CRUDEOIL24JANFUT"},
        {"commodity by segment member", with([](auto& f) {
             f.symbol = "\"GOLD24FEBFUT\"";
             // Here the exchange is still NSE, so the commodity segment can come from this member
             // alone.
             f.segment = "\"Commodity\"";
         }),
         nullptr, "NSE", Segment::Comm, "GOLD24FEBFUT"},
        {"currency option", with([](auto& f) { f.symbol = "\"NSE:USDINR24JAN83CE\""; }), nullptr,
         "NSE", Segment::Cds, "USDINR24JAN83CE"},
        {"weekly option takes the symbol's date",
         with([](auto& f) { f.symbol = "\"NSE:NIFTY2411821000CE\""; }), nullptr, "NSE",
         Segment::Fno, "NIFTY2411821000CE", make_date(2024, 1, 18)},
        {"expiry member wins over the symbol", with([](auto& f) {
             f.symbol = "\"NSE:NIFTY2411821000CE\"";
             // The symbol itself says 18 January (24, 1, 18), so the expected 25 January shows
             // which source wins.
             f.expiry_date = "\"25 Jan 2024\"";
         }),
         nullptr, "NSE", Segment::Fno, "NIFTY2411821000CE", make_date(2024, 1, 25)},
        {"display expiry second", with([](auto& f) {
             f.symbol = "\"NSE:NIFTY24JANFUT\"";
             // Text that is not a date is no error; the reader moves on to the display expiry. The
             // symbol could not help, as it names just a month.
             f.expiry_date = "\"soon\"";
             f.display_expiry = "\"25 Jan 2024\"";
         }),
         nullptr, "NSE", Segment::Fno, "NIFTY24JANFUT", make_date(2024, 1, 25)},
        {"monthly symbol alone has no expiry",
         with([](auto& f) { f.symbol = "\"NSE:NIFTY24JANFUT\""; }), nullptr, "NSE", Segment::Fno,
         "NIFTY24JANFUT"},
        {"evening in UTC is the next day in India",
         with([](auto& f) { f.trade_date_time = EVENING_MS; }), nullptr, "NSE", Segment::Cash,
         "INFY", std::nullopt, make_date(2024, 1, 16), "00:30:00"},
        {"milliseconds and a fraction are dropped",
         with([](auto& f) { f.trade_date_time = "1705290300999.9"; })},
        {"exponent time", with([](auto& f) { f.trade_date_time = "1.7052903e12"; })},
        {"before 1970", with([](auto& f) { f.trade_date_time = "-1"; }), nullptr, "NSE",
         Segment::Cash, "INFY", std::nullopt, make_date(1970, 1, 1), "05:29:59"},
        {"time as a string", with([](auto& f) { f.trade_date_time = "\"1705290300000\""; }),
         "row 1: no trade time"},
        {"time missing", with([](auto& f) { f.trade_date_time = ""; }), "row 1: no trade time"},
        {"time beyond the calendar", with([](auto& f) { f.trade_date_time = "9e30"; }),
         "row 1: bad trade time"},
        {"time at the 64-bit end", with([](auto& f) { f.trade_date_time = "9223372036854775807"; }),
         "row 1: bad trade time"},
        {"lower-case sell", with([](auto& f) { f.transaction_type = "\" sell \""; }), nullptr,
         "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00", 10,
         "1500.5", 'S'},
        {"side Short", with([](auto& f) { f.transaction_type = "\"Short\""; }),
         "row 1: unknown side 'SHORT'"},
        {"qty string with separators", with([](auto& f) { f.traded_qty = "\"1,500\""; }), nullptr,
         "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00", 1500},
        {"qty 2.5 to even", with([](auto& f) { f.traded_qty = "2.5"; }), nullptr, "NSE",
         Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00", 2},
        {"qty with exponent", with([](auto& f) { f.traded_qty = "1.5E3"; }), nullptr, "NSE",
         Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00", 1500},
        {"qty beyond 64 bits", with([](auto& f) { f.traded_qty = "1e20"; }), "row 1: bad quantity"},
        {"qty missing", with([](auto& f) { f.traded_qty = ""; }), "row 1: bad quantity"},
        {"qty of another type", with([](auto& f) { f.traded_qty = "true"; }),
         "row 1: bad quantity"},
        {"price read exactly", with([](auto& f) { f.trade_price = "0.30000000000000004"; }),
         nullptr, "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00",
         10, "0.3"},
        {"price half to even", with([](auto& f) { f.trade_price = "101.55555"; }), nullptr, "NSE",
         Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00", 10, "101.5556"},
        {"price string", with([](auto& f) { f.trade_price = "\"1,500.50\""; })},
        {"price bad", with([](auto& f) { f.trade_price = "\"n/a\""; }), "row 1: bad price"},
        {"order id falls back to order_no", with([](auto& f) { f.exch_order_no = "\"\""; }),
         nullptr, "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00",
         10, "1500.5", 'B', "24011500000001"},
        {"then to trade_number", with([](auto& f) {
             // The order id is the first usable one of exch_order_no, order_no and trade_number.
             // With the first two ruled out, the id is the trade number T1.
             f.exch_order_no = "";
             f.order_no = "7";  // not a string: reads as empty
         }),
         nullptr, "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00",
         10, "1500.5", 'B', "T1"},
        {"S-number differing from order_no is read", with([](auto& f) {
             // A fill is skipped when both order numbers hold the same S-number. Here order_no
             // lacks the S, so the fill is read and keeps S12345 as its id.
             f.exch_order_no = "\"S12345\"";
             f.order_no = "\"12345\"";
         }),
         nullptr, "NSE", Segment::Cash, "INFY", std::nullopt, make_date(2024, 1, 15), "09:15:00",
         10, "1500.5", 'B', "S12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The document holds one fill, which is why the expected messages name row 1.
        auto rows = parse_fyers_tradebook_json(test::fyers_tradebook_json({c.fill}));
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
            continue;
        }
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        const TradeBookRow& row = rows->front();
        EXPECT_EQ(row.exchange, c.exchange);
        EXPECT_EQ(row.segment, c.segment);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.expiry, c.expiry);
        EXPECT_EQ(row.trade_date, c.date);
        EXPECT_EQ(row.exec_time, c.time);
        EXPECT_EQ(row.qty, c.qty);
        // The price is compared as text, so trailing zeros count: the string "1,500.50" must come
        // out as 1500.5.
        EXPECT_EQ(row.price.to_string(), c.price);
        EXPECT_EQ(row.side, c.side);
        EXPECT_EQ(row.order_id, c.order_id);
        // No case expects an ISIN or an off-market trade from this source, so both are checked
        // here and not in the table.
        EXPECT_EQ(row.isin, "");
        EXPECT_FALSE(row.off_market);
    }
}

TEST(FyersTradeBookJson, SkippedRowsStillCountAndIdenticalFillsAreNumbered) {
    // The same S-number in both members marks a fill that gives no trade row.
    const FyersJsonFill skipped = with([](auto& f) {
        f.order_no = "\"S12345\"";
        f.exch_order_no = "\"S12345\"";
    });
    const FyersJsonFill bad = with([](auto& f) { f.traded_qty = "\"x\""; });
    auto rows = parse_fyers_tradebook_json(test::fyers_tradebook_json({skipped, bad}));
    ASSERT_FALSE(rows);
    // The bad fill is second in the document, so the message says row 2. If skipped fills were not
    // counted, it would say row 1 and point the user to the wrong entry.
    EXPECT_EQ(rows.error(), "row 2: bad quantity");

    const FyersJsonFill fill;
    rows = parse_fyers_tradebook_json(test::fyers_tradebook_json({fill, skipped, fill}));
    ASSERT_TRUE(rows) << rows.error();
    // Three fills go in and two rows come out; the skipped one in the middle must not disturb the
    // numbering of its neighbours.
    ASSERT_EQ(rows->size(), 2u);
    // The id joins order id, date, quantity and price, which are equal for both fills. The closing
    // number counts the repeats, and without it two real trades would share one id.
    EXPECT_EQ((*rows)[0].trade_id, "1100000000000001|2024-01-15|10|1500.5|1");
    EXPECT_EQ((*rows)[1].trade_id, "1100000000000001|2024-01-15|10|1500.5|2");
}

TEST(FyersTradeBookJson, DecimalFieldReadsNumberTextExactly) {
    // The number text is kept because a double would change it: 18446744073709551615 would become
    // 18446744073709551616, and 0.1 has no exact binary form.
    auto doc = parse_json_keeping_number_text(
        R"({"a":0.1,"b":"12,345.60","c":18446744073709551615,"d":-7,"e":null,"f":1e-30})");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(json_decimal_field(*doc, "a")->to_string(), "0.1");
    // The thousands separator goes but the trailing zero stays, so the scale of the written figure
    // is kept.
    EXPECT_EQ(json_decimal_field(*doc, "b")->to_string(), "12345.60");
    EXPECT_EQ(json_decimal_field(*doc, "c")->to_string(), "18446744073709551615");
    EXPECT_EQ(json_decimal_field(*doc, "d")->to_string(), "-7");
    // A null, a number too fine to hold and an absent member look the same to the caller: an empty
    // optional and no error.
    EXPECT_EQ(json_decimal_field(*doc, "e"), std::nullopt);
    EXPECT_EQ(json_decimal_field(*doc, "f"), std::nullopt);  // beyond 28 places
    EXPECT_EQ(json_decimal_field(*doc, "missing"), std::nullopt);
}

}  // namespace
}  // namespace qm
