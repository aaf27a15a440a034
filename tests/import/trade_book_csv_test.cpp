/*
 * Feeds trade book text to three readers, for the Zerodha CSV, the Fyers CSV and the Fyers report
 * with its preamble, and checks the rows or the exact error text that comes back. Most tests take
 * a default fill from the fixtures, change a field or two, let a test:: helper render it as file
 * bytes and parse those. A reader returns either rows or an error, so a test asserts which one it
 * has before looking inside. Line numbers in errors count from the top of the file, header
 * included. The column, symbol and time helpers are also called directly.
 */
#include "import/trade_book_csv.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using test::FyersFill;
using test::FyersReportFill;
using test::ZerodhaFill;

Date ymd(int y, unsigned m, unsigned d) { return make_date(y, m, d); }

// --- Zerodha ---------------------------------------------------------------

TEST(TradeBookCsv, ZerodhaReadsEveryFieldWhateverTheHeaderCase) {
    // The header mixes case and has blanks around some names, and the columns must still be found.
    // The first record fills all the fields but the ISIN; the second leaves the execution time
    // empty and has text in the expiry column that is no date.
    const std::string csv =
        " Symbol ,ISIN, Trade_Date ,Exchange,SEGMENT,trade_type,quantity,price,trade_id,"
        "order_id,Order_Execution_Time,expiry_date\n"
        "NIFTY24JAN21500CE,,2024-01-15,NFO,FO,sell,50,112.350,5001,1301,2024-01-15T09:15:02,"
        "2024-01-25\n"
        "INFY,INE009A01021,2024-01-16,NSE,EQ,buy,10,1500.5,5002,1302,,not a date\n";
    auto rows = parse_zerodha_tradebook_csv(csv);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    const TradeBookRow& fo = (*rows)[0];
    EXPECT_EQ(fo.symbol, "NIFTY24JAN21500CE");
    EXPECT_EQ(fo.isin, "");
    EXPECT_EQ(fo.trade_date, ymd(2024, 1, 15));
    EXPECT_EQ(fo.exchange, "NFO");
    EXPECT_EQ(fo.segment, Segment::Fno);
    EXPECT_EQ(fo.side, 'S');
    EXPECT_EQ(fo.qty, 50);
    // Prices are compared by their text, which carries no trailing zeros: 112.350 in the file
    // gives "112.35".
    EXPECT_EQ(fo.price.to_string(), "112.35");
    EXPECT_EQ(fo.trade_id, "5001");
    EXPECT_EQ(fo.order_id, "1301");
    EXPECT_EQ(fo.exec_time, "2024-01-15T09:15:02");
    EXPECT_EQ(fo.expiry, ymd(2024, 1, 25));
    EXPECT_FALSE(fo.off_market);
    // An unreadable expiry is no error, just no expiry.
    EXPECT_EQ((*rows)[1].expiry, std::nullopt);
    EXPECT_EQ((*rows)[1].isin, "INE009A01021");
    EXPECT_EQ((*rows)[1].segment, Segment::Cash);
}

