/*
 * Checks the two ledger stages of the rebuild against small books: one brings the books to the
 * broker's figure at each ended year, the other compares later openings with the books. Each test
 * books transfers and ledger rows in paise, runs one or both stages in a rebuild context, and
 * compares the vouchers and issues as text while the context is still open. The order matters when
 * both run, because the opening check reads books that already hold the round-offs. What a stage
 * writes is rolled back after each run, but rows and transfers added outside the run stay for the
 * next case.
 */
#include "engine/ledger_true_up.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/rebuild_context.h"
#include "reports/report_fixtures.h"
#include "support/fixed_today.h"

namespace qm {
namespace {

using test::FixedToday;
using test::query_rows;

// Filtering on the LEDGER source keeps the transfers a test books itself out of the comparison.
constexpr const char* ROUND_OFF_ROWS =
    "SELECT v.date, v.vtype, v.narration, v.source, v.source_ref FROM vouchers v "
    "WHERE v.source='LEDGER' ORDER BY v.id";
// Ordering by line id also fixes the order inside a voucher: the broker's ledger account first,
// then its counter line.
constexpr const char* ROUND_OFF_LINES =
    "SELECT v.source_ref, l.account_id, l.amount, l.segment, l.memo FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id WHERE v.source='LEDGER' ORDER BY l.id";
// An issue stored without a date is read as empty text instead of NULL.
constexpr const char* ISSUE_ROWS =
    "SELECT IFNULL(date,''), severity, message FROM issues ORDER BY id";

class YearEndTrueUp : public ::testing::Test, protected test::LedgerBooks {
  protected:
    // The books start on the first day of FY 2023-24, so two full years can end before the days
    // used below. Tests that need only one year call open_books again with a later date.
    YearEndTrueUp() { open_books(make_date(2023, 4, 1)); }

    // Runs the true-up and then the opening checks, as the rebuild does, and
    // hands the vouchers and issues they wrote to the body before the
    // rebuild's transaction is rolled back.
    void run_stages(const std::function<void()>& body) {
        // A failed ASSERT inside the callback leaves only the callback. If a stage fails, the body
        // is skipped, and a test that loops goes on to its next case.
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            auto trued_up = true_up_to_broker_ledger(context);
            ASSERT_TRUE(trued_up) << trued_up.error();
            auto checked = warn_ledger_opening_mismatches(context);
            ASSERT_TRUE(checked) << checked.error();
            body();
        });
    }
};

TEST_F(YearEndTrueUp, EveryYearEndedBeforeTodayIsTruedUpOnTheBooksOfTheYearsBefore) {
    // 2023-24 closes at the 1 April 2024 opening, 5.00 above the books; 2024-25
    // closes on its closing row 10.00 above books that hold that round-off
    // (15.00 above books without it). The line of 2025-26 would be far off.
    add_rows(zerodha_, {{"2023-04-01", 0, 1},
                        {"2023-06-01", 10000000},
                        {"2024-04-01", 10000500, 1},
                        {"2024-06-01", 20000500},
                        {"2025-03-31", 20001500, 2},
                        {"2025-04-20", 99999900}});
    // With these transfers the books hold 1,00,000.00 at the end of 2023-24 and, with the 5.00
    // round-off, 2,00,005.00 a year later. The second difference is then 20001500 - 20000500 =
    // 1000 paise, exactly the limit. Had the first round-off been missed it would be 15.00, which
    // brings a warning and no voucher.
    books_->transfer_to(zerodha_.account_id, make_date(2023, 6, 1), 10000000);
    books_->transfer_to(zerodha_.account_id, make_date(2024, 6, 1), 10000000);
    const std::string id = std::to_string(zerodha_.broker_account_id);
    const std::string first =
        "2024-03-31 | Journal | ZERODHA AB1234: books brought to broker ledger balance "
        "1,00,005.00 at FY 2023-24 end | LEDGER | YE-2023-24:" +
        id;
    const std::string second =
        "2025-03-31 | Journal | ZERODHA AB1234: books brought to broker ledger balance "
        "2,00,015.00 at FY 2024-25 end | LEDGER | YE-2024-25:" +
        id;
    struct Case {
        Date today;
        std::vector<std::string> vouchers;
    };
    // The first two days lie on either side of the year's end only by how long ago it was: on 1
    // April 2025 the year that ended the day before already counts.
    const Case cases[] = {
        {make_date(2025, 5, 10), {first, second}},
        {make_date(2025, 4, 1), {first, second}},
        // A year ending today is not over yet.
        {make_date(2025, 3, 31), {first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.today));
        FixedToday today(c.today);
        run_stages([&] {
            EXPECT_EQ(query_rows(book().db, ROUND_OFF_ROWS), c.vouchers);
            // The 1 April 2024 opening meets books that already hold the
            // 2023-24 round-off: no warning, and none for 2025-26.
            EXPECT_EQ(query_rows(book().db, ISSUE_ROWS), std::vector<std::string>{});
        });
    }
}

