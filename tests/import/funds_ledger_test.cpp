/*
 * Checks how a Zerodha funds ledger goes from CSV bytes to rows of broker_ledger:
 * parse_zerodha_ledger_csv reads the records, zerodha_ledger_client_code settles whose account
 * they belong to, and the store step writes them under that account. The first test runs the whole
 * path through import_broker_file and repeats it to see that a second import adds nothing; the
 * later ones look at the reader, a failing store and the choice of client. Amounts are compared in
 * whole paise, so 100.00 in the file is 10'000 in a row.
 */
#include "import/funds_ledger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "db/book_settings.h"
#include "import/funds_ledger_store.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/ledger_fixtures.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::ZerodhaLedgerLine;

using test::count_rows;

// A failed query comes back as one "error: ..." entry, so the comparison in the calling test fails
// and shows the cause.
std::vector<std::string> broker_account_texts(Book& book) {
    std::vector<std::string> out;
    auto rows = list_broker_accounts(book);
    if (!rows) return {"error: " + rows.error()};
    for (const auto& row : *rows) out.push_back(row.broker + " " + row.client_code);
    return out;
}

// A short ledger line dated `date`, with distinct amounts.
ZerodhaLedgerLine movement(std::string particulars, std::string date,
                           std::string cost_center = "NSE-EQ", std::string credit = "100.00") {
    // The fields go by position: particulars, posting date, cost centre, voucher type, debit,
    // credit, net balance. The balance stays at 100.00 whatever the credit is, so these lines do
    // not form a running total.
    return {std::move(particulars), std::move(date), std::move(cost_center), "Journal", "0",
            std::move(credit),      "100.00"};
}

// Members are built in the order they are declared and destroyed in reverse, so the folder exists
// before the book is made and outlives it; keep that order. GoogleTest builds a new fixture for
// each test, so no rows carry over between tests.
class LedgerImport : public testing::Test {
  protected:
    test::TempDataFolder folder;
    Book book = test::make_book();
};

TEST_F(LedgerImport, GeneratedLedgerIsStoredOnceAndItsYearsAdded) {
    // The 40 movements plus an opening and a closing line make the 42 rows expected below. The
    // dates lie on both sides of 1 April, which the check on added years depends on.
    const auto lines =
        test::generated_zerodha_ledger(40, make_date(2024, 3, 15), make_date(2024, 4, 10));
    const std::string csv = test::zerodha_ledger_csv(lines, "\r\n");

    auto first = import_broker_file(book, "/downloads/zerodha/ledger-AB1234.csv", csv);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->kind, "Funds ledger");
    EXPECT_EQ(first->accounts, std::vector<std::string>{"ZERODHA AB1234"});
    EXPECT_EQ(first->added, 42);
    EXPECT_EQ(first->skipped, 0);
    EXPECT_TRUE(first->messages.empty());
    const DatePeriod period{make_date(2024, 3, 15), make_date(2024, 4, 10)};
    EXPECT_EQ(first->period, period);

    // Opening and closing lines carry the file's first and last dates and
    // their flags; every row names the file and the period's start.
    using Row = std::tuple<int64_t, std::optional<std::string>, std::string, int64_t, int64_t,
                           int64_t, int64_t, std::string, std::optional<std::string>>;
    // Ordering by line_no puts the opening line first and the closing line last. The selected
    // columns must match the Row tuple in order and type.
    auto rows = book.db.query_all<Row>(
        "SELECT line_no, date, particulars, debit, credit, balance, is_opening, source_file, "
        "period_from FROM broker_ledger ORDER BY line_no");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 42u);
    // The opening balance is 10,000.00, and the credit of 100.00 on the next line takes it from
    // 1'000'000 to 1'010'000 paise. The source_file column holds the name without its folders.
    EXPECT_EQ((*rows)[0], Row(1, "2024-03-15", "Opening Balance", 0, 0, 1'000'000, 1,
                              "ledger-AB1234.csv", "2024-03-15"));
    EXPECT_EQ((*rows)[1], Row(2, "2024-03-15", "Funds added using UPI, reference 700000", 0, 10'000,
                              1'010'000, 0, "ledger-AB1234.csv", "2024-03-15"));
    EXPECT_EQ(std::get<1>(rows->back()), "2024-04-10");
    EXPECT_EQ(std::get<2>(rows->back()), "Closing Balance");
    // The is_opening column has three values here: 1 for the opening line, 2 for the closing line
    // and 0 for a movement.
    EXPECT_EQ(std::get<6>(rows->back()), 2);

    // The period reaches back into the year before the books began.
    auto years = add_financial_years_for_period(book, first->period);
    ASSERT_TRUE(years) << years.error();
    // 15 March 2024 belongs to the financial year that began on 1 April 2023, so that year alone
    // is new, and books_from in the same Book object moves back to it.
    EXPECT_EQ(*years, std::vector<Date>{make_date(2023, 4, 1)});
    EXPECT_EQ(book.books_from, make_date(2023, 4, 1));

    // The opening and closing lines count as duplicates too, hence 42 skipped. The period is
    // reported even when nothing is added, and asking for its years again gives an empty list, not
    // an error.
    auto again = import_broker_file(book, "/downloads/zerodha/ledger-AB1234.csv", csv);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->added, 0);
    EXPECT_EQ(again->skipped, 42);
    EXPECT_EQ(again->period, period);
    EXPECT_EQ(count_rows(book, "broker_ledger"), 42);
    auto none_new = add_financial_years_for_period(book, again->period);
    ASSERT_TRUE(none_new);
    EXPECT_TRUE(none_new->empty());
}

