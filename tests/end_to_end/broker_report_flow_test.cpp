// The whole road of a broker report, through the public entry points only:
// a book is created, the downloaded files are imported as the browser
// session hands them over (with the financial years of their period), the
// books are rebuilt, and the report queries and pages read the result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "import/contract_note_pdf.h"
#include "import/import_entry.h"
#include "reports/balances.h"
#include "reports/holdings.h"
#include "reports/report_builder.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/ledger_fixtures.h"
#include "support/pdf_writer.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"
#include "support/zerodha_note.h"

namespace qm {
namespace {

using test::dump_tables;
using test::TableDump;
using test::ZerodhaLedgerLine;
using test::ZerodhaNoteSpec;
using test::ZerodhaTradeRow;
using Rows = std::vector<std::string>;

constexpr const char* PAN = "ABCDE1234F";
constexpr const char* ISIN = "INE009A01021";
const Date FY_START = make_date(2024, 4, 1);
const Date FY_END = make_date(2025, 3, 31);

// ---------------------------------------------------------------------------
// The broker's files: two daily contract notes and the funds ledger
// ---------------------------------------------------------------------------

ZerodhaNoteSpec equity_note(std::string cn_no, std::string date, std::string settlement, char side,
                            std::vector<std::string> trade_amounts,
                            std::vector<test::ZerodhaObligationRow> obligations) {
    ZerodhaNoteSpec note;
    note.cn_no = std::move(cn_no);
    note.trade_date = std::move(date);
    note.settlement_no = std::move(settlement);
    note.ucc = "AB1234";
    note.isin_names = {{ISIN, "INFY"}};
    ZerodhaTradeRow trade;
    trade.description = fmt::format("INFY-EQ/{}", ISIN);
    trade.side = side;
    trade.amounts = std::move(trade_amounts);
    note.trades = {trade};
    note.columns = {"NSE-CASH"};
    note.obligations = std::move(obligations);
    return note;
}

// 6 May 2024: buys 100 at 1,500.00; charges 178.44, all paid by the client.
ZerodhaNoteSpec buy_note() {
    return equity_note(
        "CNT-24/25-1000001", "06/05/2024", "2425081 / 2425082", 'B',
        {"100", "0.00", "1,500.00", "1,50,000.00"},
        {
            {"Pay in/Pay out obligation", {"(1,50,000.00)", "(1,50,000.00)"}},
            {"Taxable value of Supply (Brokerage)", {"0.00", "0.00"}},
            {"Exchange transaction charges", {"(4.88)", "(4.88)"}},
            {"IGST", {"(0.91)", "(0.91)"}},
            {"Securities transaction tax", {"(150.00)", "(150.00)"}},
            {"SEBI turnover fees", {"(0.15)", "(0.15)"}},
            {"Stamp duty", {"(22.50)", "(22.50)"}},
            {"Net amount receivable/(payable by client)", {"(1,50,178.44)", "(1,50,178.44)"}},
        });
}

// 1 August 2024: sells 60 at 1,700.00; charges 106.04.
ZerodhaNoteSpec sell_note() {
    return equity_note(
        "CNT-24/25-1000002", "01/08/2024", "2425150 / 2425151", 'S',
        {"60", "0.00", "1,700.00", "1,02,000.00"},
        {
            {"Pay in/Pay out obligation", {"1,02,000.00", "1,02,000.00"}},
            {"Taxable value of Supply (Brokerage)", {"0.00", "0.00"}},
            {"Exchange transaction charges", {"(3.32)", "(3.32)"}},
            {"IGST", {"(0.62)", "(0.62)"}},
            {"Securities transaction tax", {"(102.00)", "(102.00)"}},
            {"SEBI turnover fees", {"(0.10)", "(0.10)"}},
            {"Net amount receivable/(payable by client)", {"1,01,893.96", "1,01,893.96"}},
        });
}

// The note as the broker sends it: a PDF locked with the client's PAN.
std::string locked_pdf(const ZerodhaNoteSpec& note) {
    auto locked = test::encrypt_pdf(test::zerodha_note_pdf({note}), PAN, "broker-owner",
                                    test::PdfCipher::Aes256);
    if (!locked) ADD_FAILURE() << locked.error();
    return locked.value_or("");
}

// The funds ledger of the same months: money paid in, then the two
// settlements. The file name names no client: the settlement numbers tie
// it to the account of the notes.
std::vector<ZerodhaLedgerLine> ledger_lines() {
    return {
        {"Opening Balance", "", "", "", "", "", "0.00"},
        {"Funds added using UPI, reference 700001", "2024-05-02", "NSE-EQ", "Bank Receipts", "0.00",
         "160000.00", "160000.00"},
        {"Net settlement for Equity with settlement number: 2425081", "2024-05-07", "NSE-EQ",
         "Book Voucher", "150178.44", "0.00", "9821.56"},
        {"Net settlement for Equity with settlement number: 2425150", "2024-08-02", "NSE-EQ",
         "Book Voucher", "0.00", "101893.96", "111715.52"},
        {"Closing Balance", "", "", "", "", "", "111715.52"},
    };
}

struct BrokerFile {
    std::string name;
    std::string bytes;
};

std::vector<BrokerFile> downloaded_files() {
    return {
        {"CN_AB1234_2024-05-06.pdf", locked_pdf(buy_note())},
        {"CN_AB1234_2024-08-01.pdf", locked_pdf(sell_note())},
        {"ledger.csv", test::zerodha_ledger_csv(ledger_lines())},
    };
}

// ---------------------------------------------------------------------------
// The session's steps and what the test reads back
// ---------------------------------------------------------------------------

// What the download session does with one saved file: import it, then add
// the financial years of its period.
Result<ImportOutcome> import_downloaded(Book& book, const BrokerFile& file) {
    auto outcome = import_broker_file(book, file.name, file.bytes);
    if (!outcome) return outcome;
    if (auto years = add_financial_years_for_period(book, outcome->period); !years) {
        return fail(years.error());
    }
    return outcome;
}

std::vector<ImportOutcome> import_all(Book& book, const std::vector<BrokerFile>& files) {
    std::vector<ImportOutcome> outcomes;
    for (const BrokerFile& file : files) {
        auto outcome = import_downloaded(book, file);
        if (!outcome) {
            ADD_FAILURE() << file.name << ": " << outcome.error();
            outcomes.emplace_back();
            continue;
        }
        outcomes.push_back(std::move(*outcome));
    }
    return outcomes;
}

RebuildSummary rebuild(Book& book) {
    auto summary = rebuild_books(book);
    if (!summary) ADD_FAILURE() << "rebuild: " << summary.error();
    return summary.value_or(RebuildSummary{});
}

// The lines of the contract-note vouchers: date, narration, account (code,
// else name), amount, segment; ordered by date and account, since the order
// of lines within a voucher carries no meaning.
Rows contract_note_lines(Book& book) {
    return test::query_rows(
        book.db,
        "SELECT v.date, v.narration, COALESCE(a.code, a.name), l.amount, l.segment\n"
        "FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id\n"
        "JOIN accounts a ON a.id=l.account_id WHERE v.source='CN'\n"
        "ORDER BY v.date, COALESCE(a.code, a.name), l.amount");
}

ReportTable page(Book& book, Page which) {
    auto table = build_report_table(book, which, FY_START, FY_END, std::nullopt, "", false);
    if (!table) ADD_FAILURE() << table.error();
    return table.value_or(ReportTable{});
}

Rows cells_of(const ReportRow& row) { return row.cells; }

// What one kind of book should show after the import and rebuild.
struct Expected {
    Rows note_lines;         // contract_note_lines
    Rows lot_sale;           // term, qty, gross, charges, stt, cost, cost_stt, gain
    Paise holding_cost = 0;  // of the 40 left
    Rows capital_gains_row;  // the sale's row of the capital-gains page
};

// The whole road for one book: import, rebuild, check, import again,
// rebuild again and compare.
void run_broker_report_flow(bool trader, const Expected& expected) {
    test::TempDataFolder folder;
    Book book =
        test::make_book(test::book_request(trader ? "A Trader" : "An Investor", trader, PAN));
    const std::vector<BrokerFile> files = downloaded_files();

    const std::vector<ImportOutcome> first = import_all(book, files);
    ASSERT_EQ(first.size(), 3u);
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(first[i].accounts, (Rows{"ZERODHA AB1234"}));
        EXPECT_EQ(first[i].skipped, 0);
        EXPECT_TRUE(first[i].messages.empty())
            << fmt::format("{}", fmt::join(first[i].messages, "; "));
    }
    EXPECT_EQ(first[0].kind, IMPORT_KIND_CONTRACT_NOTES);
    EXPECT_EQ(first[0].added, 1);
    EXPECT_EQ(first[0].period, (DatePeriod{make_date(2024, 5, 6), make_date(2024, 5, 6)}));
    EXPECT_EQ(first[1].added, 1);
    EXPECT_EQ(first[2].kind, IMPORT_KIND_FUNDS_LEDGER);
    EXPECT_EQ(first[2].added, 5);
    EXPECT_EQ(first[2].period, (DatePeriod{make_date(2024, 5, 2), make_date(2024, 8, 2)}));