TEST(TradeBookCsv, ZerodhaFieldRules) {
    // The defaults are what an unchanged fill reads as, so a case lists values only up to the last
    // one it changes. Cases are filled in by position: a new member belongs at the end, or the
    // existing rows would shift.
    struct Case {
        const char* name;
        ZerodhaFill fill;
        const char* error;  // nullptr: the row reads
        Segment segment = Segment::Cash;
        char side = 'B';
        int64_t qty = 10;
        const char* price = "1500.5";
    };
    // Makes a new default fill, lets the callback change it and returns it by value, so no change
    // made for one table row reaches the next.
    auto with = [](auto change) {
        ZerodhaFill f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"segment fo with a blank", with([](auto& f) { f.segment = "fo "; }), nullptr,
         Segment::Fno},
        {"segment CDS", with([](auto& f) { f.segment = "CDS"; }), nullptr, Segment::Cds},
        {"segment CD", with([](auto& f) { f.segment = "cd"; }), nullptr, Segment::Cds},
        {"segment MCX", with([](auto& f) { f.segment = "MCX"; }), nullptr, Segment::Comm},
        {"segment CO", with([](auto& f) { f.segment = "CO"; }), nullptr, Segment::Comm},
        {"segment COM", with([](auto& f) { f.segment = "COM"; }), nullptr, Segment::Comm},
        {"segment NSE", with([](auto& f) { f.segment = "NSE"; }), "line 2: unknown segment 'NSE'"},
        {"side BUY", with([](auto& f) { f.trade_type = "BUY"; }), nullptr},
        {"side Sell", with([](auto& f) { f.trade_type = "Sell"; }), nullptr, Segment::Cash, 'S'},
        {"side Purchase", with([](auto& f) { f.trade_type = "Purchase"; }),
         "line 2: unknown trade_type 'purchase'"},
        {"qty 2.5 to even", with([](auto& f) { f.quantity = "2.5"; }), nullptr, Segment::Cash, 'B',
         2},
        {"qty 3.5 to even", with([](auto& f) { f.quantity = "3.5"; }), nullptr, Segment::Cash, 'B',
         4},
        {"qty with comma", with([](auto& f) { f.quantity = "\"1,000\""; }), "line 2: bad quantity"},
        {"qty beyond 64 bits", with([](auto& f) { f.quantity = "9223372036854775808"; }),
         "line 2: bad quantity"},
        {"qty beyond 96 bits", with([](auto& f) { f.quantity = "99999999999999999999999999999"; }),
         "line 2: bad quantity"},
        {"qty empty", with([](auto& f) { f.quantity = ""; }), "line 2: bad quantity"},
        {"MF qty in thousandths", with([](auto& f) {
             f.segment = "MF";
             // Fund units are held in thousandths: 12.3465 * 1000 = 12346.5, a tie, which goes to
             // the even 12346.
             f.quantity = "12.3465";
         }),
         nullptr, Segment::Mf, 'B', 12346},
        {"MF qty half to even", with([](auto& f) {
             f.segment = "MF";
             // 0.0005 * 1000 = 0.5 ties to the even 0, and a row whose quantity rounds to zero is
             // still read, not refused.
             f.quantity = "0.0005";
         }),
         nullptr, Segment::Mf, 'B', 0},
        {"MF qty beyond 64 bits once scaled", with([](auto& f) {
             f.segment = "MF";
             // Scaling gives 9223372036854775808, one more than a signed 64-bit integer holds. The
             // unscaled number would fit, so the range has to hold for the scaled value.
             f.quantity = "9223372036854775.808";
         }),
         "line 2: bad quantity"},
        {"price to 4 places, halves to even", with([](auto& f) { f.price = "0.00255"; }), nullptr,
         Segment::Cash, 'B', 10, "0.0026"},
        {"price 0.00245", with([](auto& f) { f.price = "0.00245"; }), nullptr, Segment::Cash, 'B',
         10, "0.0024"},
        {"price trailing zeros", with([](auto& f) { f.price = "250.000"; }), nullptr, Segment::Cash,
         'B', 10, "250"},
        {"price bad", with([](auto& f) { f.price = "12a"; }), "line 2: bad price"},
        // Six decimals come from a single-precision float: the shortest
        // decimal of that float is the price, not the float's noise.
        {"price from a float", with([](auto& f) { f.price = "1024.060059"; }), nullptr,
         Segment::Cash, 'B', 10, "1024.06"},
        {"price of six decimals, not a number", with([](auto& f) { f.price = "12.34567a"; }),
         "line 2: bad price"},
        {"MF qty from a float", with([](auto& f) {
             f.segment = "MF";
             // Six decimals are first taken back to the shortest decimal of the float, 1024.0605,
             // and then scaled: 1024060.5 ties to the even 1024060. Scaling the text as it stands
             // would give 1024060.547 and round up to 1024061.
             f.quantity = "1024.060547";
         }),
         nullptr, Segment::Mf, 'B', 1024060},
        {"date not ISO", with([](auto& f) { f.trade_date = "15-01-2024"; }),
         "line 2: bad trade_date"},
        {"date checked before segment", with([](auto& f) {
             f.trade_date = "";
             // This segment is bad too, so the expected text shows which of the two checks comes
             // first.
             f.segment = "NSE";
         }),
         "line 2: bad trade_date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_zerodha_tradebook_csv(test::zerodha_tradebook_csv({c.fill}));
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
            // A failed result holds no rows, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().segment, c.segment);
        EXPECT_EQ(rows->front().side, c.side);
        EXPECT_EQ(rows->front().qty, c.qty);
        EXPECT_EQ(rows->front().price.to_string(), c.price);
    }
}

