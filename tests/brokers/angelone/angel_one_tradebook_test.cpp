/*
 * Builds small Angel One workbooks in memory and checks what the trade book reader makes of them.
 * The header tests go from report rows or a whole workbook to a client code and period; the fill
 * tests go from a TradesAndCharges sheet to TradeBookRow values. Failures come back as text, with
 * a bad fill named by its sheet row number. A default AngelOneFill serves as the good row, and
 * tests change just the fields they are about. The last test sends such bytes through
 * import_broker_file into a book and counts the stored rows.
 */
#include "brokers/angelone/angel_one_tradebook.h"

#include <gtest/gtest.h>

#include "brokers/angelone/angel_one_report.h"
#include "brokers/dhan/derivative_symbol.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::AngelOneFill;
using test::TextRows;

std::string trade_book(const TextRows& rows) {
    return test::build_xlsx({test::angel_one_sheet("TradesAndCharges", rows)});
}

// Puts the report header block and the table header above the fills, so the fill at index i lands
// on sheet row 6 + i. A braced list of AngelOneFill values picks this overload.
std::string trade_book(const std::vector<AngelOneFill>& fills) {
    return trade_book(test::angel_one_trade_rows(fills));
}

XlsxRows rows_of(const TextRows& rows) { return rows; }

TEST(AngelOneTradeBook, ReadsTheReportHeaderInBothForms) {
    struct Case {
        const char* what;
        TextRows rows;
        const char* expected;  // "CLIENT from to", or the error
    };
    // Dates may be ISO text or Excel serials: 45383 is 2024-04-01 and 45747, 364 days on, is
    // 2025-03-31. In the fallback case "soon" is no date, so the row holding StartDate and EndDate
    // is taken as a header row and the dates are looked for one row down. The cell under StartDate
    // there is the text "EndDate", which the error quotes. Where the row below is too short, the
    // missing cell reads as empty text.
    const Case cases[] = {
        {"labels in column A",
         {{"ClientCode", " ab12345 "}, {"StartDate", "45383"}, {"EndDate", "2025-03-31"}},
         "AB12345 2024-04-01 2025-03-31"},
        {"a header row with the dates below it",
         {{"Client Name", "A Trader"},
          {"ClientCode", "ab12345"},
          {"StartDate", "EndDate"},
          {"45383", "45747"}},
         "AB12345 2024-04-01 2025-03-31"},
        {"labels whose start is no date fall back to the header-row form",
         {{"ClientCode", "X1"}, {"StartDate", "soon", "EndDate"}, {"EndDate", "later"}},
         "Angel One report: bad date 'EndDate'"},
        {"the first label row decides",
         {{"ClientCode"}, {"ClientCode", "X2"}},
         "Angel One report: no client code"},
        {"no client code",
         {{"StartDate", "45383"}, {"EndDate", "45747"}},
         "Angel One report: no client code"},
        {"a header row as the last row",
         {{"ClientCode", "X1"}, {"StartDate", "EndDate"}},
         "Angel One report: no date range"},
        {"no dates at all", {{"ClientCode", "X1"}}, "Angel One report: no date range"},
        {"an end that is no date",
         {{"ClientCode", "X1"}, {"StartDate", "45383"}, {"EndDate", "31/03/2025"}},
         "Angel One report: bad date '31/03/2025'"},
        {"an empty end below the header row",
         {{"ClientCode", "X1"}, {"startdate", "EndDate"}, {"45383"}},
         "Angel One report: bad date ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto header = parse_angel_one_report_header(rows_of(c.rows));
        const std::string got =
            header ? header->client_code + " " + iso_date(header->from) + " " + iso_date(header->to)
                   : header.error();
        EXPECT_EQ(got, c.expected);
    }
}

// The two codes tell which sheet was read. The ledger sheet stands first in the workbook, yet T1
// is expected: sheets are found by name, whatever the case, and the trade sheet wins over
// position.
TEST(AngelOneTradeBook, HeaderComesFromTheTradeSheetOrTheLedgerSheet) {
    const TextRows trade_header = {
        {"ClientCode", "t1"}, {"StartDate", "45383"}, {"EndDate", "45384"}};
    const TextRows ledger_header = {
        {"ClientCode", "l1"}, {"StartDate", "45383"}, {"EndDate", "45384"}};
    auto both = read_angel_one_report_header(
        test::build_xlsx({test::angel_one_sheet("Broking Ledger", ledger_header),
                          test::angel_one_sheet("tradesandcharges", trade_header)}));
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(both->client_code, "T1");
    auto ledger = read_angel_one_report_header(
        test::build_xlsx({test::angel_one_sheet("BROKING LEDGER", ledger_header)}));
    ASSERT_TRUE(ledger) << ledger.error();
    EXPECT_EQ(ledger->client_code, "L1");
    auto neither = read_angel_one_report_header(
        test::build_xlsx({test::angel_one_sheet("Sheet1", trade_header)}));
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error(), "not an Angel One trade book or ledger");
    auto not_a_workbook = read_angel_one_report_header("not a zip");
    ASSERT_FALSE(not_a_workbook);
    EXPECT_TRUE(not_a_workbook.error().starts_with("not an Excel file: "));
}

