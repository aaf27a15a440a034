/*
 * Checks the entry of opening balances and the change of the date the books begin. Rows are built
 * from the accounts and the stored manual Opening voucher, their texts are edited in the app's row
 * list, and a save turns them into one replacement voucher in which Capital Account takes the
 * difference. The save then drops the rows, so they have to be built again before the next edit.
 * Changing the start date first moves that voucher and then rebuilds the books. SQL triggers force
 * failures at chosen steps to show what is kept.
 */
#include "ui/pages/opening_entry_page.h"

#include <gtest/gtest.h>

#include "db/book_settings.h"
#include "db/vouchers.h"
#include "ui/pages/entry_test_support.h"

namespace qm {
namespace {

using Line = std::tuple<int64_t, int64_t, std::string>;

class OpeningBalances : public test::EntryPageTest {
  protected:
    // The base set-up has to run first, since the accounts are added to its book. The broker's
    // ledger is there to be left out of the rows, and the loan gives them a liability to show.
    void SetUp() override {
        EntryPageTest::SetUp();
        test::must(find_or_create_broker_account(book(), "ZERODHA", "AB1234"), "broker");
        loan_ = test::must(create_account(book(), "Home Loan", group("Loans (Liability)")), "loan");
    }
    // A group name that is not in the book makes value() throw, so a misspelt name fails the test
    // at once.
    int64_t group(std::string_view name) {
        return test::must(book().db.query_one<int64_t>("SELECT id FROM groups WHERE name=?1", name),
                          "group")
            .value();
    }
    // A manual opening voucher dated the books' start, as a save leaves it.
    int64_t post_opening(std::vector<std::pair<int64_t, Paise>> amounts) {
        // The type and source given here are the ones opening_count looks for.
        VoucherDraft draft{book().books_from, "Opening", "Opening balances", "MANUAL", "", {}};
        // Amounts are signed paise, debit positive. An account given twice yields two lines, which
        // one test uses to check the netting.
        for (const auto& [id, amount] : amounts) draft.lines.push_back({"", "", id, amount});
        return test::must(post_voucher(book(), draft), "post");
    }
    // The rows must have been built before this is called. The reference points into the app's
    // list, so it ends when the rows are rebuilt or dropped by a save.
    OpeningBalanceRow& row(std::string_view name) {
        for (OpeningBalanceRow& r : *app_.opening_rows)
            if (r.account_name == name) return r;
        throw std::runtime_error("no row " + std::string(name));
    }
    // The date is left out of the condition, so an old voucher left behind under another date
    // would be counted too.
    int64_t opening_count() {
        return scalar("SELECT COUNT(*) FROM vouchers WHERE source='MANUAL' AND vtype='Opening'");
    }
    int64_t loan_ = 0;
};

TEST_F(OpeningBalances, OnlyAssetAndLiabilityAccountsThatTakeABalanceAreListed) {
    std::vector<std::string> names;
    for (const OpeningBalanceRow& r : build_opening_rows(book())) names.push_back(r.account_name);
    // Not Capital Account, Drawings, the investments in shares and funds, the
    // F&O accounts, Suspense, the broker's ledger, or any income or expense.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Investments - Government Securities", "Bank Account", "Cash",
                         "Application Money - Pending Allotment", "Home Loan"}));
}

TEST_F(OpeningBalances, TheRowsShowTheNetOfTheOpeningVoucherPerAccount) {
    // The bank's two lines net to 75000 paise, shown as 750.00 debit. The loan's -100000 shows as
    // 1,000.00 in the credit box without a sign. The capital line brings the voucher to zero.
    post_opening({{account("BANK"), 50000},
                  {account("BANK"), 25000},
                  {loan_, -100000},
                  {account("CAPITAL"), 25000}});
    app_.opening_rows = build_opening_rows(book());
    EXPECT_EQ(row("Bank Account").debit_text, "750.00");
    EXPECT_EQ(row("Bank Account").credit_text, "");
    EXPECT_EQ(row("Home Loan").debit_text, "");
    EXPECT_EQ(row("Home Loan").credit_text, "1,000.00");
    EXPECT_EQ(row("Cash").debit_text, "");
}

