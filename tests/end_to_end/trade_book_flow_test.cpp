// A user's trade book without contract notes becoming vouchers, lots and
// capital gains: the broker's file goes through the one import entry, the
// books are rebuilt on a fixed day, and the report pages read the result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "db/charge_rates.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "import/import_entry.h"
#include "reports/report_builder.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/dhan_fixtures.h"
#include "support/fixed_today.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "support/xlsx_builder.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

constexpr const char* PAN = "ABCDE1234F";
// The day falls after the June 2025 sale, so both trades are in the past when the books are
// rebuilt.
const Date TODAY = make_date(2025, 7, 1);

// The name counts as much as the bytes: the Zerodha and Fyers files carry the client code in it,
// while the Dhan file passes its client id to the report builder and the Angel One workbook has
// its code in the header rows.
struct BrokerFile {
    std::string name;
    std::string bytes;
};

// Buy 10 INFY at 1,500.50 on 15 May 2024, sell them at 1,600.00 on 20 June
// 2025, as each broker writes it.
BrokerFile zerodha_equity_file() {
    test::ZerodhaFill buy;
    buy.trade_date = "2024-05-15";
    buy.exec_time = "2024-05-15T09:20:00";
    buy.price = "1500.50";
    // The sale starts as a copy of the buy, so symbol, ISIN and quantity stay equal and the sale
    // closes the whole lot. Whatever must differ is set below, including the trade and order ids.
    test::ZerodhaFill sell = buy;
    sell.trade_date = "2025-06-20";
    sell.exec_time = "2025-06-20T10:05:00";
    sell.trade_type = "sell";
    sell.price = "1600.00";
    sell.trade_id = "1002";
    sell.order_id = "2002";
    return {"tradebook-AB1234-EQ.csv", test::zerodha_tradebook_csv({buy, sell})};
}

BrokerFile fyers_equity_file() {
    test::FyersFill buy;
    // Day comes first in this broker's dates, unlike the ISO dates of the Zerodha file. The sale
    // below gets a new order id only; there is no trade id to change.
    buy.date = "15/05/2024";
    buy.price = "1500.50";
    test::FyersFill sell = buy;
    sell.date = "20/06/2025";
    sell.trade_type = "SELL";
    sell.price = "1600.00";
    sell.order_id = "25062000000002";
    return {"fyers_XA1234.csv", test::fyers_tradebook_csv({buy, sell})};
}

BrokerFile dhan_equity_file() {
    test::DhanTrade buy;
    // The inner quotes belong to the value: dates, side and ids are handed over as quoted JSON
    // strings, the price as a bare number.
    buy.trade_date = "\"2024-05-15\"";
    buy.trade_time = "\"2024-05-15T09:20:00\"";
    buy.trade_price = "1500.50";
    test::DhanTrade sell = buy;
    sell.trade_date = "\"2025-06-20\"";
    sell.trade_time = "\"2025-06-20T10:05:00\"";
    sell.buy_sell_ind = "\"S\"";
    sell.trade_price = "1600.00";
    sell.order_no = "\"1125062000002\"";
    sell.exchange_trade_number = "\"50002\"";
    // The report's period, April 2024 to June 2025, has to span both trade days.
    return {"tradebook_2024.json",
            test::dhan_report("tradebook", "1100123456",
                              {test::dhan_trade_element(buy), test::dhan_trade_element(sell)},
                              "2024-04-01", "2025-06-30")};
}

BrokerFile angel_one_equity_file() {
    test::AngelOneFill buy;
    buy.scrip = "INFY-EQ";
    buy.buy_price = "1500.5";
    // Dates are spreadsheet day numbers. 45292 is 1 January 2024, and 135 days later gives 45427;
    // the sale's 45828 is 401 days after the buy.
    buy.date = "45427";  // 15 May 2024
    test::AngelOneFill sell = buy;
    sell.side = "S";
    // Buy and sell prices have columns of their own, so turning the copy into a sale means
    // clearing the one and filling the other, not only changing the side.
    sell.buy_price = "0";
    sell.sell_price = "1600";
    sell.order_id = "1100000000002";
    sell.trade_id = "5002";
    sell.date = "45828";  // 20 June 2025
    // The client code is given in lower case, and the file name trades.xlsx holds none.
    test::TextRows rows =
        test::angel_one_header("ab12345", make_date(2024, 4, 1), make_date(2025, 6, 30));
    rows.push_back({});
    rows.push_back(test::angel_one_trade_columns());
    rows.push_back(buy.cells());
    rows.push_back(sell.cells());
    return {"trades.xlsx", test::build_xlsx({test::angel_one_sheet("TradesAndCharges", rows)})};
}