TEST(TradeBookCsv, ZerodhaOffMarketRows) {
    // The fifth fill stays as the fixture makes it and shows that an ordinary row is not marked.
    std::vector<ZerodhaFill> fills(5);
    fills[0].trade_id = "ipo";
    fills[1].exchange = "UNKNOWN";
    // An empty exchange counts as off-market, just as UNKNOWN does.
    fills[2].exchange = "";
    fills[3].exchange = "unknown";  // only the exact text counts
    auto rows = parse_zerodha_tradebook_csv(test::zerodha_tradebook_csv(fills));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_TRUE((*rows)[0].off_market);
    EXPECT_TRUE((*rows)[1].off_market);
    EXPECT_TRUE((*rows)[2].off_market);
    EXPECT_FALSE((*rows)[3].off_market);
    EXPECT_FALSE((*rows)[4].off_market);
}

TEST(TradeBookCsv, ZerodhaSkipsEmptySymbolsButCountsTheirLines) {
    std::vector<ZerodhaFill> fills(4);
    fills[1].symbol = " ";
    fills[1].quantity = "junk";  // never read
    fills[3].quantity = "junk";
    // A CRLF pair must count as one line end, or the error would name a later line than 5.
    auto rows = parse_zerodha_tradebook_csv(test::zerodha_tradebook_csv(fills, "\r\n"));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "line 5: bad quantity");

    // With the last quantity readable, four fills give three rows: the one without a symbol leaves
    // nothing behind.
    fills[3].quantity = "1";
    rows = parse_zerodha_tradebook_csv(test::zerodha_tradebook_csv(fills, "\r\n"));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 3u);
}

// The text with a blank line put before its last record.
std::string blank_line_before_last(std::string text, std::string_view line_end) {
    // The text must end with line_end and hold another one before that. The search starts one
    // character before the final line end, so rfind passes over it and finds the one in front of
    // the last record. With a one-character line end and a text of size 4 made of two one-letter
    // lines, it starts at 2 and finds 1, and the blank line goes in at 2.
    const size_t last = text.rfind(line_end, text.size() - line_end.size() - 1);
    text.insert(last + line_end.size(), line_end);
    return text;
}

