/*
 * Checks the comparison of broker ledger balances with the books, at the openings of statements
 * and at the end of a period. Each test adds ledger rows and transfers to a fresh book and
 * compares the complete list of checks, so a surplus check fails as surely as a missing one. The
 * broker figure comes from a ledger row plus margin still blocked, the books figure from the
 * transfers up to the comparison point. Amounts are in paise.
 */
#include "engine/ledger_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

using test::BrokerLedgerRow;

class ReconciliationChecks : public ::testing::Test, protected test::LedgerBooks {
  protected:
    // Books start a year before most of the test data, so transfers made before April 2024 can
    // form an opening balance. A test that needs another start calls open_books again.
    ReconciliationChecks() { open_books(make_date(2023, 4, 1)); }

    // A failed query is recorded as a test failure before the empty list is returned; otherwise a
    // test that expects no checks would pass on an error.
    std::vector<LedgerOpeningCheck> openings() {
        auto checks = check_ledger_openings(book());
        if (!checks) ADD_FAILURE() << checks.error();
        return checks.value_or(std::vector<LedgerOpeningCheck>{});
    }
    std::vector<LedgerClosingCheck> closings(Date from, Date to) {
        auto checks = check_ledger_closings(book(), from, to);
        if (!checks) ADD_FAILURE() << checks.error();
        return checks.value_or(std::vector<LedgerClosingCheck>{});
    }
};

using test::FY24_END;
using test::FY24_START;

TEST_F(ReconciliationChecks, AnAccountWithoutLedgerRowsGivesNoCheck) {
    // Gives the books a balance, so the empty results come from the missing ledger rows and not
    // from an empty account.
    books_->transfer_to(zerodha_.account_id, make_date(2024, 5, 1), 100000);
    EXPECT_TRUE(openings().empty());
    EXPECT_TRUE(closings(FY24_START, FY24_END).empty());
}

TEST_F(ReconciliationChecks, OpeningsCompareMidYearOrAtTheStartOfTheYear) {
    // First account: a statement from April, then one opening on 15 July
    // after its ordinary lines.
    add_rows(zerodha_, {{"2024-04-01", 100000, 1},
                        {"2024-04-10", 150000},
                        {"2024-07-15", 700000, 1},
                        {"2024-07-20", 710000}});
    // The books figure at 1 April is the 90000 of March. At 15 July it is 90000 + 500000 = 590000;
    // the 1000 moved on that very day is left out, because an opening compares with the books
    // before its date.
    books_->transfer_to(zerodha_.account_id, make_date(2024, 3, 1), 90000);
    books_->transfer_to(zerodha_.account_id, make_date(2024, 5, 1), 500000);
    books_->transfer_to(zerodha_.account_id, make_date(2024, 7, 15), 1000);
    // Second account: two statements of one year, both opening before any
    // ordinary line of it, compare once at 1 April; the first one wins.
    const BrokerAccountIds second = test::add_broker_account(book(), "ZERODHA", "CD5678");
    // The rows are added out of date order on purpose: the opening of 2 April wins over that of 20
    // May by date, not by insertion. The ordinary line of 1 June follows both, so neither counts
    // as mid-year.
    add_rows(second, {{"2024-05-20", 40000, 1}, {"2024-04-02", 30000, 1}, {"2024-06-01", 45000}});
    books_->transfer_to(second.account_id, make_date(2024, 3, 31), 29000);

    const std::vector<LedgerOpeningCheck> expected = {
        {"ZERODHA AB1234", 100000, 90000, 0, make_date(2024, 4, 1)},
        {"ZERODHA AB1234", 700000, 590000, 0, make_date(2024, 7, 15)},
        {"ZERODHA CD5678", 30000, 29000, 0, make_date(2024, 4, 1)},
    };
    EXPECT_EQ(openings(), expected);
}

TEST_F(ReconciliationChecks, OpeningsBeforeTheBooksBeginCompareAtTheirStart) {
    // Books from 1 April 2024; both statements of 2023-24 open before any
    // ordinary line: one check, at the books' first day.
    open_books(FY24_START);
    add_rows(zerodha_, {{"2023-12-01", 20000, 1}, {"2024-01-15", 25000, 1}, {"2024-05-01", 26000}});
    // Made on the first day itself, so it isn't part of the balance before that day and the books
    // figure stays 0.
    books_->transfer_to(zerodha_.account_id, FY24_START, 5000);
    const std::vector<LedgerOpeningCheck> expected = {
        {"ZERODHA AB1234", 20000, 0, 0, FY24_START},
    };
    EXPECT_EQ(openings(), expected);
}

