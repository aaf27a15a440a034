/*
 * Tests the reading of the broker's two JSON reports, trade book and ledger, from a single field
 * up to rows stored in a book. Reports are put together from DhanTrade and DhanLedgerEntry
 * records, whose fields hold raw JSON text, and go through the parsers or through
 * import_broker_file. sample_trades and sample_fills belong together: the first is the input, the
 * second the rows it must give, and the import and error tests use the same input. The import
 * tests read a report twice to show that nothing is stored double, then a broken one to show that
 * it leaves no rows.
 */
#include "brokers/dhan/dhan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "brokers/tradebook/fyers_tradebook_json.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/dhan_fixtures.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::dhan_nifty_contract;
using test::DhanLedgerEntry;
using test::DhanTrade;

// Works on a copy and hands it back, so a fixture can be changed inside a larger expression. The
// callable must take its argument by reference; taken by value, its changes would be lost.
template <class T>
T with(T value, auto change) {
    change(value);
    return value;
}

// Adds the quotes that make a fixture field a JSON string: "2.5" alone is a number, jstr("3.5") a
// string. Nothing is escaped, so the text must hold no quote or backslash.
std::string jstr(std::string_view text) { return "\"" + std::string(text) + "\""; }

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

TEST(DhanReports, Envelope) {
    // Blanks around the kind, the client and the date are trimmed. The client grows from five
    // characters to six, because ß becomes SS in upper case.
    auto report = parse_dhan_report(
        "\n {\"dhan_report\":\" ledger \",\"client_id\":\" ab12ß \",\"from_date\":\" 2024-04-01\","
        "\"to_date\":\"2024-04-30\",\"data\":[{\"a\":1.50},2]}");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->kind, "ledger");
    EXPECT_EQ(report->client_id, "AB12SS");  // Unicode upper case
    EXPECT_EQ(report->from_date, make_date(2024, 4, 1));
    EXPECT_EQ(report->to_date, make_date(2024, 4, 30));
    ASSERT_EQ(report->data.size(), 2u);
    EXPECT_EQ(dhan_text_field(report->data[0], "a"), "1.50");

    const std::string dates = R"("from_date":"2024-04-01","to_date":"2024-04-30")";
    // A missing kind is no error but an empty text, and data that is an object instead of a list
    // counts as no rows.
    auto no_data = parse_dhan_report(R"({"client_id":"C1",)" + dates + R"(,"data":{"x":[]}})");
    ASSERT_TRUE(no_data) << no_data.error();
    EXPECT_EQ(no_data->kind, "");
    EXPECT_TRUE(no_data->data.empty());

    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Errors are compared by their start, because more detail may follow for text that is not
    // JSON. The client is checked before the dates and from_date before to_date: the report with a
    // bad from_date lacks to_date as well, yet from_date is named.
    const Case cases[] = {
        {"not JSON", "{\"client_id\":", "Dhan report: "},
        {"an array", "[]", "Dhan report: no client ID"},
        {"no client", "{" + dates + "}", "Dhan report: no client ID"},
        {"blank client", R"({"client_id":"  ",)" + dates + "}", "Dhan report: no client ID"},
        {"numeric client", R"({"client_id":1100123456,)" + dates + "}",
         "Dhan report: no client ID"},
        {"no from_date", R"({"client_id":"C1","to_date":"2024-04-30"})",
         "Dhan report: no from_date"},
        {"from_date not a date", R"({"client_id":"C1","from_date":"01-04-2024"})",
         "Dhan report: no from_date"},
        {"to_date a number", R"({"client_id":"C1","from_date":"2024-04-01","to_date":20240430})",
         "Dhan report: no to_date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_dhan_report(c.text);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        EXPECT_TRUE(parse_dhan_ledger_rows(c.text).error().starts_with(c.error));
        EXPECT_TRUE(parse_dhan_tradebook_rows(c.text).error().starts_with(c.error));
    }
}

