/*
 * Builds Angel One ledger workbooks in memory and checks how they turn into broker ledger rows.
 * The parser starts from the opening balance, follows the running balance from line to line and
 * compares the end with the closing balance, so one wrong figure refuses the sheet. Expected
 * amounts are whole paise, which makes 1,000.00 the integer 100000. The last test sends workbooks
 * through the general import to see what is stored, skipped or refused.
 */
#include "brokers/angelone/angel_one_ledger.h"

#include <gtest/gtest.h>

#include "db/book.h"
#include "import/import_entry.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::AngelOneLedgerLine;
using test::TextRows;

// Puts the rows in a workbook whose single sheet has the name the parser looks for.
std::string ledger_workbook(const TextRows& rows) {
    return test::build_xlsx({test::angel_one_sheet("Broking Ledger", rows)});
}

// Amounts are passed as the text a cell would hold, so a test can try separators, signs and empty
// cells. An empty closing switches off the comparison with the last line.
Result<std::vector<BrokerLedgerRow>> parse_ledger(const std::string& opening,
                                                  const std::string& closing,
                                                  const std::vector<AngelOneLedgerLine>& lines) {
    return parse_angel_one_ledger(
        ledger_workbook(test::angel_one_ledger_rows(opening, closing, lines)));
}

TEST(AngelOneLedger, RunningBalanceMustFollowWithinOnePaisa) {
    // The header block takes rows 1 to 3, the balance row 4, a blank row 5
    // and the table header row 6: the first transaction is sheet row 7.
    struct Case {
        const char* running_balance;
        const char* error;  // null: accepted
    };
    // The default line credits 500 to the opening 1,000.00, so 1,500.00 is expected. 1,499.99 and
    // 1500.01 are one paisa off and pass; 1499.98 is two off and fails. An empty balance is read
    // as 0.00 and compared like the others, not skipped.
    const Case cases[] = {
        {"1500.00", nullptr},
        {"1,499.99", nullptr},
        {"1500.01", nullptr},
        {"1499.98",
         "ledger row 7 (2024-04-15): the running balance 1,499.98 does not follow from the lines "
         "before it"},
        {"",
         "ledger row 7 (2024-04-15): the running balance 0.00 does not follow from the lines "
         "before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running_balance);
        AngelOneLedgerLine line;
        line.balance = c.running_balance;
        auto rows = parse_ledger("1,000.00", "", {line});
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
        } else {
            ASSERT_TRUE(rows) << rows.error();
            // The opening balance becomes a row of its own, ahead of the one transaction.
            EXPECT_EQ(rows->size(), 2u);
        }
    }
}

TEST(AngelOneLedger, ReadsTheOpeningLineAndEveryTransaction) {
    // The figures form a chain: -1000 less 250.50 gives -1250.50, and the bill's credit of 1250.50
    // brings it to 0. The closing balance of 0.01 is within the one paisa allowed.
    AngelOneLedgerLine margin;
    margin.transaction = "Margin-blocked for obligation";
    margin.segment = "nsefo";
    margin.debit = "250.50";
    margin.credit = "";
    margin.balance = "-1250.50";
    AngelOneLedgerLine message;
    message.transaction = "MSG";
    message.balance = "999999";  // not a line: never checked
    AngelOneLedgerLine bill;
    bill.transaction = "Bill for trades";
    bill.date = "2024-04-16";
    bill.segment = "";
    bill.voucher = "4521";
    bill.debit = "";
    bill.credit = "1250.50";
    bill.balance = "0";
    auto rows = parse_ledger("-1000", "0.01", {margin, message, bill});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);

    // A negative opening balance is stored as a positive debit of 100000 paise with no credit,
    // while the balance keeps its sign. Its date is 1 April, not that of the first transaction on
    // the 15th.
    const BrokerLedgerRow& opening = (*rows)[0];
    EXPECT_EQ(opening.particulars, "Opening Balance");
    EXPECT_EQ(opening.cost_center, "");
    EXPECT_EQ(opening.vtype, "Opening");
    EXPECT_EQ(opening.debit, 100000);
    EXPECT_EQ(opening.credit, 0);
    EXPECT_EQ(opening.balance, -100000);
    EXPECT_EQ(opening.date, make_date(2024, 4, 1));
    EXPECT_TRUE(opening.is_opening);
    EXPECT_EQ(opening.line_no, 1);

    const BrokerLedgerRow& first = (*rows)[1];
    EXPECT_EQ(first.particulars, "Margin-blocked for obligation");
    // The segment was given in lower case, so the lookup ignores case.
    EXPECT_EQ(first.cost_center, "NSE-F&O");
    EXPECT_EQ(first.vtype, "Delivery Voucher");
    EXPECT_EQ(first.debit, 25050);
    EXPECT_EQ(first.credit, 0);
    EXPECT_EQ(first.balance, -125050);
    EXPECT_EQ(first.date, make_date(2024, 4, 15));
    EXPECT_FALSE(first.is_opening);
    EXPECT_FALSE(first.is_closing);
    EXPECT_EQ(first.line_no, 2);

    const BrokerLedgerRow& second = (*rows)[2];
    // The voucher number is added to the transaction text, and the empty segment leaves a bare EQ
    // as cost centre.
    EXPECT_EQ(second.particulars, "Bill for trades (voucher 4521)");
    EXPECT_EQ(second.cost_center, "EQ");
    EXPECT_EQ(second.vtype, "Book Voucher");
    EXPECT_EQ(second.credit, 125050);
    EXPECT_EQ(second.balance, 0);
    EXPECT_EQ(second.date, make_date(2024, 4, 16));
    EXPECT_EQ(second.line_no, 3);
}