// A new investor's book whose rate table is one row: STT of 0.1 % on cash
// delivery, rounded to the rupee, from 1 April 2024.
Book investors_book_with_one_rate() {
    Book book = test::make_book(test::book_request("An Investor", false, PAN));
    // A new book already holds the built-in rates. They go first, so that the single row below
    // decides every charge and the expected amounts can be worked out by hand.
    test::run_sql(book.db, "DELETE FROM charge_rates");
    ChargeRate stt;
    // The stars for broker, exchange and side let one row serve all four brokers and both the buy
    // and the sale. Segment and product stay narrow, which is why the option trades get no charge
    // from it.
    stt.broker = "*";
    stt.segment = "CASH";
    stt.product = "DEL";
    stt.exchange = "*";
    stt.side = "*";
    stt.head = "STT";
    // Given in percent, not as a fraction: 0.1 on 15,005.00 is 15.005, which the rounding below
    // makes 15.00.
    stt.pct = *Decimal::parse("0.1");
    stt.rounding = ChargeRounding::RoundRupee;
    stt.effective_from = make_date(2024, 4, 1);
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // Book; the failure is recorded and the book is still handed back.
    if (auto done = insert_charge_rate(book.db, stt); !done) ADD_FAILURE() << done.error();
    return book;
}

// Imports one file and adds the financial years its period touches. The equity files need two,
// 2024-25 for the buy and 2025-26 for the sale. A failed ASSERT leaves only this helper, so the
// calling test runs on and may report further failures.
void import_file(Book& book, const BrokerFile& file) {
    auto outcome = import_broker_file(book, file.name, file.bytes);
    ASSERT_TRUE(outcome) << file.name << ": " << outcome.error();
    EXPECT_GT(outcome->added, 0) << file.name;
    auto years = add_financial_years_for_period(book, outcome->period);
    ASSERT_TRUE(years) << years.error();
}

void rebuild(Book& book) {
    auto summary = rebuild_books(book);
    ASSERT_TRUE(summary) << summary.error();
}

void import_and_rebuild(Book& book, const BrokerFile& file) {
    import_file(book, file);
    rebuild(book);
}

// The capital-gains rows of FY 2025-26 without their totals.
std::vector<Rows> capital_gains_rows(Book& book) {
    // The year asked for is that of the sale, since a gain belongs to the year the lot is sold;
    // the buy of May 2024 lies outside it.
    auto table = build_report_table(book, Page::CapitalGains, make_date(2025, 4, 1),
                                    make_date(2026, 3, 31), std::nullopt, "", false);
    // An error is recorded and gives no rows. Callers that index into the result must check its
    // size first.
    if (!table) {
        ADD_FAILURE() << table.error();
        return {};
    }
    std::vector<Rows> rows;
    for (const ReportRow& row : table->rows) {
        if (row.style == RowStyle::Normal) rows.push_back(row.cells);
    }
    return rows;
}

TEST(TradeBookFlow, AZerodhaEquityTradeBookBecomesVouchersLotsAndCapitalGains) {
    // Declared before the book and therefore destroyed after it, so the folder and the fixed day
    // last as long as the book does.
    test::TempDataFolder folder;
    test::FixedToday today(TODAY);
    Book book = investors_book_with_one_rate();
    import_and_rebuild(book, zerodha_equity_file());

    // STT of 15.005 and 16.00 rupees, each rounded to the rupee.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT trade_date, segment, trades, net, charges, corrected "
                               "FROM tb_notes ORDER BY trade_date"),
              (Rows{"2024-05-15 | CASH | 1 | -1502000 | STT=1500 | 0",
                    "2025-06-20 | CASH | 1 | 1598400 | STT=1600 | 0"}));
    // One voucher for each trade day. In source_ref the number ahead of the bar is the broker
    // account's id, followed by the trade date.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT date, narration, source, source_ref FROM vouchers "
                               "WHERE source='TB' ORDER BY date"),
              (Rows{"2024-05-15 | Trade book 15-05-2024 CASH (charges estimated from rates) | TB "
                    "| 1|2024-05-15",
                    "2025-06-20 | Trade book 20-06-2025 CASH (charges estimated from rates) | TB "
                    "| 1|2025-06-20"}));
    EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
    // The lot costs the buy value and its STT.
    EXPECT_EQ(test::query_rows(book.db, "SELECT isin, symbol, acq_date, qty, cost, stt FROM lots"),
              (Rows{"INE009A01021 | INFY | 2024-05-15 | 10 | 1502000 | 1500"}));
    // The taxable gain leaves STT out: 16,000.00 less 15,005.00 is 995.00. The last cell takes off
    // both STT amounts as well: 995.00 - 15.00 - 16.00 = 964.00. The lot is long term, held from
    // May 2024 to June 2025.
    EXPECT_EQ(capital_gains_rows(book),
              (std::vector<Rows>{{"INFY", "ZERODHA AB1234", "LT", "15-05-2024", "20-06-2025", "10",
                                  "16,000.00", "0.00", "15,005.00", "995.00", "16.00", "964.00"}}));
}