TEST_F(ReconciliationChecks, ClosingTakesTheNextOpeningOrTheLastRowOfThePeriod) {
    // The three transfers make each cut-off visible: 0 before February, 100000 before 10 March,
    // 110000 through 10 March and 111000 through 31 March.
    books_->transfer_to(zerodha_.account_id, make_date(2025, 2, 1), 100000);
    books_->transfer_to(zerodha_.account_id, make_date(2025, 3, 10), 10000);
    books_->transfer_to(zerodha_.account_id, make_date(2025, 3, 31), 1000);
    struct Case {
        const char* name;
        std::vector<BrokerLedgerRow> rows;
        Paise broker;
        Paise books;
        Date date;
    };
    const Date last_day = make_date(2025, 3, 10);
    // In the second case the opening row is added last, so choosing by id alone would give 11100
    // instead of the closing row's 77700. The opening row by itself compares with the 100000
    // before its date, although the check still carries 10 March. In the last case the opening is
    // two days after the period, so the January row is used.
    const Case cases[] = {
        {"next statement opens on 1 April",
         {{"2025-03-20", 90000}, {"2025-04-01", 120000, 1}},
         120000,
         111000,
         FY24_END},
        {"a closing row beats ordinary lines and the opening row",
         {{"2025-03-10", 50000}, {"2025-03-10", 77700, 2}, {"2025-03-10", 11100, 1}},
         77700,
         110000,
         last_day},
        {"an ordinary line beats the opening row",
         {{"2025-03-10", 11100, 1}, {"2025-03-10", 50000}},
         50000,
         110000,
         last_day},
        {"an opening row alone compares before its date",
         {{"2025-03-10", 11100, 1}},
         11100,
         100000,
         last_day},
        {"an opening on 2 April is no closing",
         {{"2025-01-15", 60000}, {"2025-04-02", 120000, 1}},
         60000,
         0,
         make_date(2025, 1, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the ledger rows are cleared between cases; the transfers above serve them all.
        books_->sql("DELETE FROM broker_ledger");
        add_rows(zerodha_, c.rows);
        const std::vector<LedgerClosingCheck> expected = {
            {"ZERODHA AB1234", zerodha_.account_id, c.broker, c.books, 0, c.date}};
        EXPECT_EQ(closings(FY24_START, FY24_END), expected);
    }
}

TEST_F(ReconciliationChecks, MarginStillBlockedIsAddedToTheBrokerFigure) {
    // 50,000.00 blocked on 1 June and still blocked at both comparisons.
    add_rows(zerodha_, {{"2024-04-01", 10000000, 1},
                        {"2024-06-01", 5000000, 0, "Margin blocked for F&O", 5000000},
                        {"2024-06-10", 4000000},
                        {"2024-07-01", 3000000, 1}});
    // The opening of 1 April precedes the block, so its margin is 0. On 1 July the broker figure
    // is 3000000 + 5000000 = 8000000, equal to the books.
    books_->transfer_to(zerodha_.account_id, make_date(2024, 5, 1), 8000000);

    const std::vector<LedgerOpeningCheck> opening_expected = {
        {"ZERODHA AB1234", 10000000, 0, 0, make_date(2024, 4, 1)},
        {"ZERODHA AB1234", 8000000, 8000000, 5000000, make_date(2024, 7, 1)},
    };
    EXPECT_EQ(openings(), opening_expected);
    // The period ends on 20 June, so the last row is that of 10 June: 4000000 + 5000000 = 9000000,
    // against 8000000 in the books. The opening of 1 July is too late to be the next opening,
    // which would have to be dated 21 June.
    const std::vector<LedgerClosingCheck> closing_expected = {
        {"ZERODHA AB1234", zerodha_.account_id, 9000000, 8000000, 5000000, make_date(2024, 6, 10)}};
    EXPECT_EQ(closings(FY24_START, make_date(2024, 6, 20)), closing_expected);
}

TEST_F(ReconciliationChecks, AFailingQueryIsAnErrorNotAMissingCheck) {
    // The damaged rows belong to the second account: the first one's check
    // must not hide the error.
    add_rows(zerodha_, {{"2024-06-10", 4000000}});
    const BrokerAccountIds second = test::add_broker_account(book(), "ZERODHA", "CD5678");
    struct Case {
        const char* name;
        std::string damage;
        const char* error;
    };
    // SQLite keeps text that isn't a number as TEXT even in an INTEGER column, so the damaged
    // balances can be stored and fail only when read. The column number in the message differs
    // between the two reads. Dropping the table must stay last, since the rounds before it reuse
    // the table.
    const Case cases[] = {
        {"the last row's balance cannot be read",
         fmt::format("UPDATE broker_ledger SET balance='n/a' WHERE broker_account_id={}",
                     second.broker_account_id),
         "column 1 (balance) holds TEXT where INTEGER was expected"},
        {"the next opening's balance cannot be read",
         fmt::format("INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                     "cost_center,vtype,debit,credit,balance,is_opening) VALUES({},9,"
                     "'2025-04-01','Opening Balance','','',0,0,'n/a',1)",
                     second.broker_account_id),
         "column 0 (balance) holds TEXT where INTEGER was expected"},
        {"the ledger table is gone", "DROP TABLE broker_ledger", "no such table: broker_ledger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous round's damaged rows, so each error comes from the current damage
        // alone. The first account's good row stays.
        books_->sql(fmt::format("DELETE FROM broker_ledger WHERE broker_account_id={}",
                                second.broker_account_id));
        add_rows(second, {{"2024-06-12", 4100000}});
        books_->sql(c.damage);
        auto checks = check_ledger_closings(book(), FY24_START, FY24_END);
        ASSERT_FALSE(checks);
        EXPECT_EQ(checks.error(), c.error);
    }
    // Relies on the last case having dropped the table: the openings check must report that error
    // too, and not an empty list.
    auto opened = check_ledger_openings(book());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no such table: broker_ledger");
}

}  // namespace
}  // namespace qm