TEST(AngelOneLedger, ClosingBalanceMustMatchTheLastLine) {
    const AngelOneLedgerLine line;  // 1,000.00 + 500 = 1,500.00
    struct Case {
        const char* closing;
        std::vector<AngelOneLedgerLine> lines;
        const char* error;
    };
    // The same tolerance as for the running balance applies in both directions: one paisa off
    // passes, two paise off is refused.
    const Case cases[] = {
        {"", {line}, nullptr},
        {"1500.01", {line}, nullptr},
        {"1500.02",
         {line},
         "Angel One ledger: the lines end at 1,500.00 but the closing balance is 1,500.02"},
        {"1,499.98",
         {line},
         "Angel One ledger: the lines end at 1,500.00 but the closing balance is 1,499.98"},
        {"123456", {}, nullptr},  // no transactions: nothing to compare
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closing);
        auto rows = parse_ledger("1000", c.closing, c.lines);
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_EQ(rows.error(), c.error);
        } else {
            ASSERT_TRUE(rows) << rows.error();
            // The closing balance only serves as a check. It adds no row, so the count is the
            // opening plus the transactions.
            EXPECT_EQ(rows->size(), 1 + c.lines.size());
            EXPECT_FALSE(rows->back().is_closing);
        }
    }
}

TEST(AngelOneLedger, ReportsWhatTheSheetLacks) {
    // The sheets below get further step by step, since the parser reports the first thing it
    // misses. This header alone has a client code but neither an opening balance nor a table.
    const TextRows header =
        test::angel_one_header("X1", make_date(2024, 4, 1), make_date(2024, 4, 30));
    TextRows no_balance = header;
    no_balance.push_back(
        {"Transaction", "Date", "Segment", "Voucher", "Debit", "Credit", "Running Balance"});
    TextRows no_table = header;
    no_table.push_back({"Opening Balance", "0"});
    // Built on the sheet that already has an opening balance, so the column missing from the table
    // is the only thing left to report.
    TextRows no_column = no_table;
    no_column.push_back({"Transaction", "Date", "Segment", "Voucher", "Debit", "Credit"});
    // Day first, where the other dates start with the year. It is used as the second transaction,
    // on sheet row 8. Its default balance of 1,500.00 would not follow either, as 2,000.00 is due
    // by then, so the date is checked before the balance.
    AngelOneLedgerLine bad_date;
    bad_date.date = "16-04-2024";

    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"no ledger sheet", test::build_xlsx({test::angel_one_sheet("TradesAndCharges", header)}),
         "not an Angel One report (no 'Broking Ledger' sheet)"},
        {"no header", ledger_workbook({{"Opening Balance", "0"}}),
         "Angel One report: no client code"},
        {"no balance row", ledger_workbook(no_balance), "Angel One ledger: no opening balance"},
        {"no table", ledger_workbook(no_table), "Angel One report: no 'Transaction' table"},
        {"no running balance column", ledger_workbook(no_column),
         "Angel One report: no 'running balance' column"},
        {"a transaction date",
         ledger_workbook(test::angel_one_ledger_rows("1000", "", {AngelOneLedgerLine{}, bad_date})),
         "ledger row 8: bad date '16-04-2024'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = parse_angel_one_ledger(c.bytes);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), c.error);
    }
}