TEST(TradeBookCsv, IdsInExponentFormRefuseTheFileAtItsLine) {
    // The text after the id is the same for all four files. An id in exponent form shows just its
    // leading digits, so the full id cannot be told from it, and the whole file is refused
    // although its first record is good.
    const std::string rewritten =
        " was rewritten by a spreadsheet; import the file as the broker sent it";
    ZerodhaFill zerodha_trade;
    zerodha_trade.trade_id = "2.60825E+13";
    ZerodhaFill zerodha_order;
    zerodha_order.order_id = "1.1E+15";
    FyersFill fyers;
    fyers.order_id = "1.1E+15";
    FyersReportFill report;
    report.order_id = "2.60825E+13";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Each file: a good record, a blank line, the rewritten one.
    const Case cases[] = {
        {"Zerodha trade id",
         blank_line_before_last(test::zerodha_tradebook_csv({{}, zerodha_trade}), "\n"),
         "line 4: the trade id 2.60825E+13" + rewritten},
        {"Zerodha order id",
         blank_line_before_last(test::zerodha_tradebook_csv({{}, zerodha_order}, "\r\n"), "\r\n"),
         "line 4: the order id 1.1E+15" + rewritten},
        {"Fyers order id", blank_line_before_last(test::fyers_tradebook_csv({{}, fyers}), "\r\n"),
         "line 4: the order id 1.1E+15" + rewritten},
        // Three preamble lines: the header is line 4, the fills lines 5 and 7.
        {"report order id",
         blank_line_before_last(test::fyers_tradebook_report(
                                    {"Tradebook Report", "Client ID,XA1234", ""}, {{}, report}),
                                "\r\n"),
         "line 7: the order id 2.60825E+13" + rewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda brings readers with different return types to one Result<size_t>, so the
        // checks below serve all the cases. It picks the reader by the first characters:
        // "Tradebook" for the report, "Date" for the Fyers CSV, and anything else goes to the
        // Zerodha reader. A new case needs bytes that begin as its layout does.
        Result<size_t> read = [&]() -> Result<size_t> {
            if (c.bytes.starts_with("Tradebook")) {
                auto r = parse_fyers_tradebook_report(c.bytes);
                // The text is passed on unchanged, because the check below compares it in full.
                if (!r) return fail(r.error());
                return r->rows.size();
            }
            // Both CSV readers return the same type, so one conditional can choose between them;
            // the report reader wraps its rows in a larger object and needs its own branch.
            auto r = c.bytes.starts_with("Date") ? parse_fyers_tradebook_csv(c.bytes)
                                                 : parse_zerodha_tradebook_csv(c.bytes);
            if (!r) return fail(r.error());
            return r->size();
        }();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(TradeBookCsv, ZerodhaHeaderAndReaderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"no order_id column",
         "symbol,isin,trade_date,exchange,segment,trade_type,quantity,price,trade_id\n",
         "trade book has no 'order_id' column"},
        {"empty file", "", "trade book has no 'symbol' column"},
        {"record not UTF-8",
         test::zerodha_tradebook_csv({ZerodhaFill{}}) + "IN\xFF"
                                                        "FY,,2024-01-15,NSE,EQ\n",
         "line 3: the file is not UTF-8 text (saved again by a spreadsheet?); import the file as "
         "the broker sent it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_zerodha_tradebook_csv(c.bytes);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), c.error);
    }
}

// Column names are matched with blanks trimmed and case ignored. The exact lookup needs the whole
// cell, so "trade" does not find "Trade Date", while the prefix lookup does.
TEST(TradeBookCsv, ColumnLookup) {
    const std::vector<std::string> header = {" Trade Date ", "SYMBOL", "Symbol name", "qty"};
    EXPECT_EQ(find_column(header, "symbol"), 1u);
    EXPECT_EQ(find_column(header, "trade date"), 0u);
    EXPECT_EQ(find_column(header, "trade"), std::nullopt);
    // Cells 1 and 2 both begin with "symbol"; the first one wins.
    EXPECT_EQ(find_column_by_prefix(header, "symbol"), 1u);
    EXPECT_EQ(find_column_by_prefix(header, "trade"), 0u);
    EXPECT_EQ(require_column(header, "price").error(), "trade book has no 'price' column");
    // The error repeats the name in the spelling the caller asked for, so "Side" keeps its capital
    // here.
    EXPECT_EQ(require_fyers_column(header, "Side").error(),
              "Fyers trade book has no 'Side' column");
    EXPECT_EQ(require_column_by_prefix(header, "order id").error(),
              "Fyers trade book has no 'order id' column");
    const std::vector<std::string> record = {" a ", "b"};
    EXPECT_EQ(field_text(record, 0), "a");
    // A record shorter than the header is no error at this level: a field past its end reads as
    // empty text.
    EXPECT_EQ(field_text(record, 5), "");
    // The two kinds of nothing are kept apart: nullopt says the file has no such column, while
    // empty text says the record stops before it.
    EXPECT_EQ(optional_field_text(record, std::nullopt), std::nullopt);
    EXPECT_EQ(optional_field_text(record, 7), "");
}

// --- Fyers trade book --------------------------------------------------------

TEST(TradeBookCsv, FyersFieldRules) {
    // The defaults again describe an unchanged fill. Exchange and segment are both expected from
    // the one segment text: NSE_FO gives "NSE" and Segment::Fno, and a text without the second
    // part is refused.
    struct Case {
        const char* name;
        FyersFill fill;
        const char* error;
        const char* exchange = "NSE";
        Segment segment = Segment::Cash;
        const char* symbol = "INFY";
        std::optional<Date> expiry = std::nullopt;
        const char* time = "09:15:02";
    };
    auto with = [](auto change) {
        FyersFill f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"ISO date", with([](auto& f) { f.date = "2024-01-15"; }), nullptr},
        {"day-first dashes", with([](auto& f) { f.date = "15-01-2024"; }),
         "line 2: bad date '15-01-2024'"},
        {"NSE_FO", with([](auto& f) { f.segment = "NSE_FO"; }), nullptr, "NSE", Segment::Fno},
        {"nse_eq", with([](auto& f) { f.segment = "nse_eq"; }), nullptr, "NSE", Segment::Cash},
        {"MCX_COM", with([](auto& f) { f.segment = "MCX_COM"; }), nullptr, "MCX", Segment::Comm},
        {"BSE_CUR", with([](auto& f) { f.segment = "BSE_CUR"; }), nullptr, "BSE", Segment::Cds},
        {"segment without part", with([](auto& f) { f.segment = "NSE"; }),
         "line 2: unknown segment 'NSE'"},
        {"segment unknown part", with([](auto& f) { f.segment = "NSE_XX"; }),
         "line 2: unknown segment 'NSE_XX'"},
        {"side", with([](auto& f) { f.trade_type = "Short"; }),
         "line 2: unknown trade type 'short'"},
        {"quantity", with([](auto& f) { f.quantity = "1 0"; }), "line 2: bad quantity"},
        {"price", with([](auto& f) { f.price = ""; }), "line 2: bad price"},
        {"stock future", with([](auto& f) {
             // The segment has to change along with the symbol: the same coded text in a cash row
             // is kept as it is and yields no expiry.
             f.segment = "NSE_FO";
             // SF becomes FUTSTK and the rest of the text stays; the date in it also becomes the
             // row's expiry.
             f.symbol = "SF TATAMOTORS 25Jan2024";
         }),
         nullptr, "NSE", Segment::Fno, "FUTSTK TATAMOTORS 25Jan2024", make_date(2024, 1, 25)},
        {"index option", with([](auto& f) {
             f.segment = "NSE_FO";
             // In an option the CE or PE moves from second place to the end, behind the strike.
             f.symbol = "IO CE NIFTY 25Jan2024 21000";
         }),
         nullptr, "NSE", Segment::Fno, "OPTIDX NIFTY 25Jan2024 21000 CE", make_date(2024, 1, 25)},
        {"coded text in CASH stays", with([](auto& f) { f.symbol = "SF TATAMOTORS 25Jan2024"; }),
         nullptr, "NSE", Segment::Cash, "SF TATAMOTORS 25Jan2024"},
        {"12-hour time", with([](auto& f) { f.time = "9:05 PM"; }), nullptr, "NSE", Segment::Cash,
         "INFY", std::nullopt, "21:05:00"},
        {"24-hour time", with([](auto& f) { f.time = "21:05:07"; }), nullptr, "NSE", Segment::Cash,
         "INFY", std::nullopt, "21:05:07"},
        {"unreadable time", with([](auto& f) { f.time = "21.05"; }), nullptr, "NSE", Segment::Cash,
         "INFY", std::nullopt, "21.05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = parse_fyers_tradebook_csv(test::fyers_tradebook_csv({c.fill}));
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
            continue;
        }
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        const TradeBookRow& row = rows->front();
        // One date is expected in all the cases that read, so the ISO form and the fixture's own
        // form must give the same day.
        EXPECT_EQ(row.trade_date, ymd(2024, 1, 15));
        EXPECT_EQ(row.exchange, c.exchange);
        EXPECT_EQ(row.segment, c.segment);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.expiry, c.expiry);
        // A time that cannot be read is no error: "21.05" is kept as the file has it.
        EXPECT_EQ(row.exec_time, c.time);
        EXPECT_EQ(row.isin, "");
        EXPECT_FALSE(row.off_market);
    }
}