TEST_F(YearEndTrueUp, UpToTenRupeesIsRoundedOffAndMoreIsWarnedAbout) {
    open_books(make_date(2024, 4, 1));
    FixedToday today(make_date(2025, 5, 10));
    // Booked once, outside the rebuild's transaction, so the books show 10,000.00 in every case.
    books_->transfer_to(zerodha_.account_id, make_date(2024, 5, 1), 1000000);
    const std::string ref = fmt::format("YE-2024-25:{}", zerodha_.broker_account_id);
    const int64_t round = books_->account("ROUND");
    // The two lines of a round-off cancel out: the difference goes to the broker's ledger account
    // and its negative to ROUND. The gap between the bars is the empty segment.
    auto round_off = [&](Paise d) {
        const std::string memo = "year-end round-off to broker ledger";
        return std::vector<std::string>{
            fmt::format("{} | {} | {} |  | {}", ref, zerodha_.account_id, d, memo),
            fmt::format("{} | {} | {} |  | {}", ref, round, -d, memo)};
    };
    struct Case {
        const char* name;
        Paise difference;  // broker figure - books figure
        Paise margin;      // blocked on 10 January and still blocked at the year end
        std::vector<std::string> lines;
        std::vector<std::string> issues;
    };
    // The limit is tested on both sides and to the paisa: 1000 is still posted, 1001 is only
    // reported. A case has either lines or issues, never both.
    const Case cases[] = {
        {"no difference", 0, 0, {}, {}},
        {"10.00 above", 1000, 0, round_off(1000), {}},
        {"10.00 below with margin blocked", -1000, 250000, round_off(-1000), {}},
        {"10.01 above",
         1001,
         0,
         {},
         {"2025-03-31 | WARN | ZERODHA AB1234: at FY 2024-25 end the broker ledger shows "
          "10,010.01 but the books show 10,000.00 (difference 10.01, more than 10.00 "
          "round-off). Check for missing contract notes, trade books or ledger lines in that "
          "year."}},
        {"10.01 below with margin blocked",
         -1001,
         250000,
         {},
         {"2025-03-31 | WARN | ZERODHA AB1234: at FY 2024-25 end the broker ledger shows "
          "9,989.99 (margin blocked 2,500.00 added back) but the books show 10,000.00 "
          "(difference -10.01, more than 10.00 round-off). Check for missing contract notes, "
          "trade books or ledger lines in that year."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ledger rows are added outside the rolled-back run, so the last case's rows must go
        // first.
        books_->sql("DELETE FROM broker_ledger");
        // The closing balance is net of the margin, which the stage must add back. For 10.01
        // below, the row holds 1000000 - 1001 - 250000 = 748999, or 7,489.99; with 2,500.00 added
        // it is the 9,989.99 of the warning. Without that step the difference would be -2,510.01.
        add_rows(zerodha_,
                 {{"2024-05-01", 1000000},
                  {"2025-01-10", 1000000 - c.margin, 0, "Margin blocked for F&O", c.margin},
                  {"2025-03-31", 1000000 + c.difference - c.margin, 2}});
        run_stages([&] {
            EXPECT_EQ(query_rows(book().db, ROUND_OFF_LINES), c.lines);
            EXPECT_EQ(query_rows(book().db, ISSUE_ROWS), c.issues);
        });
    }
}

TEST_F(YearEndTrueUp, AnUnlinkedLedgerAccountGetsTheShortReference) {
    // The second account is linked to another ledger account as soon as the
    // first round-off is posted, so its own round-off finds no broker
    // account linked back to its ledger account.
    open_books(make_date(2024, 4, 1));
    FixedToday today(make_date(2025, 5, 10));
    const BrokerAccountIds second = test::add_broker_account(book(), "ZERODHA", "CD5678");
    const int64_t spare = books_->add_account("Spare", "Broker Accounts");
    // Each ledger closes 5.00 above empty books, within the limit, so both accounts get a
    // round-off.
    for (const BrokerAccountIds& account : {zerodha_, second}) {
        add_rows(account, {{"2025-03-31", 500, 2}});
    }
    books_->sql(
        fmt::format("CREATE TEMP TRIGGER relink AFTER INSERT ON vouchers BEGIN "
                    "UPDATE broker_accounts SET account_id={} WHERE id={}; END",
                    spare, second.broker_account_id));
    run_stages([&] {
        // The second voucher still posts to the ledger account the broker account had before the
        // trigger moved it. Only the reference changes, losing the broker account id after the
        // colon.
        const std::vector<std::string> expected = {
            fmt::format("YE-2024-25:{} | {}", zerodha_.broker_account_id, zerodha_.account_id),
            fmt::format("YE-2024-25 | {}", second.account_id)};
        // The amount of 500 picks the broker side of each voucher and leaves out the -500 counter
        // line.
        EXPECT_EQ(query_rows(book().db,
                             "SELECT v.source_ref, l.account_id FROM vouchers v JOIN "
                             "voucher_lines l ON l.voucher_id=v.id WHERE l.amount=500 "
                             "ORDER BY v.id"),
                  expected);
    });
}

TEST_F(YearEndTrueUp, LaterOpeningsMoreThanOneRupeeOffAreWarnedAbout) {
    // The first opening of each account starts its books and is never
    // compared, however far off: 5,000.00 against nothing here, and the
    // second account's only opening. The 1 April 2024 opening of the first
    // account meets books of 1,000.00.
    const BrokerAccountIds second = test::add_broker_account(book(), "ZERODHA", "CD5678");
    books_->transfer_to(zerodha_.account_id, make_date(2023, 6, 1), 100000);
    struct Case {
        const char* name;
        Paise difference;  // broker figure - books figure
        Paise margin;      // blocked on 10 January 2024 and still blocked
        std::vector<std::string> issues;
    };
    // The limit here is 1.00, not the 10.00 of the year-end round-off: 100 paise either way passes
    // and 101 is reported.
    const Case cases[] = {
        {"1.00 above", 100, 0, {}},
        {"1.00 below", -100, 0, {}},
        {"1.01 above",
         101,
         0,
         {"2024-04-01 | WARN | ZERODHA AB1234: broker ledger opens at 1,001.01 on 2024-04-01 "
          "but the books close the previous day at 1,000.00 (difference 1.01). Check for "
          "missing contract notes or ledger lines in the earlier year."}},
        {"1.01 below with margin blocked",
         -101,
         250000,
         {"2024-04-01 | WARN | ZERODHA AB1234: broker ledger opens at 998.99 (margin blocked "
          "2,500.00 added back) on 2024-04-01 but the books close the previous day at 1,000.00 "
          "(difference -1.01). Check for missing contract notes or ledger lines in the earlier "
          "year."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        books_->sql("DELETE FROM broker_ledger");
        // In the last case the opening row holds 100000 - 101 - 250000 = -150101, a balance of
        // -1,501.01. Adding back the 2,500.00 blocked since January gives the 998.99 of the
        // warning.
        add_rows(zerodha_,
                 {{"2023-04-01", 500000, 1},
                  {"2023-06-01", 100000},
                  {"2024-01-10", 100000 - c.margin, 0, "Margin blocked for F&O", c.margin},
                  {"2024-04-01", 100000 + c.difference - c.margin, 1}});
        add_rows(second, {{"2024-04-01", 777700, 1}});
        // The opening check runs alone here. A true-up before it would post a 1.01 difference as
        // the 2023-24 round-off, and the books would then meet the opening without a warning.
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            auto checked = warn_ledger_opening_mismatches(context);
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(query_rows(book().db, ISSUE_ROWS), c.issues);
            // The context's counter must agree with the rows written to the issues table.
            EXPECT_EQ(context.warnings_raised, c.issues.size());
        });
    }
}

TEST_F(YearEndTrueUp, AFailingCheckEndsTheStage) {
    FixedToday today(make_date(2025, 5, 10));
    books_->sql("DROP TABLE broker_ledger");
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // Both stages must hand back the database's own message unchanged, and fail instead of
        // treating an unreadable ledger as an empty one.
        for (auto stage : {true_up_to_broker_ledger, warn_ledger_opening_mismatches}) {
            auto result = stage(context);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "no such table: broker_ledger");
        }
    });
}

}  // namespace
}  // namespace qm