TEST_F(OpeningBalances, SavingBalancesAgainstCapitalAccountAndReplacesTheOldVoucher) {
    const int64_t bank = account("BANK");
    const int64_t cash = account("CASH");
    const int64_t capital = account("CAPITAL");
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, std::string>> typed;  // name, Dr, Cr
        std::string footer;
        std::string status;
        std::vector<Line> lines;
    };
    // In the first case 100000 - 40000 leaves 60000 too much debit, so capital is credited with
    // -60000. In the third, Cash at 100 on both sides counts in both footer totals but nets to no
    // line; 100 against 350 leaves 250.00 for capital to take as a debit.
    const Case cases[] = {
        {"capital takes the difference",
         {{"Bank Account", "1,000.00", ""}, {"Home Loan", "", "400"}},
         "Debit ₹ 1,000.00  ·  Credit ₹ 400.00  ·  difference 600.00 Cr goes to Capital Account",
         "Opening balances saved",
         {{bank, 100000, ""}, {loan_, -40000, ""}, {capital, -60000, "opening capital"}}},
        {"equal totals need no capital line",
         {{"Cash", "500", ""}, {"Home Loan", "", "500"}},
         "Debit ₹ 500.00  ·  Credit ₹ 500.00  ·  difference 0.00 goes to Capital Account",
         "Opening balances saved",
         {{cash, 50000, ""}, {loan_, -50000, ""}}},
        {"equal texts and unreadable texts count nothing",
         {{"Cash", "100", "100"}, {"Bank Account", "12abc", ""}, {"Home Loan", "", "250"}},
         "Debit ₹ 100.00  ·  Credit ₹ 350.00  ·  difference 250.00 Dr goes to Capital Account",
         "Opening balances saved",
         {{loan_, -25000, ""}, {capital, 25000, "opening capital"}}},
        {"nothing typed clears",
         {},
         "Debit ₹ 0.00  ·  Credit ₹ 0.00  ·  difference 0.00 goes to Capital Account",
         "Opening balances cleared",
         {}},
    };
    // Gives the first case an old voucher to replace.
    post_opening({{bank, 700}, {capital, -700}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.opening_rows = build_opening_rows(book());
        // The rows come filled from the voucher already in the book, so they are emptied first;
        // otherwise its amounts would be saved again along with the typed ones.
        for (OpeningBalanceRow& r : *app_.opening_rows) r.debit_text = r.credit_text = "";
        for (const auto& [name, debit, credit] : c.typed) {
            row(name).debit_text = debit;
            row(name).credit_text = credit;
        }
        AmountTotals totals;
        for (const OpeningBalanceRow& r : *app_.opening_rows)
            totals.add(r.debit_text, r.credit_text);
        EXPECT_EQ(opening_footer_text(totals), c.footer);

        save_opening_balances(app_);
        EXPECT_EQ(app_.status_line, c.status);
        EXPECT_FALSE(app_.opening_rows);  // rebuilt from the book next frame
        // A count of one shows that the old voucher was replaced and not joined by a second. With
        // no lines to store, no voucher remains.
        EXPECT_EQ(opening_count(), c.lines.empty() ? 0 : 1);
        // The case that clears the balances leaves no voucher, so there are no lines to compare.
        if (auto id = find_opening_voucher(book())) {
            EXPECT_EQ(lines_of(*id), c.lines);
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM vouchers WHERE date='2024-04-01' AND "
                             "narration='Opening balances'"),
                      1);
        }
        // Put an old voucher back for the next case to replace.
        if (opening_count() == 0) post_opening({{bank, 700}, {capital, -700}});
    }
}

TEST_F(OpeningBalances, AFailedPostKeepsTheOldVoucherAndAMissingCapitalAccountSavesNothing) {
    const int64_t old = post_opening({{account("BANK"), 700}, {account("CAPITAL"), -700}});
    // The trigger refuses just the amount 9900, the 99 typed for Cash below, so the old voucher's
    // lines of 700 and -700 are not affected.
    test::run_sql(book().db,
                  "CREATE TRIGGER refuse BEFORE INSERT ON voucher_lines WHEN NEW.amount = 9900 "
                  "BEGIN SELECT RAISE(ABORT, 'line refused'); END");
    app_.opening_rows = build_opening_rows(book());
    row("Cash").debit_text = "99";
    save_opening_balances(app_);
    EXPECT_NE(app_.status_line.find("line refused"), std::string::npos) << app_.status_line;
    // The same id shows that the original voucher is still there, not a copy posted again after
    // the failure.
    EXPECT_EQ(find_opening_voucher(book()), old);
    EXPECT_EQ(opening_count(), 1);
    EXPECT_EQ(lines_of(old).size(), 2u);

    // The account itself stays in the book; the save looks it up by its code, so removing the code
    // is enough to make it missing.
    test::run_sql(book().db, "UPDATE accounts SET code=NULL WHERE code='CAPITAL'");
    app_.opening_rows = build_opening_rows(book());
    row("Cash").debit_text = "5";
    save_opening_balances(app_);
    EXPECT_EQ(app_.status_line, "no Capital Account (code CAPITAL) in this book");
    EXPECT_EQ(find_opening_voucher(book()), old);
}