TEST(AngelOneTradeBook, ReadsEveryFieldOfAFill) {
    AngelOneFill sell;
    sell.scrip = "INFY-EQ (INFOSYS LIMITED)";
    sell.side = "sell";
    // The price column follows the side, so a sale that read the buy column would come out as 0.
    sell.buy_price = "0";
    // The fifth decimal is an exact half. Half to even keeps 1500.1234, since the 4 is even, where
    // rounding half up would give 1500.1235. The made-up trade id contains the rounded price.
    sell.sell_price = "1500.12345";
    sell.quantity = "1,500";
    sell.exchange = "bse";
    sell.order_id = "O-7";
    sell.trade_id = "";
    sell.date = "2024-04-16 10:02:03";
    auto rows = parse_angel_one_tradebook(trade_book({AngelOneFill{}, sell}));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);

    const TradeBookRow& buy = (*rows)[0];
    EXPECT_EQ(buy.exchange, "NSE");
    EXPECT_EQ(buy.symbol, "RELIANCE");
    EXPECT_EQ(buy.isin, "");
    EXPECT_EQ(buy.trade_id, "5001");
    EXPECT_EQ(buy.order_id, "1100000000001");
    EXPECT_EQ(buy.exec_time, "");
    EXPECT_EQ(buy.qty, 10);
    EXPECT_EQ(buy.price.to_string(), "2950.35");
    EXPECT_EQ(buy.side, 'B');
    EXPECT_EQ(buy.trade_date, make_date(2024, 4, 15));
    EXPECT_EQ(buy.expiry, std::nullopt);
    EXPECT_FALSE(buy.off_market);
    EXPECT_EQ(buy.segment, Segment::Cash);

    const TradeBookRow& s = (*rows)[1];
    EXPECT_EQ(s.symbol, "INFY");
    EXPECT_EQ(s.exchange, "BSE");
    EXPECT_EQ(s.side, 'S');
    EXPECT_EQ(s.qty, 1500);
    EXPECT_EQ(s.price.to_string(), "1500.1234");  // four places, half to even
    EXPECT_EQ(s.trade_date, make_date(2024, 4, 16));
    // No trade id: order, side, quantity and price stand in.
    EXPECT_EQ(s.trade_id, "O-7-S-1500-1500.1234");
}