TEST(DhanReports, RowFieldsReadNumbersByTheirText) {
    const auto row = parse_json_keeping_number_text(
                         R"({"s":"  a b ","n":125,"neg":-3,"f":1.50,"e":1.5e3,"tiny":2E-4,)"
                         R"("big":12345678901234567.89,"long":0.12345678901234567890123456789012,)"
                         R"("amount":" 1,000.50 ","word":"abc","yes":true,"nothing":null})")
                         .value();
    struct Case {
        const char* key;
        std::string text;
        std::optional<std::string> decimal;  // to_string of the decimal
    };
    // Text is trimmed but otherwise kept; the decimal also drops thousands commas, so " 1,000.50 "
    // gives 1000.50. "long" is rounded to 17 places: the digit after ...567 is 8, so it ends in
    // 568. True, null and a missing key read as empty text and no decimal.
    const Case cases[] = {
        {"s", "a b", std::nullopt},
        {"n", "125", "125"},
        {"neg", "-3", "-3"},
        {"f", "1.50", "1.50"},
        {"e", "1.5e3", "1500"},
        {"tiny", "2E-4", "0.0002"},
        {"big", "12345678901234567.89", "12345678901234567.89"},  // beyond a double
        {"long", "0.12345678901234567890123456789012", "0.12345678901234568"},
        {"amount", "1,000.50", "1000.50"},
        {"word", "abc", std::nullopt},
        {"yes", "", std::nullopt},
        {"nothing", "", std::nullopt},
        {"missing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(dhan_text_field(row, c.key), c.text);
        const auto value = dhan_decimal_field(row, c.key);
        // Compared as text, so that the number of decimals counts: 1.50 must not become 1.5.
        EXPECT_EQ(value ? std::optional(value->to_string()) : std::nullopt, c.decimal);
    }
    const auto not_an_object = parse_json_keeping_number_text("[1]").value();
    EXPECT_EQ(dhan_text_field(not_an_object, "0"), "");
    EXPECT_EQ(dhan_decimal_field(not_an_object, "0"), std::nullopt);
}

// An option expiry takes the month form, such as 24APR, when the day a week later falls in the
// next month: 25 April plus 7 is 2 May. Otherwise year, month and day are written out: 18 April
// 2024 gives 24418, with O, N and D for October, November and December.
TEST(DhanReports, DerivativeSymbols) {
    struct Case {
        Date expiry;
        const char* strike;  // empty: none
        const char* suffix;
        bool monthly;
        const char* symbol;
    };
    // The monthly flag forces the month form, and so does the suffix FUT, which also ignores the
    // strike. A CE without a strike becomes a FUT but keeps the date form, hence NIFTY24418FUT.
    // Trailing zeros of a strike go: 142.50 is written 142.5.
    const Case cases[] = {
        {make_date(2024, 4, 25), "22500.00", "CE", false, "NIFTY24APR22500CE"},  // last week
        {make_date(2024, 4, 18), "22500.00", "CE", false, "NIFTY2441822500CE"},
        {make_date(2024, 4, 23), "22500", "PE", false,
         "NIFTY2442322500PE"},  // 30 April is a week on
        {make_date(2024, 4, 24), "22500", "PE", false, "NIFTY24APR22500PE"},
        {make_date(2024, 10, 3), "142.50", "PE", false, "NIFTY24O03142.5PE"},
        {make_date(2024, 11, 7), "24000", "CE", false, "NIFTY24N0724000CE"},
        {make_date(2024, 12, 5), "24000", "CE", false, "NIFTY24D0524000CE"},
        {make_date(2024, 12, 26), "24000", "CE", false, "NIFTY24DEC24000CE"},  // into January
        {make_date(2024, 4, 18), "22500", "CE", true, "NIFTY24APR22500CE"},
        {make_date(2024, 4, 18), "22500", "FUT", false, "NIFTY24APRFUT"},
        {make_date(2024, 4, 18), "", "CE", false, "NIFTY24418FUT"},
        {make_date(2005, 1, 27), "", "FUT", false, "NIFTY05JANFUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::optional<Decimal> strike =
            *c.strike ? std::optional(dec(c.strike)) : std::nullopt;
        EXPECT_EQ(build_derivative_symbol("NIFTY", c.expiry, strike, c.suffix, c.monthly),
                  c.symbol);
    }
}

// The trade book the end-to-end test imports, with what each row must give.
struct ExpectedFill {
    std::string symbol;
    std::string trade_id;
    std::string order_id;
    int64_t qty;
    std::string price;
    char side;
    Segment segment;
    std::optional<Date> expiry;
    std::string isin;
};

// Other tests pick rows by position: 0 and 2 are the auction pair, 3 is the auction row without a
// partner. New rows must go in behind these, and sample_fills, the expected counts and the "row
// 17" of the import test change with them.
std::vector<DhanTrade> sample_trades() {
    // These rows have zeros for trade price and trade number; the price is read from market_rate.
    // The pair cancels out because its numbers agree, not its texts: 5 at 1480.25 bought against
    // 5.0 at 1480.250 sold on the same day.
    const auto auction = [](std::string side, std::string rate, std::string qty) {
        return with(DhanTrade{}, [&](DhanTrade& t) {
            t.remarks_1 = jstr("Auction");
            t.trade_date = jstr("2024-04-08");
            t.buy_sell_ind = jstr(side);
            t.market_rate = rate;
            t.qty = qty;
            t.trade_price = "0";
            t.exchange_trade_number = jstr("0");
        });
    };
    // CALL is read like CE and PUT like PE; XX is no option type, so that row becomes a future.
    // The second plain DhanTrade is not dropped as a repeat but becomes a fill of its own with the
    // id 50001|2.
    return {
        auction("B", "1480.25", "5"),
        DhanTrade{},
        auction("S", "1480.250", "5.0"),  // pairs with the first row
        auction("B", "1490.10", "3"),     // no partner
        with(dhan_nifty_contract("2024-04-25", jstr("CALL"), "60001"),
             [](DhanTrade& t) { t.trade_time = jstr("2024-04-05T10:01:02+05:30"); }),
        dhan_nifty_contract("2024-04-18", jstr("CE"), "60002"),
        with(dhan_nifty_contract("2024-04-18", jstr("CE"), "60003"),
             [](DhanTrade& t) { t.scrip_name = jstr("NIFTY 18APR 22500 CE"); }),
        dhan_nifty_contract("2024-04-25", jstr("XX"), "60004"),
        with(dhan_nifty_contract("2024-04-18", jstr("PUT"), "60005"),
             [](DhanTrade& t) {
                 // 18 April is not in the last week, yet this stock option gets the month form,
                 // RELIANCE24APR2900PE, where the index option of that day has 24418. The
                 // instrument is also accepted in lower case.
                 t.instrument = jstr("optstk");
                 t.scrip_name = jstr("OPTSTK RELIANCE 18APR2024 2900 PE");
                 t.strike_price = jstr("2900");
             }),
        DhanTrade{},  // the same fill again
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // 2.5 becomes 2 and the 3.5 of the next row becomes 4: halves go to the even
                 // number. With neither a trade number nor an order number, the id is made from
                 // side, quantity and price: -B-2-1500.5.
                 t.qty = "2.5";
                 t.custom_symbol_name = "";
                 t.order_no = jstr("0");
                 t.exchange_trade_number = "";
                 t.trade_time = jstr("09:20");
             }),
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // Numbers may come as quoted text, even with a thousands comma. The price is
                 // rounded to four places, 1501.123456 to 1501.1235.
                 t.qty = jstr("3.5");
                 t.buy_sell_ind = jstr("sell");
                 t.trade_price = jstr("1,501.123456");
                 t.exchange_trade_number = jstr("50002");
             }),
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // The text in brackets holds a blank, so it is not taken as the symbol; the whole
                 // name is used in upper case. The dot in BAJAJ.AUTO below has the same effect.
                 t.custom_symbol_name = jstr("Tata Motors (TATA MOTORS)");
                 t.isin_number = jstr("ine155a01022");
                 t.exchange = jstr("bse");
                 t.exchange_trade_number = jstr("50003");
             }),
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // A price of 0 is accepted for a bonus row. Its id becomes BONUS|1, although the
                 // row still carries the default trade number.
                 t.custom_symbol_name = jstr("Bajaj Auto (BAJAJ.AUTO)");
                 t.remarks_1 = jstr("bonus");
                 t.trade_price = "0";
             }),
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // The currency segment comes as the letter X. The default ISIN is still set on
                 // this row, but the derivative fill must come out without one.
                 t.segment = jstr("X");
                 t.instrument = jstr("FUTCUR");
                 t.scrip_name = jstr("USDINR 26APR2024 FUT");
                 t.expiry_date = jstr("2024-04-26");
                 t.exchange_trade_number = jstr("70001");
             }),
        with(DhanTrade{},
             [](DhanTrade& t) {
                 // The segment is a word here, the exchange is in lower case, and the option type
                 // stands ahead of the strike in the scrip name. 16 April is not in the last week,
                 // yet the symbol takes the month form.
                 t.segment = jstr("COMMODITY");
                 t.exchange = jstr("mcx");
                 t.instrument = jstr("OPTFUT");
                 t.scrip_name = jstr("CRUDEOIL 16APR2024 CE 7000");
                 t.expiry_date = jstr("2024-04-16");
                 t.option_type = jstr("CE");
                 t.strike_price = "7000";
                 t.exchange_trade_number = jstr("80001");
             }),
    };
}