    // The year 2024-25 has ended, so the books are compared with the broker's
    // balance at its end. The notes hold the two settlements and the ledger
    // vouchers the 1,60,000.00 paid in, so the books agree with the broker's
    // 1,11,715.52 and nothing is reported.
    const test::FixedToday today(make_date(2025, 5, 10));
    const RebuildSummary summary = rebuild(book);
    EXPECT_GE(summary.vouchers_generated, 2u);
    EXPECT_EQ(summary.warnings, 0u);
    EXPECT_EQ(
        test::query_rows(book.db, "SELECT severity, message FROM issues WHERE severity='WARN'"),
        Rows{});

    // Every voucher balances, and the notes post the lines of the book's
    // treatment.
    EXPECT_EQ(test::unbalanced_vouchers(book), Rows{});
    EXPECT_EQ(contract_note_lines(book), expected.note_lines);

    // Forty left of the one lot, at the FIFO cost of what remains.
    auto held = holdings_as_on(book, make_date(2024, 8, 31));
    ASSERT_TRUE(held) << held.error();
    ASSERT_EQ(held->size(), 1u);
    const HoldingRow& holding = held->front();
    EXPECT_EQ(holding.isin, ISIN);
    EXPECT_EQ(holding.symbol, "INFY");
    EXPECT_EQ(holding.broker, "ZERODHA AB1234");
    EXPECT_EQ(holding.qty, 40);
    EXPECT_EQ(holding.cost, expected.holding_cost);
    EXPECT_EQ(holding.lots,
              (std::vector<HoldingEntry>{{40, make_date(2024, 5, 6), expected.holding_cost}}));