TEST(TradeBookFlow, EveryBrokersTradeBookGivesTheSameMoney) {
    struct Case {
        const char* broker;
        BrokerFile file;
        const char* lot_key;  // what the lot is kept under
    };
    const Case cases[] = {
        {"Zerodha", zerodha_equity_file(), "INE009A01021"},
        // Neither Fyers nor Angel One gives an ISIN: the lot is kept under the symbol.
        {"Fyers", fyers_equity_file(), "INFY"},
        {"Dhan", dhan_equity_file(), "INE009A01021"},
        {"Angel One", angel_one_equity_file(), "INFY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broker);
        // Each broker gets a fresh folder and book, so the lots and notes of one case cannot show
        // up in the next.
        test::TempDataFolder folder;
        test::FixedToday today(TODAY);
        Book book = investors_book_with_one_rate();
        import_and_rebuild(book, c.file);
        EXPECT_EQ(test::query_rows(book.db,
                                   "SELECT trade_date, segment, net, charges FROM tb_notes "
                                   "ORDER BY trade_date"),
                  (Rows{"2024-05-15 | CASH | -1502000 | STT=1500",
                        "2025-06-20 | CASH | 1598400 | STT=1600"}));
        EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
        EXPECT_EQ(test::query_rows(book.db, "SELECT isin, qty, cost, stt FROM lots"),
                  Rows{fmt::format("{} | 10 | 1502000 | 1500", c.lot_key)});
        const std::vector<Rows> gains = capital_gains_rows(book);
        // Guards the indexing below. Unlike the EXPECT lines, a failure here ends the whole test,
        // and the remaining brokers are not run.
        ASSERT_EQ(gains.size(), 1u);
        // The first two cells, symbol and account label, are skipped because the label names the
        // broker; everything after them must be equal for all four.
        EXPECT_EQ(Rows(gains[0].begin() + 2, gains[0].end()),
                  (Rows{"LT", "15-05-2024", "20-06-2025", "10", "16,000.00", "0.00", "15,005.00",
                        "995.00", "16.00", "964.00"}));
    }
}

BrokerFile zerodha_option_file() {
    test::ZerodhaFill buy;
    buy.symbol = "NIFTY24DEC24000CE";
    // The option has no ISIN, so the copied equity default must be emptied.
    buy.isin = "";
    buy.trade_date = "2024-12-02";
    buy.exchange = "NFO";
    buy.segment = "FO";
    buy.quantity = "75";
    buy.price = "100.00";
    buy.exec_time = "2024-12-02T09:20:00";
    // Expiry is weeks after the trade day, so the position is closed by the sale and not by
    // expiring.
    buy.expiry = "2024-12-26";
    test::ZerodhaFill sell = buy;
    sell.trade_type = "sell";
    sell.price = "120.00";
    sell.trade_id = "1002";
    sell.order_id = "2002";
    // The sale comes later in the day than the 09:20 buy, which makes it close a long position
    // instead of opening a short one.
    sell.exec_time = "2024-12-02T14:05:00";
    return {"tradebook-AB1234-FO.csv", test::zerodha_tradebook_csv({buy, sell})};
}

TEST(TradeBookFlow, AnOptionBoughtAndSoldInADayBooksItsProfit) {
    test::TempDataFolder folder;
    test::FixedToday today(TODAY);
    Book book = investors_book_with_one_rate();
    import_and_rebuild(book, zerodha_option_file());

    EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
    EXPECT_EQ(test::query_rows(book.db, "SELECT narration FROM vouchers WHERE source='TB'"),
              Rows{"Trade book 02-12-2024 FNO (charges estimated from rates)"});
    // In paise: 75 at 100.00 is 750000, 75 at 120.00 is 900000, and the difference is the profit
    // of 150000.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT date, kind, symbol, qty, buy_value, sell_value, pnl "
                               "FROM pnl_events"),
              Rows{"2024-12-02 | FNO | NIFTY24DEC24000CE | 75 | 750000 | 900000 | 150000"});
    // Both fills share one day's note. Its charges are empty because the only rate is for cash
    // delivery, so the net equals the profit.
    EXPECT_EQ(test::query_rows(book.db, "SELECT trades, net, charges FROM tb_notes"),
              Rows{"2 | 150000 | "});
}