TEST(AngelOneLedger, VoucherTypesAndCostCentres) {
    struct VtypeCase {
        const char* transaction;
        const char* vtype;
    };
    // The voucher type comes from the wording alone, whatever the case of the letters. The last
    // entry shows that the word payment does not by itself make a bank payment.
    const VtypeCase vtypes[] = {
        {"Funds added via UPI", "Bank Receipts"}, {"PAYIN from HDFC", "Bank Receipts"},
        {"Funds withdrawn", "Bank Payments"},     {"Pay out to bank settlement", "Bank Payments"},
        {"Margin Released", "Delivery Voucher"},  {"Trades executed on NSE", "Book Voucher"},
        {"DP charges billed", "Book Voucher"},    {"Interest on delayed payment", "Journal Entry"},
    };
    std::vector<AngelOneLedgerLine> lines;
    for (const VtypeCase& c : vtypes) {
        AngelOneLedgerLine line;
        line.transaction = c.transaction;
        // With no credit and a balance equal to the opening, each line leaves the running balance
        // at 1,000.00. Cases can be added or moved without any arithmetic.
        line.credit = "0";
        line.balance = "1000";
        lines.push_back(line);
    }
    auto rows = parse_ledger("1000", "", lines);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1 + std::size(vtypes));
    for (size_t i = 0; i < std::size(vtypes); ++i) {
        SCOPED_TRACE(vtypes[i].transaction);
        // Row 0 is the opening balance, so case i is found at row i + 1.
        EXPECT_EQ((*rows)[i + 1].vtype, vtypes[i].vtype);
    }

    struct CostCase {
        const char* segment;
        const char* cost_center;
    };
    // Besides the plain segment names, these cover spaces and lower case (" ncdex "), longer
    // spellings and fallbacks. An unknown NSE segment such as NSEXX counts as equity, an unknown
    // exchange keeps its name before -EQ, and an empty segment gives EQ. NSEF is equity although
    // NSEFO and NSEFNO are F&O.
    const CostCase centres[] = {
        {"NSECM", "NSE-EQ"},     {"NSEFO", "NSE-F&O"},
        {"NSECD", "NSE-CDS"},    {"MCXFO", "MCX-COMMODITY"},
        {"BSE", "BSE-EQ"},       {" ncdex ", "NCDEX-COMMODITY"},
        {"NSEF", "NSE-EQ"},      {"NSEFNO", "NSE-F&O"},
        {"BSEDERIV", "BSE-F&O"}, {"NSECURR", "NSE-CDS"},
        {"MSECDS", "MSE-CDS"},   {"NSECOMM", "NSE-COMMODITY"},
        {"NSECASH", "NSE-EQ"},   {"NSEXX", "NSE-EQ"},
        {"OTHER", "OTHER-EQ"},   {"", "EQ"},
    };
    for (const CostCase& c : centres) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(angel_one_cost_center(c.segment), c.cost_center);
    }
}

TEST(AngelOneLedger, WorkbookWithBothSheetsIsImportedAsALedger) {
    // Declared before the book, so the book is closed before its folder is removed.
    test::TempDataFolder folder;
    Book book = test::make_book();
    // The default line takes 1,000 to 1,500 and this debit of 200 brings it to 1,300, which
    // matches the closing balance.
    AngelOneLedgerLine payout;
    payout.transaction = "Funds withdrawn";
    payout.credit = "";
    payout.debit = "200";
    payout.balance = "1300";
    // The trade sheet comes first and holds a fill, yet the ledger decides the kind of import:
    // three ledger rows are stored and the tradebook stays empty.
    const std::string bytes = test::build_xlsx(
        {test::angel_one_sheet("TradesAndCharges", test::angel_one_trade_rows({{}})),
         test::angel_one_sheet(
             "Broking Ledger",
             test::angel_one_ledger_rows("1000", "1300", {AngelOneLedgerLine{}, payout}))});
    auto outcome = import_broker_file(book, "downloads/AB12345_ledger.xlsx", bytes);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, "Funds ledger");
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"ANGELONE AB12345"});
    // The opening balance and the two transactions.
    EXPECT_EQ(outcome->added, 3);
    EXPECT_EQ(outcome->skipped, 0);
    ASSERT_TRUE(outcome->period);
    EXPECT_EQ(outcome->period->first, make_date(2024, 4, 1));
    EXPECT_EQ(outcome->period->second, make_date(2024, 4, 15));
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 3);
    EXPECT_EQ(test::count_rows(book, "tradebook"), 0);

    // The same bytes again: the three rows are recognised as already stored and skipped, so
    // importing a file twice adds nothing.
    auto again = import_broker_file(book, "downloads/AB12345_ledger.xlsx", bytes);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 3);

    // A ledger whose balance does not prove stores nothing.
    AngelOneLedgerLine wrong = payout;
    wrong.balance = "1299";
    auto refused = import_broker_file(
        book, "l.xlsx",
        test::build_xlsx({test::angel_one_sheet(
            "Broking Ledger", test::angel_one_ledger_rows("5000", "", {wrong}))}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "ledger row 7 (2024-04-15): the running balance 1,299.00 does not follow from the "
              "lines before it");
    EXPECT_EQ(test::count_rows(book, "broker_ledger"), 3);
}

}  // namespace
}  // namespace qm