TEST_F(OpeningBalances, AnEmptiedBooksBeginBoxRefillsWithTheStartDate) {
    app_.books_begin_text = "";
    refill_books_begin_text(app_);
    EXPECT_EQ(app_.books_begin_text, "01-04-2024");
    // A half-typed date is not empty, so the refill must leave it alone or it would overwrite the
    // user's typing.
    app_.books_begin_text = "01-04";
    refill_books_begin_text(app_);
    EXPECT_EQ(app_.books_begin_text, "01-04");
}

TEST_F(OpeningBalances, ChangingTheStartMovesTheOpeningVoucherBeforeTheRebuild) {
    const int64_t id = post_opening({{account("BANK"), 700}, {account("CAPITAL"), -700}});
    // 31 February does not exist, so the text is refused before anything is changed.
    app_.books_begin_text = "31-02-2023";
    change_books_from(app_);
    EXPECT_EQ(app_.status_line, "Enter the date as DD-MM-YYYY");
    EXPECT_EQ(book().books_from, make_date(2024, 4, 1));

    app_.books_begin_text = "01-04-2023";
    change_books_from(app_);
    EXPECT_EQ(app_.status_line, "Books now begin from 01-04-2023; books rebuilt");
    EXPECT_EQ(book().books_from, make_date(2023, 4, 1));
    // The date is held both in the open book and in its stored settings, and the two must agree.
    EXPECT_EQ(test::must(read_meta_value(book().db, "books_from"), "meta"), "2023-04-01");
    // Looking for the old id under the new date proves that the voucher was moved, not deleted and
    // posted again.
    EXPECT_EQ(
        scalar(fmt::format("SELECT COUNT(*) FROM vouchers WHERE id={} AND date='2023-04-01'", id)),
        1);
    EXPECT_EQ(app_.books_begin_text, "01-04-2023");
}

TEST_F(OpeningBalances, AFailedMoveChangesNothingAndAFailedRebuildIsSaid) {
    const int64_t id = post_opening({{account("BANK"), 700}, {account("CAPITAL"), -700}});
    // Fires on a change of a voucher's date, so the move itself fails.
    test::run_sql(book().db,
                  "CREATE TRIGGER stay BEFORE UPDATE OF date ON vouchers "
                  "BEGIN SELECT RAISE(ABORT, 'voucher dates are locked'); END");
    app_.books_begin_text = "01-04-2023";
    change_books_from(app_);
    EXPECT_NE(app_.status_line.find("voucher dates are locked"), std::string::npos)
        << app_.status_line;
    // After the failed move both the open book and the stored setting must still have the old
    // start.
    EXPECT_EQ(book().books_from, make_date(2024, 4, 1));
    EXPECT_EQ(test::must(read_meta_value(book().db, "books_from"), "meta"), "2024-04-01");

    test::run_sql(book().db, "DROP TRIGGER stay");
    // The rebuild reads the contract notes, which this book no longer has.
    test::run_sql(book().db, "DROP TABLE contract_notes");
    // The box still holds 01-04-2023 from the refused attempt, so the same change is tried again.
    change_books_from(app_);
    EXPECT_TRUE(app_.status_line.starts_with("Books now begin from 01-04-2023; Rebuild failed: "))
        << app_.status_line;
    // The move is kept although the rebuild after it failed, which is why the status line reports
    // both.
    EXPECT_EQ(
        scalar(fmt::format("SELECT COUNT(*) FROM vouchers WHERE id={} AND date='2023-04-01'", id)),
        1);
}

TEST_F(OpeningBalances, TheBoxRefillsAndChangeRebuilds) {
    app_.books_begin_text = "";
    auto draw = in_window([&] { draw_opening_entry_page(app_); });
    ui().frame(draw);
    EXPECT_EQ(app_.books_begin_text, "01-04-2024");
    EXPECT_TRUE(ui().find("Balances as on 01 Apr 2024"));
    EXPECT_TRUE(ui().find("Bank Account"));
    // The footer checked next contains these words, so the search goes by whole texts and this
    // proves that no row bears the name.
    EXPECT_FALSE(ui().find("Capital Account"));
    EXPECT_TRUE(
        ui().find("Debit ₹ 0.00  ·  Credit ₹ 0.00  ·  difference 0.00 goes to Capital Account"));
    app_.books_begin_text = "01-04-2023";
    ASSERT_TRUE(ui().click("Change", draw));
    EXPECT_EQ(app_.status_line, "Books now begin from 01-04-2023; books rebuilt");
    // The heading is checked on a new frame, drawn after the start has changed.
    ui().frame(draw);
    EXPECT_TRUE(ui().find("Balances as on 01 Apr 2023"));
}

}  // namespace
}  // namespace qm