// Cash names lose a trailing bracketed company name and the EQ or BE mark, joined by a hyphen or a
// space, and come out in capitals; the GB mark stays in the symbol. With a blank segment, cash and
// commodity contracts still have to be told apart.
TEST(AngelOneTradeBook, BuildsSymbolsAndSegmentsFromScripAndContract) {
    struct Case {
        const char* scrip;
        const char* segment;
        const char* exchange;
        const char* symbol;
        Segment expected_segment;
        std::optional<Date> expiry;
    };
    // An index option on the last expiry of its month gets the month name: 25 April 2024 gives
    // 24APR. An earlier week gets year, month code and two-digit day: 18 April with strike 22500
    // gives 24, 4, 18, 22500, and October's code is the letter O. Stock, currency and commodity
    // options keep the month name even early in the month, as RELIANCE on 4 April does. Strikes
    // drop closing zeros, 83.2500 to 83.25, and the words call and put become CE and PE.
    const Case cases[] = {
        {"RELIANCE-EQ", "NSE CASH", "NSE", "RELIANCE", Segment::Cash, std::nullopt},
        {"RELIANCE-EQ (RELIANCE INDUSTRIES LTD)", "NSE CASH", "NSE", "RELIANCE", Segment::Cash,
         std::nullopt},
        {"yesbank-be", "", "NSE", "YESBANK", Segment::Cash, std::nullopt},
        {"TATA MOTORS EQ", "", "BSE", "TATA MOTORS", Segment::Cash, std::nullopt},
        {"SGBJUN31I-GB", "", "NSE", "SGBJUN31I-GB", Segment::Cash, std::nullopt},
        {"NIFTY OPTIDX APR 25 2024 22500.00 CE", "NSE FUTURES & OPTIONS", "NFO",
         "NIFTY24APR22500CE", Segment::Fno, make_date(2024, 4, 25)},
        {"NIFTY OPTIDX APR 18 2024 22500.00 CE", "NSE FUTURES & OPTIONS", "NFO",
         "NIFTY2441822500CE", Segment::Fno, make_date(2024, 4, 18)},
        {"NIFTY OPTIDX OCT 03 2024 25000 put", "Derivatives", "NFO", "NIFTY24O0325000PE",
         Segment::Fno, make_date(2024, 10, 3)},
        {"RELIANCE OPTSTK APR 04 2024 2950 CALL", "NSE OPTIONS", "NFO", "RELIANCE24APR2950CE",
         Segment::Fno, make_date(2024, 4, 4)},
        {"NIFTY FUTIDX APR 25 2024", "NSE FUTURES", "NFO", "NIFTY24APRFUT", Segment::Fno,
         make_date(2024, 4, 25)},
        {"GOLDM FUTCOM JUN 05 2024", "", "MCX", "GOLDM24JUNFUT", Segment::Comm,
         make_date(2024, 6, 5)},
        {"USDINR OPTCUR APR 05 2024 83.2500 PE", "CURRENCY", "NSE", "USDINR24APR83.25PE",
         Segment::Cds, make_date(2024, 4, 5)},
        {"CRUDEOIL OPTFUT APR 16 2024 6500 CE (MCX)", "", "mcx", "CRUDEOIL24APR6500CE",
         Segment::Comm, make_date(2024, 4, 16)},
    };
    std::vector<AngelOneFill> fills;
    for (const Case& c : cases) {
        // The fills keep the default trade date of 15 April 2024, which is later than two of the
        // expiries; the contract is read without being compared with the trade date.
        AngelOneFill fill;
        fill.scrip = c.scrip;
        fill.segment = c.segment;
        fill.exchange = c.exchange;
        fill.trade_id = std::string("T-") + c.scrip;
        fills.push_back(fill);
    }
    auto rows = parse_angel_one_tradebook(trade_book(fills));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].scrip);
        EXPECT_EQ((*rows)[i].symbol, cases[i].symbol);
        EXPECT_EQ((*rows)[i].segment, cases[i].expected_segment);
        EXPECT_EQ((*rows)[i].expiry, cases[i].expiry);
    }
}

TEST(AngelOneTradeBook, SkipsNotesAndEmptyFillsAndReadsOnPastBlankRows) {
    AngelOneFill scientific;
    scientific.quantity = "1.5E2";
    scientific.trade_id = "5002";
    AngelOneFill note;
    note.scrip = "note: charges are shown separately";
    // The unreadable quantity shows that a note is dropped before its quantity is judged;
    // otherwise the whole read would fail.
    note.quantity = "not a number";
    // A zero quantity is skipped when the trade id is blank too, but kept as a row of quantity 0
    // when there is an id, as 5003 shows.
    AngelOneFill zero_without_id;
    zero_without_id.quantity = "0";
    zero_without_id.trade_id = "";
    AngelOneFill zero_with_id;
    zero_with_id.quantity = "0.00";
    zero_with_id.trade_id = "5003";
    TextRows rows = test::angel_one_trade_rows(
        {AngelOneFill{}, note, scientific, zero_without_id, zero_with_id});
    rows.push_back({});
    rows.push_back({"NOTE: Brokerage includes GST"});
    rows.push_back(AngelOneFill{}.cells());  // after the blank row and the note: still a fill

    auto read = parse_angel_one_tradebook(trade_book(rows));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 4u);
    EXPECT_EQ((*read)[0].qty, 10);
    EXPECT_EQ((*read)[1].qty, 150);
    EXPECT_EQ((*read)[1].trade_id, "5002");
    EXPECT_EQ((*read)[2].qty, 0);
    EXPECT_EQ((*read)[2].trade_id, "5003");
    EXPECT_EQ((*read)[3].trade_id, "5001|2");  // the first fill listed again
}