TEST(TradeBookCsv, FyersNumbersIdenticalFillsAndStripsByteOrderMarks) {
    FyersFill fill;
    fill.order_id = "123";
    fill.quantity = "10";
    fill.price = "101.50";
    FyersFill other = fill;
    other.price = "101.6";
    // Two marks stand in front of the header. If one were left, it would become part of the first
    // column's name and that column would not be found.
    const std::string csv =
        "\xEF\xBB\xBF\xEF\xBB\xBF" + test::fyers_tradebook_csv({fill, other, fill});
    auto rows = parse_fyers_tradebook_csv(csv);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    // The id is made of the order id, date, quantity, price and a number that counts equal fills
    // from 1. The price goes in without trailing zeros, so 101.50 becomes 101.5. Row 1 has another
    // price and so its own count; row 2 repeats row 0 and gets 2. Without that number the two
    // equal fills would share an id.
    EXPECT_EQ((*rows)[0].trade_id, "123|2024-01-15|10|101.5|1");
    EXPECT_EQ((*rows)[1].trade_id, "123|2024-01-15|10|101.6|1");
    EXPECT_EQ((*rows)[2].trade_id, "123|2024-01-15|10|101.5|2");
    EXPECT_EQ((*rows)[0].order_id, "123");
}

TEST(TradeBookCsv, FyersMissingColumnAndOptionalTime) {
    // A header with no records is enough here, since the columns are checked even when no row
    // follows.
    auto rows = parse_fyers_tradebook_csv("Date,Segment,Symbol,Trade Type,Quantity,Order ID\n");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Fyers trade book has no 'trade price' column");

    // The time column is optional and gives empty text when it is missing. "Symbol Name" serves as
    // the symbol column.
    rows = parse_fyers_tradebook_csv(
        "Date,Segment,Symbol Name,Trade Type,Quantity,Trade Price,Order ID\n"
        "15/01/2024,NSE_CM,INFY,Buy,1,10,9\n");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().symbol, "INFY");
    EXPECT_EQ(rows->front().exec_time, "");
}