TEST_F(LedgerImport, ReaderTakesRowsAsTheLedgerWritesThem) {
    // Columns in another order and letter case, an extra column, a short
    // record, a bracketed amount and both date forms.
    const std::string csv =
        "\xEF\xBB\xBF"
        "Posting_Date , PARTICULARS,Cost_Center,Voucher_Type,Debit,Credit,Net_Balance,extra\n"
        "31-03-2024,  Funds added ,NSE-EQ,Bank Receipts,,1\xE2\x82\xB9"
        "500.5,(250.00),x\n"
        "2024-04-02,closing balance,,\n";
    // The credit "1₹500.5" loses its rupee sign and reads as 1500.50, or 150'050 paise; "(250.00)"
    // is negative, and the empty debit is 0. The literal is split after \xB9 because the digits
    // that follow would otherwise join the hex escape.
    auto rows = parse_zerodha_ledger_csv(csv);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    const BrokerLedgerRow& a = (*rows)[0];
    EXPECT_EQ(a.particulars, "Funds added");
    EXPECT_EQ(a.date, make_date(2024, 3, 31));
    EXPECT_EQ(a.cost_center, "NSE-EQ");
    EXPECT_EQ(a.vtype, "Bank Receipts");
    EXPECT_EQ(a.debit, 0);
    EXPECT_EQ(a.credit, 150'050);
    EXPECT_EQ(a.balance, -25'000);
    EXPECT_EQ(a.line_no, 1);
    const BrokerLedgerRow& b = (*rows)[1];
    EXPECT_TRUE(b.is_closing);
    EXPECT_FALSE(b.is_opening);
    EXPECT_EQ(b.date, make_date(2024, 4, 2));
    // The second record ends after its fourth field, so its missing amounts read as 0 and are not
    // an error.
    EXPECT_EQ(b.balance, 0);
    EXPECT_EQ(b.line_no, 2);

    auto header_only = parse_zerodha_ledger_csv(std::string(test::ZERODHA_LEDGER_HEADER) + "\n");
    ASSERT_TRUE(header_only);
    EXPECT_TRUE(header_only->empty());
}

TEST_F(LedgerImport, MalformedLedgerNamesTheLineAndChangesNothing) {
    std::vector<ZerodhaLedgerLine> good;
    for (int i = 1; i <= 5; ++i)
        good.push_back(movement(fmt::format("line {}", i), "2024-04-0" + std::to_string(i)));
    auto with = [&](size_t index, auto edit) {
        auto lines = good;
        edit(lines[index]);
        return test::zerodha_ledger_csv(lines);
    };
    const std::string header(test::ZERODHA_LEDGER_HEADER);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"bad date on the fifth record", with(4, [](auto& l) { l.posting_date = "2024/03/31"; }),
         "line 6: bad date 2024/03/31"},
        {"bad amount", with(1, [](auto& l) { l.credit = "12O.00"; }), "line 3: bad amount 12O.00"},
        {"bad balance", with(2, [](auto& l) { l.net_balance = "n/a"; }), "line 4: bad amount n/a"},
        {"truncated inside a quote", header + "\nline 1,2024-04-01,,,0,1,1\n\"cut short,2024",
         "line 3: the row is incomplete (the file may have been cut off); nothing was imported"},
        {"not UTF-8", header + "\nline 1,2024-04-01,,,0,1,1\nbad \xFF,2024-04-02,,,0,1,1\n",
         "line 3: the file is not UTF-8 text (saved again by a spreadsheet?); import the file as "
         "the broker sent it"},
        {"missing column",
         "particulars,posting_date,cost_center,voucher_type,debit,credit\nx,2024-04-01,,,1,2\n",
         std::string(ZERODHA_LEDGER_COLUMNS_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_zerodha_ledger_csv(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
    // Through the entry, a damaged ledger reports its line too, and no
    // account or row is left behind.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].name);
        // These five imports share one book, so the two counts after the loop cover them all. The
        // sixth case, with the missing column, is checked against the reader alone.
        auto imported = import_broker_file(book, "ledger-AB1234.csv", cases[i].bytes);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(), cases[i].error);
    }
    EXPECT_EQ(count_rows(book, "broker_ledger"), 0);
    EXPECT_EQ(count_rows(book, "broker_accounts"), 0);
}

TEST_F(LedgerImport, FailedStoreLeavesNoRowsButKeepsTheAccount) {
    // In SQLite, RAISE(ABORT) undoes just the statement that failed. Rows 1 and 2, if inserted by
    // statements of their own, disappear only when the store rolls back the whole file.
    test::run_sql(book.db,
                  "CREATE TRIGGER refuse_third BEFORE INSERT ON broker_ledger WHEN NEW.line_no=3 "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string csv = test::zerodha_ledger_csv(
        test::generated_zerodha_ledger(5, make_date(2024, 4, 1), make_date(2024, 4, 5)));
    auto imported = import_broker_file(book, "ledger-AB1234.csv", csv);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "refused");
    EXPECT_EQ(count_rows(book, "broker_ledger"), 0);
    EXPECT_EQ(broker_account_texts(book), std::vector<std::string>{"ZERODHA AB1234"});

    // A client code of spaces counts as missing and is refused, even with no rows to store.
    auto blank = store_broker_ledger(book, "ZERODHA", "   ", {}, "x.csv");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "could not find the broker client code for this ledger");
}

// Contract notes under a Zerodha account, each with a settlement number.
void add_notes(Book& book, std::string_view client, std::vector<std::string> settlements) {
    // ASSERT_TRUE needs a function that returns void, and its failure leaves this helper but not
    // the test that called it.
    auto account = find_or_create_broker_account(book, "ZERODHA", client);
    ASSERT_TRUE(account) << account.error();
    for (size_t i = 0; i < settlements.size(); ++i) {
        auto done = book.db.execute(
            "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date,settlement_no) "
            "VALUES(?1,?2,'2024-04-01',?3)",
            account->broker_account_id, fmt::format("{}-{}", client, i), settlements[i]);
        ASSERT_TRUE(done) << done.error();
    }
}

// The client is sought in a fixed order: the file name, codes within the particulars, settlement
// numbers on stored contract notes, then the one account there is. Cost centres decide afterwards
// whether the code gets the -COM ending.
TEST_F(LedgerImport, ZerodhaClientIsSettledByNameWordsNotesOrSoleAccount) {
    const auto settlement = [](std::string number, std::string centre = "NSE-EQ") {
        return movement("Net obligation for settlement number: " + number, "2024-04-02", centre);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<std::string>>> accounts;  // with notes
        std::vector<ZerodhaLedgerLine> lines;
        std::string path;
        std::string expected;  // client code, or the error
    };
    const std::string unknown =
        "could not tell which Zerodha client this ledger belongs to; add the client code to the "
        "file name (e.g. ledger-AB1234.csv) and import again";
    // In the equal-counts case both codes occur three times; were the lower-case ab1234 counted,
    // AB1234 would win by 4 to 3. For settlement numbers ZZ9001 and AA1001 have two hits each and
    // MM5001 one; AA1001 wins although ZZ9001 was added first, so the order of adding does not
    // settle a tie. Blank cost centres do not prevent -COM, a single equity one does, and a code
    // that already ends in -COM does not get it twice.
    const Case cases[] = {
        {"file name first",
         {},
         {movement("paid to CD5678", "2024-04-01")},
         "x/ledger-ab1234.csv",
         "AB1234"},
        {"equal counts: the later code",
         {},
         {movement("AB1234 AB1234", "2024-04-01"), movement("for AB1234/CD5678", "2024-04-02"),
          movement("CD5678-CD5678", "2024-04-03"), movement("ab1234 A12345 ABC1234", "2024-04-04")},
         "ledger.csv",
         "CD5678"},
        {"settlement numbers: most hits, ties to the first account",
         {{"ZZ9001", {"S1", "S2"}}, {"AA1001", {"S3", "S4"}}, {"MM5001", {"S1"}}},
         {settlement("S1"), settlement("S2"), settlement("S3"), settlement("S4"),
          movement("settlement number:   ", "2024-04-03")},
         "ledger.csv",
         "AA1001"},
        {"sole account, commodity account ignored",
         {{"AB1234", {}}, {"AB1234-COM", {}}},
         {movement("x", "2024-04-01")},
         "ledger.csv",
         "AB1234"},
        {"two accounts",
         {{"AB1234", {}}, {"CD5678", {}}},
         {movement("x", "2024-04-01")},
         "ledger.csv",
         unknown},
        {"commodity cost centres",
         {},
         {movement("a", "2024-04-01", "NSE-ZCOM"), movement("b", "2024-04-02", ""),
          movement("c", "2024-04-03", " mcx-zcom ")},
         "ledger-AB1234.csv",
         "AB1234-COM"},
        {"one equity cost centre",
         {},
         {movement("a", "2024-04-01", "MCX-ZCOM"), movement("b", "2024-04-02", "NSE-EQ")},
         "ledger-AB1234.csv",
         "AB1234"},
        {"already a commodity code",
         {{"AB1234-COM", {"S9"}}},
         {settlement("S9", "MCX-ZCOM"), movement("b", "2024-04-02", "MCX-ZCOM")},
         "ledger.csv",
         "AB1234-COM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own book: accounts and notes left by an earlier case would change
        // the hits and the sole-account rule.
        test::TempDataFolder own_folder;
        Book own = test::make_book();
        for (const auto& [client, notes] : c.accounts) add_notes(own, client, notes);
        auto rows = parse_zerodha_ledger_csv(test::zerodha_ledger_csv(c.lines));
        ASSERT_TRUE(rows) << rows.error();
        auto code = zerodha_ledger_client_code(own, c.path, *rows);
        EXPECT_EQ(code ? *code : code.error(), c.expected);
    }
}

}  // namespace
}  // namespace qm