// In the order of the report, less the two rows of the auction pair: 16 rows give 14 fills.
std::vector<ExpectedFill> sample_fills() {
    const auto apr = [](unsigned day) { return std::optional(make_date(2024, 4, day)); };
    const std::string isin = "INE009A01021";
    // The order number of a plain DhanTrade. It comes out empty for the auction row and where the
    // report gives "0".
    const std::string order = "1124040500001";
    return {
        {"INFY", "50001", order, 10, "1500.5", 'B', Segment::Cash, std::nullopt, isin},
        {"INFY", "AUCTION|1", "", 3, "1490.1", 'B', Segment::Cash, std::nullopt, isin},
        {"NIFTY24APR22500CE", "60001", order, 50, "112.35", 'B', Segment::Fno, apr(25), ""},
        {"NIFTY2441822500CE", "60002", order, 50, "112.35", 'B', Segment::Fno, apr(18), ""},
        {"NIFTY2441822500CE", "60003", order, 50, "112.35", 'B', Segment::Fno, apr(18), ""},
        {"NIFTY24APRFUT", "60004", order, 50, "112.35", 'B', Segment::Fno, apr(25), ""},
        {"RELIANCE24APR2900PE", "60005", order, 50, "112.35", 'B', Segment::Fno, apr(18), ""},
        {"INFY", "50001|2", order, 10, "1500.5", 'B', Segment::Cash, std::nullopt, isin},
        {"INFOSYS LTD", "-B-2-1500.5", "", 2, "1500.5", 'B', Segment::Cash, std::nullopt, isin},
        {"INFY", "50002", order, 4, "1501.1235", 'S', Segment::Cash, std::nullopt, isin},
        {"TATA MOTORS (TATA MOTORS)", "50003", order, 10, "1500.5", 'B', Segment::Cash,
         std::nullopt, "INE155A01022"},
        {"BAJAJ AUTO (BAJAJ.AUTO)", "BONUS|1", order, 10, "0", 'B', Segment::Cash, std::nullopt,
         isin},
        {"USDINR24APRFUT", "70001", order, 10, "1500.5", 'B', Segment::Cds, apr(26), ""},
        {"CRUDEOIL24APR7000CE", "80001", order, 10, "1500.5", 'B', Segment::Comm, apr(16), ""},
    };
}