TEST(TradeBookFlow, WithTheBuiltInRatesTheLotCostsTheBuyAndThatDaysCharges) {
    test::TempDataFolder folder;
    test::FixedToday today(TODAY);
    // The built-in rates are kept here, unlike in the other flows.
    Book book = test::make_book(test::book_request("An Investor", false, PAN));
    import_and_rebuild(book, zerodha_equity_file());

    const Rows charges = test::query_rows(
        book.db, "SELECT charges FROM tb_notes WHERE trade_date='2024-05-15' AND segment='CASH'");
    ASSERT_EQ(charges.size(), 1u);
    Paise total = 0;
    size_t heads = 0;
    // Adds up a text of the form HEAD=paise;HEAD=paise. For "STT=1500;" the cut is at position 8,
    // 1500 is added, and nine characters are dropped. The last head has no semicolon: find gives
    // npos, and both min calls clamp it to the length, so the rest becomes empty and the loop
    // ends.
    for (std::string_view rest = charges[0]; !rest.empty();) {
        const size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view head = rest.substr(0, end);
        total += std::stoll(std::string(head.substr(head.find('=') + 1)));
        ++heads;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Delivery is charged at least STT, exchange charges and stamp duty.
    EXPECT_GE(heads, 3u) << charges[0];
    // The digits are grouped as rupees and paise: 15,005.00 is 1500500. Comparing with the sum
    // read from the note, not a fixed figure, keeps the test valid when a built-in rate changes.
    EXPECT_EQ(test::query_int(book.db, "SELECT cost FROM lots"), 15'005'00 + total) << charges[0];
    EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
}

// ---------------------------------------------------------------------------
// The same trade books with the account's funds ledger
// ---------------------------------------------------------------------------

// AB1234's funds ledger of May 2024: 20,000.00 paid in, then the settlement
// of the 15 May purchase, 3.55 more than the trade book's estimate of
// 15,020.00 (the value and its STT). No opening or closing balance rows.
BrokerFile zerodha_funds_ledger_file() {
    // The name carries the same client code as the two trade books, so all three files land in one
    // account. The balance column must follow the amounts: 20000.00 - 15023.55 = 4976.45.
    return {"ledger-AB1234.csv",
            test::zerodha_ledger_csv({
                {"Funds added using UPI, reference 700001", "2024-05-10", "NSE-EQ", "Bank Receipts",
                 "0.00", "20000.00", "20000.00"},
                {"Net settlement for Equity with settlement number: 2024093", "2024-05-16",
                 "NSE-EQ", "Book Voucher", "15023.55", "0.00", "4976.45"},
            })};
}

// The investor's book of the trade-book flows: the equity and the option
// trade books and the funds ledger, imported and rebuilt.
Book trade_book_and_ledger_book() {
    Book book = investors_book_with_one_rate();
    import_file(book, zerodha_equity_file());
    import_file(book, zerodha_option_file());
    import_file(book, zerodha_funds_ledger_file());
    // A single rebuild after the third import, so it sees the trade books and the ledger together
    // and can match the settlement to its trade day.
    rebuild(book);
    return book;
}

int64_t broker_account_id(Book& book) {
    return test::query_int(book.db,
                           "SELECT id FROM broker_accounts WHERE broker='ZERODHA' AND "
                           "client_code='AB1234'");
}

// A page for the year of the INFY buy, the option trades and the ledger lines; the INFY sale falls
// in the next year. On an error it records the failure and returns an empty table, which the
// callers' row count checks stop on before indexing.
ReportTable fy_2024_25_page(Book& book, Page which) {
    auto table = build_report_table(book, which, make_date(2024, 4, 1), make_date(2025, 3, 31),
                                    std::nullopt, "", false);
    if (!table) ADD_FAILURE() << table.error();
    return table.value_or(ReportTable{});
}

TEST(TradeBookLedgerFlow, TheLedgerSettlesTheTradeBookDayAndRealFillsReachTheRoundTrips) {
    test::TempDataFolder folder;
    test::FixedToday today(TODAY);
    Book book = trade_book_and_ledger_book();
    // Read from the book because the entry_ref values below contain this id.
    const int64_t account = broker_account_id(book);

    // The settlement is 3.55 above the estimate: taken into the day as an
    // OTHER charge, so the ledger's net is the day's net.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT trade_date, segment, net, taken, ledger_date, ledger_net "
                               "FROM tb_notes ORDER BY trade_date, segment"),
              (Rows{"2024-05-15 | CASH | -1502000 | -355 | 2024-05-16 | -1502355",
                    "2024-12-02 | FNO | 150000 | 0 | NULL | NULL",
                    "2025-06-20 | CASH | 1598400 | 0 | NULL | NULL"}));
    // The 355 paise taken from the ledger raise the cost from 1502000 to 1502355, while the STT
    // kept beside it stays 1500.
    EXPECT_EQ(test::query_rows(book.db, "SELECT qty, cost, stt FROM lots"),
              Rows{"10 | 1502355 | 1500"});

    // The settlement line is held by the day's own voucher; the money paid in
    // is the one ledger voucher, against capital.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT v.date, v.vtype, v.narration, COALESCE(a.code, a.name), "
                               "l.amount, l.segment FROM voucher_lines l "
                               "JOIN vouchers v ON v.id=l.voucher_id "
                               "JOIN accounts a ON a.id=l.account_id WHERE v.source='LEDGER' "
                               "ORDER BY l.id"),
              (Rows{"2024-05-10 | Receipt | Funds added using UPI, reference 700001 | "
                    "Zerodha - AB1234 | 2000000 | CASH",
                    "2024-05-10 | Receipt | Funds added using UPI, reference 700001 | CAPITAL | "
                    "-2000000 | "}));
    EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
    // Only warnings are ruled out; issues of another severity would not fail this check.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT severity, message FROM issues WHERE "
                               "severity='WARN'"),
              Rows{});

    // Each round trip carries its fills' shares of the days' charges: the
    // buy's STT and settlement difference and the sale's STT.
    EXPECT_EQ(
        test::query_rows(book.db,
                         "SELECT symbol, buy_value, sell_value, charges, entry_ref "
                         "FROM round_trips ORDER BY entry_date"),
        (Rows{fmt::format("INFY | 1500500 | 1600000 | 3455 | TB:{}|2024-05-15", account),
              fmt::format("NIFTY24DEC24000CE | 750000 | 900000 | 0 | TB:{}|2024-12-02", account)}));

    // The difference raises the tax cost; the buy's STT stays out of it.
    EXPECT_EQ(capital_gains_rows(book),
              (std::vector<Rows>{{"INFY", "ZERODHA AB1234", "LT", "15-05-2024", "20-06-2025", "10",
                                  "16,000.00", "0.00", "15,008.55", "991.45", "16.00", "960.45"}}));
}

