/*
 * Checks the balance queries beneath the reports: balances per account, grouping, profit and loss,
 * opening balances, the snapshot on a date and the lines of a voucher. Raw balances are signed
 * paise with debits positive and credits negative, so a bank balance is above zero while capital
 * and income are below; grouped totals, profit and snapshot figures are turned to read positive.
 * Several tests start from the same two years of postings and add their own vouchers on top, so
 * their expected numbers depend on that shared set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/balances.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

const Date Y1_FROM = make_date(2023, 4, 1);
const Date Y1_TO = make_date(2024, 3, 31);
// Must be the day after Y1_TO: the balances brought forward here are the closing balances of the
// first year.
const Date Y2_FROM = make_date(2024, 4, 1);

class BalanceQueries : public ::testing::Test {
  protected:
    // Looks the account up by id, since the list carries no codes. An account that is not listed
    // fails the test, so the 0 returned then is not mistaken for a true zero balance.
    Paise balance_of(const std::vector<AccountBalance>& list, std::string_view code) {
        const int64_t id = books_.account(code);
        auto it = std::find_if(list.begin(), list.end(),
                               [id](const AccountBalance& a) { return a.id == id; });
        if (it == list.end()) ADD_FAILURE() << code << " not listed";
        return it == list.end() ? 0 : it->balance;
    }
    test::ReportBook books_;
};

TEST_F(BalanceQueries, BalancesListEveryAccountInNatureOrderWithInclusiveBounds) {
    test::post_two_years(books_);
    Book& book = books_.book();
    // Without a start date the balances run from the earliest posting.
    auto all = account_balances_between(book, std::nullopt, Y1_TO);
    ASSERT_TRUE(all) << all.error();
    auto accounts = book.db.query_one<int64_t>("SELECT COUNT(*) FROM accounts");
    // The query can fail, and it can also succeed without a row. Both layers are checked before
    // the double dereference below.
    ASSERT_TRUE(accounts && *accounts);
    EXPECT_EQ(all->size(), static_cast<size_t>(**accounts));
    // Accounts of the same nature may follow one another in any order; only the sequence of
    // natures is tested.
    EXPECT_TRUE(std::is_sorted(
        all->begin(), all->end(),
        [](const AccountBalance& a, const AccountBalance& b) { return a.nature < b.nature; }));
    EXPECT_EQ(balance_of(*all, "BANK"), 1080000);
    EXPECT_EQ(balance_of(*all, "CASH"), 0);  // no lines, still listed

    // Lines on the first and on the last day belong to the period.
    auto first_day = account_balances_between(book, Y1_FROM, Y1_FROM);
    ASSERT_TRUE(first_day);
    EXPECT_EQ(balance_of(*first_day, "BANK"), 1000000);
    // A one-day period again, this time in the second year. The dividend is a credit, hence
    // negative.
    auto last_day = account_balances_between(book, make_date(2024, 5, 1), make_date(2024, 5, 1));
    ASSERT_TRUE(last_day);
    EXPECT_EQ(balance_of(*last_day, "INC_DIVIDEND"), -30000);
}

TEST_F(BalanceQueries, GroupsAreRunsOfConsecutiveAccountsWithNonZeroBalances) {
    // Idle has a zero balance and is left out, yet it does not break the run, so Fees and Tax
    // share a group of 800. Rent does break it, and Stray therefore opens a second group with the
    // same name instead of joining the first.
    const std::vector<AccountBalance> list = {
        {1, "Fees", "Trading Expenses", 'E', 500},  {2, "Idle", "Trading Expenses", 'E', 0},
        {3, "Tax", "Trading Expenses", 'E', 300},   {4, "Rent", "Indirect Expenses", 'E', 200},
        {5, "Stray", "Trading Expenses", 'E', 100}, {6, "Sales", "Business Income", 'I', -900},
    };
    const std::vector<GroupTotal> expenses = group_balances_by_nature(list, 'E', +1);
    ASSERT_EQ(expenses.size(), 3u);
    EXPECT_EQ(expenses[0],
              (GroupTotal{"Trading Expenses", {{"Fees", 1, 500}, {"Tax", 3, 300}}, 800}));
    EXPECT_EQ(expenses[1].name, "Indirect Expenses");
    EXPECT_EQ(expenses[2], (GroupTotal{"Trading Expenses", {{"Stray", 5, 100}}, 100}));
    // The factor -1 turns the credit of -900 into a positive 900 for display, in the account as
    // well as in the total.
    EXPECT_EQ(group_balances_by_nature(list, 'I', -1),
              (std::vector<GroupTotal>{{"Business Income", {{"Sales", 6, 900}}, 900}}));
    EXPECT_TRUE(group_balances_by_nature(list, 'L', -1).empty());
}

// An empty book must give empty lists and a zero net, not an error.
TEST_F(BalanceQueries, ProfitAndLossNetsIncomeLessExpensesPerSegment) {
    Book& book = books_.book();
    auto empty = profit_and_loss_between(book, Y1_FROM, Y1_TO);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->income.empty() && empty->expenses.empty() && empty->by_segment.empty());
    EXPECT_EQ(empty->net, 0);

    test::post_two_years(books_);
    // Adds 45000 of income and 5000 of expense to the first year, so INTRADAY nets 40000.
    books_.post(make_date(2023, 8, 1), "Journal", "Intraday",
                {{"BANK", 40000}, {"SPEC", -45000, "INTRADAY"}, {"EXP_STT", 5000, "INTRADAY"}});
    auto pnl = profit_and_loss_between(book, Y1_FROM, Y1_TO);
    ASSERT_TRUE(pnl) << pnl.error();
    EXPECT_EQ(pnl->income_total, 165000);
    EXPECT_EQ(pnl->expense_total, 25000);
    EXPECT_EQ(pnl->net, 140000);
    // The segments add up to the net: 120000 - 20000 + 40000 = 140000. GENERAL leads although it
    // sorts after DELIVERY by name.
    EXPECT_EQ(pnl->by_segment,
              (std::vector<std::pair<std::string, Paise>>{
                  {"GENERAL", 120000}, {"DELIVERY", -20000}, {"INTRADAY", 40000}}));
}

TEST_F(BalanceQueries, BroughtForwardClosesEarlierIncomeExpensesAndDrawingsIntoCapital) {
    test::post_two_years(books_);
    Book& book = books_.book();
    // On the first day of the books only that day's opening vouchers count.
    auto first = balances_brought_forward(book, Y1_FROM);
    ASSERT_TRUE(first) << first.error();
    // Unlike the plain balance list, accounts with a zero balance are left out here.
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ(balance_of(*first, "BANK"), 1000000);
    EXPECT_EQ(balance_of(*first, "CAPITAL"), -1000000);

    auto second = balances_brought_forward(book, Y2_FROM);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ(balance_of(*second, "BANK"), 1080000);
    // Capital of 1000000 grows by the first year's profit of 100000 and shrinks by the drawings of
    // 20000.
    EXPECT_EQ(balance_of(*second, "CAPITAL"), -1080000);
    for (const AccountBalance& row : *second) {
        EXPECT_TRUE(row.nature == 'A' || row.nature == 'L') << row.name;
        EXPECT_NE(row.id, books_.account("DRAWINGS"));
    }

    // The sum behind that closing step: the profit as a credit of -100000 plus the drawings as a
    // debit of 20000. Added to the capital of -1000000 it gives -1080000.
    auto closed = sum_pnl_with_account_before(book.db, books_.account("DRAWINGS"), "2024-04-01");
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, -80000);

    // The lines go first, so that none is left pointing at a deleted account. A missing drawings
    // account must then be reported, not read as zero drawings.
    books_.sql(
        "DELETE FROM voucher_lines WHERE account_id IN "
        "(SELECT id FROM accounts WHERE code='DRAWINGS');"
        "DELETE FROM accounts WHERE code='DRAWINGS'");
    auto missing = balances_brought_forward(book, Y2_FROM);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "system account DRAWINGS missing");
}

TEST_F(BalanceQueries, SnapshotValuesHoldingsAtStoredPricesElseAtCost) {
    test::post_two_years(books_);
    books_.add_account("Zerodha - AB1234", "Broker Accounts");
    // The broker account keeps 500000 - 300000 = 200000, the expected cash with brokers. The
    // 300000 of shares must equal the summed cost of the four lots below, or the difference would
    // end up in the unexplained remainder.
    books_.post(make_date(2024, 4, 10), "Journal", "Funds to broker",
                {{"Zerodha - AB1234", 500000}, {"BANK", -500000}});
    books_.post(make_date(2024, 4, 11), "Journal", "Bought shares",
                {{"INV_EQ", 300000}, {"Zerodha - AB1234", -300000}});
    // Priced by a fetched price, by hand, by NAV per unit for thousandths,
    // and not at all.
    books_.add_lot({"INE001", "AAA", "2024-04-11", 10, 100000});
    books_.add_lot({"INE002", "BBB", "2024-04-11", 5, 50000});
    books_.add_lot({"INF003", "FUND", "2024-04-11", 12345, 100000, "MF"});
    books_.add_lot({"", "NOPRICE", "2024-04-11", 1, 50000});
    books_.add_price("INE001", "123.45", "2024-06-28", "NSE");
    books_.add_price("INE002", "90", "2024-01-01", "MANUAL");
    books_.add_price("INF003", "10.5", "2024-06-30", "AMFI");
    // No lot has this ISIN, so its unreadable price must not disturb the snapshot.
    books_.add_price("INE009", "not a price", "2024-06-30", "NSE");

    auto snapshot = balances_as_on(books_.book(), make_date(2024, 7, 1));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->capital, 1050000);
    EXPECT_EQ(snapshot->drawings, 20000);
    EXPECT_EQ(snapshot->cash_with_brokers, 200000);
    EXPECT_EQ(snapshot->holdings_cost, 300000);
    // 1,234.50 + 450.00 + 129.62 (12.345 units x 10.5, rounded) + 500.00 at cost
    EXPECT_EQ(snapshot->holdings_value, 123450 + 45000 + 12962 + 50000);
    // The priced count includes the manual price; the fourth holding is the one valued at cost.
    EXPECT_EQ(snapshot->priced_count, 3u);
    EXPECT_EQ(snapshot->manual_count, 1u);
    EXPECT_EQ(snapshot->holdings_count, 4u);
    // The manual price from January is older but does not count towards this date.
    EXPECT_EQ(snapshot->oldest_price_date, make_date(2024, 6, 28));
    // What capital, drawings, profit, brokers and holdings leave unexplained:
    // the bank balance of 6,600.00 (the shares' inventory line equals their
    // lots' cost).
    EXPECT_EQ(snapshot->other, 660000);
}

// Debits move ahead of credits while each side keeps its posting order, so the bank line posted
// first is shown third. Account names replace the codes.
TEST_F(BalanceQueries, VoucherLinesShowDebitsFirstInLineOrder) {
    const int64_t id = books_.post(make_date(2023, 5, 1), "Journal", "Mixed",
                                   {{"BANK", -700, "", "out"},
                                    {"CASH", 300, "CASH", "in 1"},
                                    {"CAPITAL", -100},
                                    {"EXP_STT", 500, "", "in 2"}});
    auto lines = voucher_lines_for_view(books_.book(), id);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<VoucherLineView>{{"Cash", 300, "CASH", "in 1"},
                                                    {"Securities Transaction Tax", 500, "", "in 2"},
                                                    {"Bank Account", -700, "", "out"},
                                                    {"Capital Account", -100, "", ""}}));
    // An unknown voucher id is no error; it just has no lines.
    auto none = voucher_lines_for_view(books_.book(), 424242);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qm