TEST(DhanReports, TradeBookRows) {
    auto rows = parse_dhan_tradebook_rows(test::dhan_tradebook_report(sample_trades()));
    ASSERT_TRUE(rows) << rows.error();
    const std::vector<ExpectedFill> expected = sample_fills();
    ASSERT_EQ(rows->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const TradeBookRow& got = (*rows)[i];
        const ExpectedFill& want = expected[i];
        SCOPED_TRACE(want.trade_id);
        EXPECT_EQ(got.symbol, want.symbol);
        EXPECT_EQ(got.trade_id, want.trade_id);
        EXPECT_EQ(got.order_id, want.order_id);
        EXPECT_EQ(got.qty, want.qty);
        EXPECT_EQ(got.price.to_string(), want.price);
        EXPECT_EQ(got.side, want.side);
        EXPECT_EQ(got.segment, want.segment);
        EXPECT_EQ(got.expiry, want.expiry);
        EXPECT_EQ(got.isin, want.isin);
        // Only the bonus row may be marked off-market; the auction row is an ordinary cash fill.
        EXPECT_EQ(got.off_market, want.trade_id == "BONUS|1");
        EXPECT_EQ(got.trade_date,
                  want.trade_id == "AUCTION|1" ? make_date(2024, 4, 8) : make_date(2024, 4, 5));
    }
    EXPECT_EQ((*rows)[0].exchange, "NSE");
    EXPECT_EQ((*rows)[10].exchange, "BSE");
    EXPECT_EQ((*rows)[14 - 1].exchange, "MCX");
    EXPECT_EQ((*rows)[0].exec_time, "09:15:02");
    EXPECT_EQ((*rows)[2].exec_time, "10:01:02+05:30");
    EXPECT_EQ((*rows)[8].exec_time, "");  // no date part to cut off

    // An auction pair and nothing else gives no rows at all.
    auto only_pair = parse_dhan_tradebook_rows(
        test::dhan_tradebook_report({sample_trades()[0], sample_trades()[2]}));
    ASSERT_TRUE(only_pair) << only_pair.error();
    EXPECT_TRUE(only_pair->empty());
}