TEST(TradeBookCsv, InstrumentSymbolAndTimeMappings) {
    // MF at the head of a symbol becomes FUTCOM. It is unrelated to the MF segment of a Zerodha
    // file, which gives Segment::Mf.
    EXPECT_EQ(fyers_instrument_symbol("MF CRUDEOIL 19Feb2024").symbol, "FUTCOM CRUDEOIL 19Feb2024");
    EXPECT_EQ(fyers_instrument_symbol("CO PE USDINR 26Jan2024 83").symbol,
              "OPTCUR USDINR 26Jan2024 83 PE");
    // Text that does not have the full coded form comes back untouched, and so does empty text.
    EXPECT_EQ(fyers_instrument_symbol("io CE NIFTY").symbol, "io CE NIFTY");
    EXPECT_EQ(fyers_instrument_symbol("").symbol, "");
    EXPECT_EQ(fyers_instrument_symbol("IF NIFTY").expiry, std::nullopt);
    // On the 12-hour clock 12 AM is hour 0, so the 12 must not be kept, or the trade would move to
    // just after noon. Missing seconds are filled in as 00.
    EXPECT_EQ(normalise_trade_time("12:30 AM"), "00:30:00");
    EXPECT_EQ(normalise_trade_time(""), "");
}

// --- Fyers tradebook report --------------------------------------------------