    // One sale of 60, of the term the treatment gives.
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT term, qty, gross, charges, stt, cost, cost_stt, "
                               "gain FROM lot_sales"),
              expected.lot_sale);
    ReportTable gains = page(book, Page::CapitalGains);
    ASSERT_EQ(gains.rows.size(), 2u);  // the sale and its term's total
    EXPECT_EQ(cells_of(gains.rows[0]), expected.capital_gains_row);

    // The trial balance's totals agree, and so do the balance sheet's sides.
    ReportTable trial = page(book, Page::TrialBalance);
    ASSERT_FALSE(trial.rows.empty());
    const Rows total = cells_of(trial.rows.back());
    ASSERT_EQ(total.size(), 4u);
    EXPECT_EQ(total[0], "Total");
    EXPECT_NE(total[2], "0.00");
    EXPECT_EQ(total[3], total[2]);
    EXPECT_EQ(page(book, Page::BalanceSheet).note, "As at 31 Mar 2025  \u00B7  Balanced");

    // The same files again add nothing, and a second rebuild derives the
    // very same rows.
    const TableDump rebuilt = dump_tables(book);
    const std::vector<ImportOutcome> again = import_all(book, files);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].added, 0);
    EXPECT_EQ(again[0].skipped, 1);
    EXPECT_EQ(again[1].added, 0);
    EXPECT_EQ(again[1].skipped, 1);
    EXPECT_EQ(again[2].added, 0);
    EXPECT_EQ(again[2].skipped, 5);
    EXPECT_EQ(rebuild(book), summary);
    EXPECT_EQ(dump_tables(book), rebuilt);
}