TEST(DhanReports, TradeBookImportedOnceIntoANewBook) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    const std::string text = test::dhan_tradebook_report(sample_trades(), "1100123456");

    auto first = import_broker_file(book, "/downloads/dhan/tradebook_2024.json", text);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Trade book");
    EXPECT_EQ(first->accounts, std::vector<std::string>{"DHAN 1100123456"});
    EXPECT_EQ(first->added, 14);
    EXPECT_EQ(first->skipped, 0);
    // Taken from the rows' own dates: 5 April for the plain trades, 8 April for the auction row
    // that found no partner.
    const DatePeriod period{make_date(2024, 4, 5), make_date(2024, 4, 8)};
    EXPECT_EQ(first->period, period);
    EXPECT_EQ(first->messages,
              std::vector<std::string>{"1 off-market row(s) (IPO allotment etc.): booked against "
                                       "the Bank account with no charges"});

    using Row = std::tuple<std::string, std::string, std::string, std::optional<std::string>,
                           std::string, int64_t, std::string, int64_t>;
    // These ids cover the values that are worked out and not copied: made-up ids, built symbols
    // and the off-market mark. Ordering by id shows that the rows are stored in the report's
    // order.
    auto rows = book.db.query_all<Row>(
        "SELECT segment, symbol, trade_id, expiry, side, qty, price, off_market FROM tradebook "
        "WHERE trade_id IN ('AUCTION|1', '60002', '60003', '50001|2', 'BONUS|1', '80001') "
        "ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    const std::vector<Row> expected = {
        {"CASH", "INFY", "AUCTION|1", std::nullopt, "B", 3, "1490.1", 0},
        {"FNO", "NIFTY2441822500CE", "60002", "2024-04-18", "B", 50, "112.35", 0},
        {"FNO", "NIFTY2441822500CE", "60003", "2024-04-18", "B", 50, "112.35", 0},
        {"CASH", "INFY", "50001|2", std::nullopt, "B", 10, "1500.5", 0},
        {"CASH", "BAJAJ AUTO (BAJAJ.AUTO)", "BONUS|1", std::nullopt, "B", 10, "0", 1},
        {"COMM", "CRUDEOIL24APR7000CE", "80001", "2024-04-16", "B", 10, "1500.5", 0},
    };
    EXPECT_EQ(*rows, expected);

    // This works only because made-up ids come out the same at each reading: if AUCTION|1 or
    // 50001|2 changed, the row would not be recognised and would be added twice.
    auto again = import_broker_file(book, "/downloads/dhan/tradebook_2024.json", text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 14);
    EXPECT_EQ(test::count_rows(book, "tradebook"), 14);

    // A bad last row stores none of the rows before it.
    std::vector<DhanTrade> bad = sample_trades();
    // An expiry of 1970-01-01 counts as none, and the 18 APR in the name is not used in its place.
    // The error says row 17 because the dropped auction pair is counted too.
    bad.push_back(with(dhan_nifty_contract("1970-01-01", jstr("CE"), "9"),
                       [](DhanTrade& t) { t.custom_symbol_name = jstr("NIFTY 18 APR CE"); }));
    // The client is new, so the good rows could not be skipped as already known; a count still at
    // 14 shows that they were not kept.
    auto failed = import_broker_file(book, "t.json", test::dhan_tradebook_report(bad, "NEW1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "row 17: NIFTY 18 APR CE has no expiry");
    EXPECT_EQ(test::count_rows(book, "tradebook"), 14);
}

TEST(DhanReports, TradeBookRowErrors) {
    const DhanTrade future = dhan_nifty_contract("2024-04-25", jstr("XX"), "1");
    const std::vector<DhanTrade> trades = sample_trades();
    struct Case {
        const char* name;
        std::vector<DhanTrade> rows;
        std::string error;
    };
    // 31 April must be refused, not rolled over into May. The long quantity is 10^20, beyond the
    // 64-bit limit of about 9.2 × 10^18. An auction row without market_rate fails; its trade price
    // of 0 is not used instead. An unknown side is quoted in upper case, x as 'X'.
    const Case cases[] = {
        {"31 April",
         {with(DhanTrade{}, [](DhanTrade& t) { t.trade_date = jstr("2024-04-31"); })},
         "row 1: bad trade date"},
        {"rows are counted with the dropped auction pair",
         {trades[0], trades[2], with(DhanTrade{}, [](DhanTrade& t) { t.trade_date = "null"; })},
         "row 3: bad trade date"},
        {"segment",
         {with(DhanTrade{}, [](DhanTrade& t) { t.segment = jstr("Z"); })},
         "row 1: unknown segment 'Z'"},
        {"side",
         {with(DhanTrade{}, [](DhanTrade& t) { t.buy_sell_ind = jstr("x"); })},
         "row 1: unknown side 'X'"},
        {"quantity",
         {with(DhanTrade{}, [](DhanTrade& t) { t.qty = jstr("ten"); })},
         "row 1: bad quantity"},
        {"quantity beyond 64 bits",
         {with(DhanTrade{}, [](DhanTrade& t) { t.qty = "100000000000000000000"; })},
         "row 1: bad quantity"},
        {"price",
         {DhanTrade{}, with(DhanTrade{}, [](DhanTrade& t) { t.trade_price = "null"; })},
         "row 2: bad price"},
        {"auction without rate",
         {with(trades[3], [](DhanTrade& t) { t.market_rate = ""; })},
         "row 1: bad price"},
        {"expiry of 1970",
         {with(future, [](DhanTrade& t) { t.expiry_date = jstr("1970-01-01"); })},
         "row 1: Nifty Contract has no expiry"},
        {"no expiry",
         {with(future, [](DhanTrade& t) { t.expiry_date = ""; })},
         "row 1: Nifty Contract has no expiry"},
        {"no underlying",
         {with(future,
               [](DhanTrade& t) {
                   // After the instrument, both names go straight to the date, so neither has an
                   // underlying to take.
                   t.scrip_name = jstr("FUTIDX 25APR 2024");
                   t.custom_symbol_name = jstr("25 APR FUT");
               })},
         "row 1: could not read the contract 'FUTIDX 25APR 2024'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_dhan_tradebook_rows(test::dhan_tradebook_report(c.rows));
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), c.error);
    }
}