const std::vector<std::string> REPORT_PREAMBLE = {"Tradebook Report", "", "Client ID,XA1234",
                                                  "From,01 Jan 2024", "To,31 Jan 2024"};

TEST(TradeBookCsv, ReportReadsFieldsAndTellsExchanges) {
    std::vector<FyersReportFill> fills(4);
    // The report reader accepts grouping commas, so 1,000 reads as 1000. The Zerodha reader
    // refuses the same text as a bad quantity.
    fills[0].qty = "1,000";
    fills[0].price = "1,500.25";
    fills[0].when = "15 Jan 2024, 01:05:09 PM";
    // The equals sign and quotes, which make a spreadsheet keep the digits as text, are taken off.
    // What is left has 19 digits, and for a cash row that means BSE.
    fills[1].order_id = "=\"1600000000000000123\"";
    fills[2].order_id = "1600000000000000";  // 16 digits: NSE
    fills[3].segment = "Commodity";
    // This id has the 19 digits of a BSE order as well, but the commodity segment outranks it and
    // the row goes to MCX.
    fills[3].order_id = "=\"1600000000000000123\"";
    fills[3].side = "SELL";
    auto report =
        parse_fyers_tradebook_report(test::fyers_tradebook_report(REPORT_PREAMBLE, fills));
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->rows.size(), 4u);
    EXPECT_EQ(report->client_code, "XA1234");
    const TradeBookRow& first = report->rows[0];
    EXPECT_EQ(first.qty, 1000);
    EXPECT_EQ(first.price.to_string(), "1500.25");
    EXPECT_EQ(first.trade_date, ymd(2024, 1, 15));
    EXPECT_EQ(first.exec_time, "13:05:09");
    EXPECT_EQ(first.exchange, "NSE");
    EXPECT_EQ(first.segment, Segment::Cash);
    // The quantity and price in the id come from the parsed values, not from the file's text, so
    // the grouping commas do not get into it.
    EXPECT_EQ(first.trade_id, "1000000000000001|2024-01-15|1000|1500.25|1");
    EXPECT_EQ(report->rows[1].order_id, "1600000000000000123");
    EXPECT_EQ(report->rows[1].exchange, "BSE");
    EXPECT_EQ(report->rows[2].exchange, "NSE");
    EXPECT_EQ(report->rows[3].exchange, "MCX");
    EXPECT_EQ(report->rows[3].segment, Segment::Comm);
    EXPECT_EQ(report->rows[3].side, 'S');
}

TEST(TradeBookCsv, ReportTellsBseByOrderIdOrIndex) {
    struct Case {
        const char* symbol;
        const char* segment;
        const char* order_id;
        const char* exchange;
    };
    // The first three rows vary the order id alone: 19 digits mean BSE, while 18 digits, or 18 and
    // a letter, do not. The others have shorter ids or none, so the symbol decides: a derivative
    // on SENSEX, BANKEX or SENSEX50 is BSE. A name that merely begins with SENSEX, such as
    // SENSEXETF, is not, nor is SENSEX itself under Equity.
    const Case cases[] = {
        {"TCS", "Equity", "1787112171370617491", "BSE"},
        {"TCS", "Equity", "178711217137061749X", "NSE"},
        {"TCS", "Equity", "178711217137061749", "NSE"},
        {"SENSEX 30 Jan 2025 80000 CE", "F&O", "25013000000001", "BSE"},
        {"BSE:BANKEX25JANFUT", "Derivatives", "", "BSE"},
        {"SENSEX5025JAN30000PE", "F&O", "25013000000001", "BSE"},
        {"SENSEXETF", "F&O", "25013000000001", "NSE"},
        {"SENSEX", "Equity", "25013000000001", "NSE"},
        {"NIFTY25JAN23000CE", "F&O", "1300000005765808", "NSE"},
    };
    for (const Case& c : cases) {
        // These cases have no names, so the trace is put together from the three inputs.
        SCOPED_TRACE(fmt::format("{} {} {}", c.symbol, c.segment, c.order_id));
        FyersReportFill fill;
        fill.symbol = c.symbol;
        fill.segment = c.segment;
        fill.order_id = c.order_id;
        auto report =
            parse_fyers_tradebook_report(test::fyers_tradebook_report(REPORT_PREAMBLE, {fill}));
        ASSERT_TRUE(report) << report.error();
        ASSERT_EQ(report->rows.size(), 1u);
        EXPECT_EQ(report->rows[0].exchange, c.exchange);
    }
}