TEST(AngelOneTradeBook, NumbersRepeatedFillsApart) {
    AngelOneFill other_day;
    // 45398 is 16 April 2024, one day after the default. Repeats are counted per trade date, so
    // 5001 starts afresh there, while the fourth fill, back on the 15th, becomes 5001|3 although
    // the other day's fill lies in between.
    other_day.date = "45398";
    AngelOneFill no_id;
    no_id.trade_id = "";
    const auto read = parse_angel_one_tradebook(
        trade_book({AngelOneFill{}, AngelOneFill{}, other_day, AngelOneFill{}, no_id, no_id}));
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> ids;
    for (const TradeBookRow& row : *read) ids.push_back(row.trade_id);
    // The first of a group keeps its bare id and later ones get a bar and their number. Ids made
    // up from order, side, quantity and price are numbered the same way. The count follows sheet
    // order.
    EXPECT_EQ(ids, (std::vector<std::string>{"5001", "5001|2", "5001", "5001|3",
                                             "1100000000001-B-10-2950.35",
                                             "1100000000001-B-10-2950.35|2"}));
}

TEST(AngelOneTradeBook, ReportsTheFirstBadRowByItsSheetRowNumber) {
    // The header block takes rows 1 to 3, a blank row 4, the table header
    // row 5: the first fill is sheet row 6, the bad one row 7.
    struct Case {
        const char* what;
        AngelOneFill fill;
        const char* error;
    };
    auto fill = [](auto change) {
        AngelOneFill f;
        change(f);
        return f;
    };
    // The quantity of 10 to the 20th is well formed but above the signed 64-bit limit of about
    // 9.22 times 10 to the 18th, so it is refused, not wrapped round. The side is quoted after
    // upper-casing, hence SHORT.
    const Case cases[] = {
        {"quantity", fill([](AngelOneFill& f) { f.quantity = "ten"; }), "row 7: bad quantity"},
        {"empty quantity", fill([](AngelOneFill& f) { f.quantity = ""; }), "row 7: bad quantity"},
        {"quantity beyond 64 bits",
         fill([](AngelOneFill& f) { f.quantity = "100000000000000000000"; }),
         "row 7: bad quantity"},
        {"side", fill([](AngelOneFill& f) { f.side = "short"; }), "row 7: unknown side 'SHORT'"},
        {"price of the side", fill([](AngelOneFill& f) {
             f.side = "S";
             f.sell_price = "";
         }),
         "row 7: bad price"},
        {"date", fill([](AngelOneFill& f) { f.date = "15/04/2024"; }),
         "row 7: bad date '15/04/2024'"},
        {"contract of four words", fill([](AngelOneFill& f) {
             f.scrip = "NIFTY OPTIDX APR 25";
             f.segment = "OPTIONS";
         }),
         "row 7: could not read the contract 'NIFTY OPTIDX APR 25'"},
        {"option without strike", fill([](AngelOneFill& f) {
             f.scrip = "NIFTY OPTIDX APR 25 2024 x CE";
             f.segment = "OPTIONS";
         }),
         "row 7: could not read the contract 'NIFTY OPTIDX APR 25 2024 x CE'"},
        {"expiry that is no date", fill([](AngelOneFill& f) {
             f.scrip = "NIFTY FUTIDX APR 31 2024";
             f.segment = "FUTURES";
         }),
         "row 7: could not read the contract 'NIFTY FUTIDX APR 31 2024'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad fill sits between two good ones: one unreadable row fails the read as a whole,
        // and no partial list comes back.
        auto read = parse_angel_one_tradebook(trade_book({AngelOneFill{}, c.fill, AngelOneFill{}}));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(AngelOneTradeBook, ReportsAMissingSheetTableOrColumn) {
    const TextRows header =
        test::angel_one_header("X1", make_date(2024, 4, 1), make_date(2024, 4, 2));
    auto no_sheet = parse_angel_one_tradebook(
        test::build_xlsx({test::angel_one_sheet("Broking Ledger", header)}));
    ASSERT_FALSE(no_sheet);
    EXPECT_EQ(no_sheet.error(), "not an Angel One report (no 'TradesAndCharges' sheet)");

    auto no_table = parse_angel_one_tradebook(trade_book(header));
    ASSERT_FALSE(no_table);
    EXPECT_EQ(no_table.error(), "Angel One report: no 'Scrip/Contract' table");

    TextRows without_columns = header;
    // The table is still found, because its label is matched without regard to case or outer
    // blanks. Several columns are then lacking, and the error names one of them.
    without_columns.push_back({" scrip/contract ", "Buy/Sell", "Quantity", "Segment"});
    auto no_column = parse_angel_one_tradebook(trade_book(without_columns));
    ASSERT_FALSE(no_column);
    EXPECT_EQ(no_column.error(), "Angel One report: no 'buy price' column");
}

TEST(AngelOneTradeBook, SharedHelpers) {
    struct NumberCase {
        const char* text;
        std::optional<std::string> expected;
    };
    // An exponent may be negative but must not carry a plus sign, and it needs digits before it
    // and nothing after it. Brackets mean a negative amount.
    const NumberCase numbers[] = {
        {" 150 ", "150"},     {"1.5E2", "150"},      {"2e-3", "0.002"},
        {"1,500", "1500"},    {"(12.50)", "-12.50"}, {"1.5E+2", std::nullopt},
        {"E2", std::nullopt}, {"", std::nullopt},    {"1.5E2x", std::nullopt},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.text);
        const auto got = parse_angel_one_number(c.text);
        if (c.expected) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->normalized(), Decimal::parse(*c.expected)->normalized());
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
    // Bracketed groups come off the end one after another. A group followed by more text, or a
    // closing bracket without an opening one, leaves the text as it is.
    EXPECT_EQ(strip_trailing_brackets("  A (x) (y)  "), "A");
    EXPECT_EQ(strip_trailing_brackets("A (x) b"), "A (x) b");
    EXPECT_EQ(strip_trailing_brackets("A)"), "A)");
    EXPECT_EQ(build_derivative_symbol("BANKNIFTY", make_date(2024, 12, 26),
                                      Decimal::parse("51000.50"), "PE", false),
              "BANKNIFTY24DEC51000.5PE");  // the last week of December is monthly
}

TEST(AngelOneTradeBook, ImportsUnderTheHeadersClient) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    AngelOneFill option;
    option.scrip = "NIFTY OPTIDX APR 25 2024 22500.00 CE";
    option.segment = "NSE FUTURES & OPTIONS";
    option.exchange = "NFO";
    option.quantity = "1.5E2";
    option.trade_id = "5002";
    option.date = "45400";
    const std::string bytes = trade_book({AngelOneFill{}, option});
    // The file name does not mention the broker, so the workbook has to identify itself. The
    // account comes from the header's client code, and importing the same bytes again must add
    // nothing.
    auto outcome = import_broker_file(book, "downloads/trades.xlsx", bytes);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, "Trade book");
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"ANGELONE AB12345"});
    EXPECT_EQ(outcome->added, 2);
    EXPECT_EQ(test::count_rows(book, "tradebook"), 2);
    auto again = import_broker_file(book, "downloads/trades.xlsx", bytes);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->skipped, 2);

    AngelOneFill bad;
    bad.side = "X";
    // One bad row refuses the file, and the parser's message reaches the caller unchanged, with no
    // file name or broker put in front.
    auto refused = import_broker_file(book, "t.xlsx", trade_book({AngelOneFill{}, bad}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "row 7: unknown side 'X'");
    EXPECT_EQ(test::count_rows(book, "tradebook"), 2);
}

}  // namespace
}  // namespace qm