TEST(DhanReports, LedgerRowsOpeningFirstThenOldestFirst) {
    const auto entry = [](std::string narration, std::string date, std::string debit,
                          std::string credit) {
        // Both descriptions are left empty, so particulars and voucher type have to come from the
        // narration alone.
        DhanLedgerEntry e;
        e.narration = jstr(narration);
        e.voucherdate = jstr(date);
        e.narration_description = "";
        e.voucherdesc = "";
        e.debit = debit;
        e.credit = credit;
        return e;
    };
    const std::vector<DhanLedgerEntry> entries = {
        entry("CLOSING BALANCE", "", "0", "4749.25"),
        entry("Trades executed", "Apr 10, 2024", "250.75", "0"),
        entry("Funds Withdrawal", "Apr 05, 2024", "\"1,000\"", "0"),
        entry("Margin blocked", "Apr 5, 2024", "0", "0.005"),
        entry("opening balance", "not read", "0", "999"),  // replaced by the next one
        entry("Opening Balance", "", "0", "1000"),
        entry("Funds deposited", "Apr 02, 2024", "null", "5000"),
    };
    auto rows = parse_dhan_ledger_rows(test::dhan_ledger_report(entries));
    ASSERT_TRUE(rows) << rows.error();
    using Line =
        std::tuple<int64_t, std::optional<Date>, std::string, std::string, Paise, Paise, bool>;
    std::vector<Line> got;
    for (const BrokerLedgerRow& r : *rows) {
        got.emplace_back(r.line_no, r.date, r.particulars, r.vtype, r.debit, r.credit,
                         r.is_opening);
        EXPECT_FALSE(r.is_closing);
    }
    // The closing balance is left out, and the second opening row wins over the first and takes
    // the period's first day as its date. The two rows of 5 April swap places: rows of one day
    // come out in the reverse of the report's order. 0.005 rupees is half a paisa and rounds up to
    // 1. Line numbers are given after the sorting.
    const std::vector<Line> expected = {
        {1, make_date(2024, 4, 1), "Opening Balance", "Opening", 0, 100000, true},
        {2, make_date(2024, 4, 2), "Funds deposited", "Bank Receipts", 0, 500000, false},
        {3, make_date(2024, 4, 5), "Margin blocked", "Delivery Voucher", 0, 1, false},
        {4, make_date(2024, 4, 5), "Funds Withdrawal", "Bank Payments", 100000, 0, false},
        {5, make_date(2024, 4, 10), "Trades executed", "Book Voucher", 25075, 0, false},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ((*rows)[0].balance, 100000);
    EXPECT_EQ((*rows)[0].cost_center, "");

    struct Opening {
        const char* debit;
        const char* credit;
        Paise debit_paise, credit_paise, balance;
    };
    // An opening row ends up with one side only. 250 against -50 counts as 50 less 250: a debit of
    // 20000 paise and a balance of -20000. Text that is no number, or an empty field, counts as 0.
    for (const Opening& o :
         {Opening{"0", "1000", 0, 100000, 100000}, Opening{"250", "-50", 20000, 0, -20000},
          Opening{"\"abc\"", "", 0, 0, 0}}) {
        SCOPED_TRACE(std::string(o.debit) + " / " + o.credit);
        auto one = parse_dhan_ledger_rows(
            test::dhan_ledger_report({entry("OPENING BALANCE", "", o.debit, o.credit)}));
        ASSERT_TRUE(one) << one.error();
        ASSERT_EQ(one->size(), 1u);
        EXPECT_EQ((*one)[0].debit, o.debit_paise);
        EXPECT_EQ((*one)[0].credit, o.credit_paise);
        EXPECT_EQ((*one)[0].balance, o.balance);
    }

    // The row number is the place in the report, before any sorting. The ISO form of the date is
    // refused here, although the report's own from_date uses it.
    auto bad = parse_dhan_ledger_rows(
        test::dhan_ledger_report({entry("Funds deposited", "Apr 02, 2024", "0", "1"),
                                  entry("Funds deposited", "2024-04-03", "0", "1")}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "ledger row 2: bad date '2024-04-03'");

    auto empty = parse_dhan_ledger_rows(test::dhan_ledger_report({}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
}

TEST(DhanReports, LedgerParticularsVoucherTypesAndCostCentres) {
    struct Case {
        const char* narration;
        const char* description;
        const char* voucherdesc;
        const char* exchange;
        const char* custom_segment;
        const char* particulars;
        const char* vtype;
        const char* cost_center;
    };
    // Particulars join both texts, as in "UPI (Payin)", but use the narration alone when the
    // description is empty or differs only in case. The cost centre takes the exchange ahead of
    // the underscore and the segment after it: NSE_FNO gives NSE-F&O. When the ending is missing
    // or unknown, custom_segment decides; NCDEX alone means commodity, and with nothing to go by
    // the segment is EQ.
    const Case cases[] = {
        {"Payin", "UPI", "Money added to Dhan", "NSE_EQ", "", "UPI (Payin)", "Bank Receipts",
         "NSE-EQ"},
        {"Funds Withdrawal", "FUNDS WITHDRAWAL", "", " nse_fno ", "", "Funds Withdrawal",
         "Bank Payments", "NSE-F&O"},
        {"Payout", "", "Sent to your bank account", "BSE_CASH", "", "Payout", "Bank Payments",
         "BSE-EQ"},
        {"Margin", "Margin-blocked for obligation", "", "NSE_CURRENCY", "",
         "Margin-blocked for obligation (Margin)", "Delivery Voucher", "NSE-CDS"},
        {"Trades Executed", "", "", "MCX_COMM", "", "Trades Executed", "Book Voucher",
         "MCX-COMMODITY"},
        {"DP Charges", "", "", "NSE", "F&O", "DP Charges", "Journal Entry", "NSE-F&O"},
        {"DP Charges", "", "", "NSE_XYZ", "Commodity", "DP Charges", "Journal Entry",
         "NSE-COMMODITY"},
        {"DP Charges", "", "", "NCDEX", "", "DP Charges", "Journal Entry", "NCDEX-COMMODITY"},
        {"DP Charges", "", "", "NSE_XYZ", "equity", "DP Charges", "Journal Entry", "NSE-EQ"},
        {"DP Charges", "", "", "", "", "DP Charges", "Journal Entry", "-EQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.narration) + " / " + c.exchange);
        DhanLedgerEntry e;
        e.narration = jstr(c.narration);
        e.narration_description = jstr(c.description);
        e.voucherdesc = jstr(c.voucherdesc);
        e.exchange = jstr(c.exchange);
        e.custom_segment = jstr(c.custom_segment);
        auto rows = parse_dhan_ledger_rows(test::dhan_ledger_report({e}));
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].particulars, c.particulars);
        EXPECT_EQ((*rows)[0].vtype, c.vtype);
        EXPECT_EQ((*rows)[0].cost_center, c.cost_center);
    }
}

TEST(DhanReports, LedgerImportedOnceIntoANewBook) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    DhanLedgerEntry opening;
    opening.narration = jstr("OPENING BALANCE");
    opening.credit = "1000";
    DhanLedgerEntry trades;
    trades.narration = jstr("TRADES EXECUTED");
    trades.narration_description = jstr("NSE F&O 12-04-2024");
    trades.voucherdesc = "";
    trades.voucherdate = jstr("Apr 12, 2024");
    trades.exchange = jstr("NSE_FNO");
    trades.debit = "312.40";
    trades.credit = "0";
    // An ordinary row's balance is taken from the report, not summed up: the row of 2 April is
    // stored with 500000, though 1000 opening plus 5000 would make 600000 paise.
    trades.runbal = "5687.60";
    // The entries run from newest to oldest with the opening row last, and the import has to turn
    // them round. The client is trimmed and upper-cased to 1100ABC.
    const std::string text =
        test::dhan_ledger_report({trades, DhanLedgerEntry{}, opening}, "  1100abc ");

    auto first = import_broker_file(book, "/downloads/dhan/ledger_2024.json", text);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Funds ledger");
    EXPECT_EQ(first->accounts, std::vector<std::string>{"DHAN 1100ABC"});
    EXPECT_EQ(first->added, 3);
    // Starts with the date given to the opening row and ends with the last entry.
    const DatePeriod period{make_date(2024, 4, 1), make_date(2024, 4, 12)};
    EXPECT_EQ(first->period, period);

    using Row = std::tuple<int64_t, std::string, std::string, std::string, int64_t, int64_t,
                           int64_t, int64_t>;
    auto rows = book.db.query_all<Row>(
        "SELECT line_no, date, vtype, cost_center, debit, credit, balance, is_opening "
        "FROM broker_ledger ORDER BY line_no");
    ASSERT_TRUE(rows) << rows.error();
    const std::vector<Row> expected = {
        {1, "2024-04-01", "Opening", "", 0, 100000, 100000, 1},
        {2, "2024-04-02", "Bank Receipts", "NSE-EQ", 0, 500000, 500000, 0},
        {3, "2024-04-12", "Book Voucher", "NSE-F&O", 31240, 0, 568760, 0},
    };
    EXPECT_EQ(*rows, expected);

    auto again = import_broker_file(book, "/downloads/dhan/ledger_2024.json", text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 3);
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 3);

    // A report whose rows do not read stores nothing.
    DhanLedgerEntry undated;
    undated.voucherdate = jstr("12/04/2024");
    // The first entry reads well and the client is new, so storing before all rows are read would
    // show up as a fourth ledger row or a second account.
    auto bad = import_broker_file(book, "l.json",
                                  test::dhan_ledger_report({DhanLedgerEntry{}, undated}, "NEW1"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "ledger row 2: bad date '12/04/2024'");
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 3);
    EXPECT_EQ(test::count_rows(book, "broker_accounts"), 1);
}

}  // namespace
}  // namespace qm