TEST(BrokerReportFlow, InvestorsBookFromLockedNotesAndTheFundsLedger) {
    // Buy: cost 1,50,000.00 + 178.44 charges. Sale of 60: the lot gives
    // 60/100 of the cost (90,107.06), proceeds 1,02,000.00 - 106.04.
    Expected expected;
    expected.note_lines = {
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | INV_EQ | 15017844 | DELIVERY",
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | Zerodha - AB1234 | -15017844 | CASH",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | GAIN_ST | -1178690 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | INV_EQ | -9010706 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | Zerodha - AB1234 | 10189396 | CASH",
    };
    expected.lot_sale = {"ST | 60 | 10200000 | 10604 | 10200 | 9010706 | 9000 | 1178690"};
    expected.holding_cost = 6007138;
    // Tax cost leaves out the buy STT, transfer expenses the sale STT.
    expected.capital_gains_row = {"INFY",   "ZERODHA AB1234", "ST",   "06-05-2024", "01-08-2024",
                                  "60",     "1,02,000.00",    "4.04", "90,017.06",  "11,978.90",
                                  "102.00", "11,786.90"};
    run_broker_report_flow(false, expected);
}

TEST(BrokerReportFlow, TradersBookExpensesTheChargesAndBooksBusinessIncome) {
    // The charges go to the expense accounts as they arise (STT apart from
    // the rest, stamp duty with brokerage); the lot and the sale carry the
    // trade values alone, the sale as business income.
    Expected expected;
    expected.note_lines = {
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | EXP_BROKERAGE | 2844 | DELIVERY",
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | EXP_STT | 15000 | DELIVERY",
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | INV_EQ | 15000000 | DELIVERY",
        "2024-05-06 | Contract note CNT-24/25-1000001 (CASH) | Zerodha - AB1234 | -15017844 | CASH",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | EXP_BROKERAGE | 404 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | EXP_STT | 10200 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | GAIN_ST | -1200000 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | INV_EQ | -9000000 | DELIVERY",
        "2024-08-01 | Contract note CNT-24/25-1000002 (CASH) | Zerodha - AB1234 | 10189396 | CASH",
    };
    expected.lot_sale = {"BUS | 60 | 10200000 | 0 | 10200 | 9000000 | 0 | 1200000"};
    expected.holding_cost = 6000000;
    expected.capital_gains_row = {"INFY",   "ZERODHA AB1234", "BUS",  "06-05-2024", "01-08-2024",
                                  "60",     "1,02,000.00",    "0.00", "90,000.00",  "12,000.00",
                                  "102.00", "12,000.00"};
    run_broker_report_flow(true, expected);
}

TEST(BrokerReportFlow, AWrongFileChangesNothing) {
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("An Investor", false, PAN));
    // The book holds the buy note, rebuilt.
    import_all(book, {downloaded_files().front()});
    rebuild(book);

    // Downloads cut short: a locked note, and an open file of both notes
    // cut before the trades of the second, so that what is left still reads
    // as two notes, the second without its sale.
    const std::string locked = locked_pdf(buy_note());
    const std::string open = test::zerodha_note_pdf({buy_note(), sell_note()});
    const size_t second_trades = open.find("Annexure A", open.find("CNT-24/25-1000002"));
    ASSERT_NE(second_trades, std::string::npos);
    std::vector<ZerodhaLedgerLine> bad_row = ledger_lines();
    bad_row[2].debit = "150,178.4x";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"garbage bytes", std::string("\x13\x07garbage\x00\xff\xfe", 12),
         std::string(NOT_A_BROKER_FILE_ERROR)},
        {"a locked note cut in half", locked.substr(0, locked.size() / 2),
         std::string(INCOMPLETE_PDF_ERROR)},
        {"two open notes cut before the second one's trades", open.substr(0, second_trades),
         std::string(INCOMPLETE_PDF_ERROR)},
        {"a ledger with a bad row", test::zerodha_ledger_csv(bad_row),
         "line 4: bad amount 150,178.4x"},
    };
    const TableDump before = dump_tables(book);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = import_broker_file(book, "download.bin", c.bytes);
        if (outcome) {
            ADD_FAILURE() << "imported, " << outcome->added << " new";
        } else {
            EXPECT_EQ(outcome.error(), c.error);
        }
        EXPECT_EQ(dump_tables(book), before);
    }
}

}  // namespace
}  // namespace qm