TEST(TradeBookCsv, ReportErrorsCountThePreamble) {
    struct Case {
        const char* name;
        FyersReportFill fill;
        const char* error;
    };
    auto with = [](auto change) {
        FyersReportFill f;
        change(f);
        return f;
    };
    // Five preamble lines put the header on line 6 and the first fill on 7.
    const Case cases[] = {
        {"date", with([](auto& f) { f.when = "2024-01-15 09:15"; }),
         "line 7: bad date '2024-01-15 09:15'"},
        {"segment", with([](auto& f) { f.segment = "Bonds"; }), "line 7: unknown segment 'bonds'"},
        {"side", with([](auto& f) { f.side = "Short"; }), "line 7: unknown side 'short'"},
        {"quantity", with([](auto& f) { f.qty = "ten"; }), "line 7: bad quantity"},
        {"price", with([](auto& f) { f.price = "-"; }), "line 7: bad price"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto report =
            parse_fyers_tradebook_report(test::fyers_tradebook_report(REPORT_PREAMBLE, {c.fill}));
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.error);
    }
    // Without a header row nothing tells where the fills begin, so the text is refused rather than
    // read as a report with no rows.
    auto none = parse_fyers_tradebook_report("Tradebook Report\nClient ID,XA1234\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Fyers trade book: header row not found");

    // These three names are enough for the line to be taken as the header. The error is then about
    // a missing column, not about a missing header row.
    auto missing = parse_fyers_tradebook_report("Tradebook Report\nSymbol name,Date & time,Side\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Fyers trade book has no 'Qty' column");

    // The CSV reader's own errors name the file's line too.
    auto unclosed = parse_fyers_tradebook_report(test::fyers_tradebook_report(REPORT_PREAMBLE, {}) +
                                                 "INFY,\"15 Jan 2024\n");
    // The open quote takes in the line end behind it, so the record never closes. The error gives
    // the line where the record starts: five preamble lines, the header on 6, then 7.
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(
        unclosed.error(),
        "line 7: the row is incomplete (the file may have been cut off); nothing was imported");
}

TEST(TradeBookCsv, ReportClientCode) {
    struct Case {
        const char* name;
        std::vector<std::string> preamble;
        std::optional<std::string> code;
    };
    std::vector<std::string> late(12, "x");
    late.push_back("Client ID,XA1234");  // line 13
    // A missing code is no error, just nullopt. The first "Client ID" line settles the matter even
    // when its value is empty: the XA1234 below it is not taken. The label must match in case,
    // unlike the column names. Blanks and quotes around the code are dropped, and so is a
    // byte-order mark before the label.
    const Case cases[] = {
        {"quoted on line 3", {"Tradebook Report", "", "Client ID, \"XA1234\""}, "XA1234"},
        {"after a byte-order mark",
         {"\xEF\xBB\xBF"
          "Client ID,XB1234"},
         "XB1234"},
        {"empty", {"Tradebook Report", "Client ID,", "Client ID,XA1234"}, std::nullopt},
        {"line 13", late, std::nullopt},
        {"other case", {"client id,XA1234"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No fills are passed, so the file ends with its header row; such a report reads without
        // error and has no rows.
        auto report = parse_fyers_tradebook_report(test::fyers_tradebook_report(c.preamble, {}));
        ASSERT_TRUE(report) << report.error();
        EXPECT_TRUE(report->rows.empty());
        EXPECT_EQ(report->client_code, c.code);
    }
}

}  // namespace
}  // namespace qm