TEST(TradeBookReportFlow, TradingAndReconciliationPagesOfTheTradeBookAndLedgerBook) {
    test::TempDataFolder folder;
    test::FixedToday today(TODAY);
    Book book = trade_book_and_ledger_book();

    // INFY has no row although it was bought in this year, because it is sold only in the next.
    const ReportTable trading = fy_2024_25_page(book, Page::Trading);
    ASSERT_EQ(trading.rows.size(), 2u);  // the option's row and its kind's total
    EXPECT_EQ(trading.rows[0].cells, (Rows{"NIFTY24DEC24000CE", "FNO", "1", "75", "7,500.00",
                                           "9,000.00", "1,500.00", "1,500.00"}));
    EXPECT_EQ(trading.rows[1].cells,
              (Rows{"Total FNO", "FNO", "", "", "", "", "1,500.00", "1,500.00"}));
    // Turnover is the 1,500.00 difference between sale and purchase, not the 9,000.00 sold. Only
    // the two profit figures also carry their amount in paise.
    EXPECT_EQ(trading.figures,
              (std::vector<ReportFigure>{{"F&O P&L", "\u20B9 1,500.00", 150000},
                                         {"Total P&L", "\u20B9 1,500.00", 150000},
                                         {"Turnover", "\u20B9 1,500.00", std::nullopt},
                                         {"Closings", "1", std::nullopt}}));

    // The ledger's last line against the books through its date.
    const ReportTable reconciliation = fy_2024_25_page(book, Page::Reconciliation);
    // The books are compared as of 16 May 2024, the ledger's last date: 20,000.00 paid in less the
    // day's 15,023.55 leaves 4,976.45. The option profit of December comes later and must not
    // count.
    ASSERT_EQ(reconciliation.rows.size(), 1u);
    EXPECT_EQ(reconciliation.rows[0].style, RowStyle::Heading);
    EXPECT_EQ(reconciliation.rows[0].cells,
              (Rows{"ZERODHA AB1234 closing", "16-05-2024", "4,976.45", "4,976.45", "0.00"}));
}

}  // namespace
}  // namespace qm
