// The read-only queries behind the statements: account balances over a
// period and their group totals, the profit and loss of a period, the
// balances brought forward into a financial year, a snapshot of the book on
// a date, and the lines of one voucher. In balances a debit is positive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// One account's balance over some span.
struct AccountBalance {
    int64_t id = 0;
    std::string name;
    std::string group;
    char nature = 'A';  // 'A', 'L', 'I' or 'E'
    Paise balance = 0;  // debit positive
    bool operator==(const AccountBalance&) const = default;
};

struct GroupLine {
    std::string account;
    int64_t account_id = 0;
    Paise amount = 0;  // balance x the sign the caller asked for
    bool operator==(const GroupLine&) const = default;
};

// The accounts of one group with a non-zero amount, and their total.
struct GroupTotal {
    std::string name;
    std::vector<GroupLine> lines;
    Paise total = 0;
    bool operator==(const GroupTotal&) const = default;
};

struct ProfitLossStatement {
    std::vector<GroupTotal> income;    // credit positive
    std::vector<GroupTotal> expenses;  // debit positive
    // Income less expenses per voucher-line segment; '' reads "GENERAL".
    std::vector<std::pair<std::string, Paise>> by_segment;
    Paise income_total = 0;
    Paise expense_total = 0;
    Paise net = 0;  // a profit positive
};

// The book's position at the end of a date.
struct BalancesAsOn {
    Paise capital = 0;            // credit positive
    Paise drawings = 0;           // debit positive
    Paise cash_with_brokers = 0;  // debit positive
    Paise holdings_cost = 0;
    Paise holdings_value = 0;  // at stored prices where there are, else at cost
    size_t priced_count = 0;
    size_t manual_count = 0;
    size_t holdings_count = 0;
    Paise other = 0;                        // everything else, debit positive
    std::optional<Date> oldest_price_date;  // of the fetched prices used
};

struct VoucherLineView {
    std::string account;
    Paise amount = 0;  // debit positive
    std::string segment;
    std::string memo;
    bool operator==(const VoucherLineView&) const = default;
};

// Every account with the sum of its lines dated from..to (from absent: every
// line up to to), ordered by nature letter, group sort and account name, so
// two calls for different periods list the same accounts at the same places.
Result<std::vector<AccountBalance>> account_balances_between(Book& book, std::optional<Date> from,
                                                             Date to);

// The balances the statements of from..to are made of, each list as
// account_balances_between orders it.
struct StatementBalances {
    std::vector<AccountBalance> closing;          // account_balances_between(none, to)
    std::vector<AccountBalance> before;           // account_balances_between(none, from - 1)
    std::vector<AccountBalance> period;           // account_balances_between(from, to)
    std::vector<AccountBalance> brought_forward;  // balances_brought_forward(from)
};

// All four from one scan of every line's account and amount and one grouped
// pass over the lines dated after the earlier of to and the day before
// from: the years before the period cost no more than that scan.
Result<StatementBalances> statement_balances(Book& book, Date from, Date to);

// Groups the accounts of one nature that have a non-zero balance, each run
// of consecutive accounts of one group becoming one GroupTotal; amounts are
// balance x sign.
std::vector<GroupTotal> group_balances_by_nature(const std::vector<AccountBalance>& balances,
                                                 char nature, int sign);

Result<ProfitLossStatement> profit_and_loss_between(Book& book, Date from, Date to);

// The asset and liability balances brought into the financial year that
// starts on date: everything before it plus the 'Opening' vouchers of the
// day itself, with earlier income, expenses and drawings closed into the
// Capital Account; zero balances dropped. A missing system account gives
// "system account {} missing".
Result<std::vector<AccountBalance>> balances_brought_forward(Book& book, Date date);

// The sum of every income and expense line and of the lines of account_id
// dated before the date text.
Result<Paise> sum_pnl_with_account_before(Database& db, int64_t account_id,
                                          std::string_view date_text);

// Runs a sum query of this module (one parameter, the date) and reads its
// one value; NULL reads as 0.
Result<Paise> query_sum_at_date(Book& book, Date date, std::string_view sql);

Result<BalancesAsOn> balances_as_on(Book& book, Date date);

// The lines of one voucher, debits (and zero lines) first, then credits,
// each in line order.
Result<std::vector<VoucherLineView>> voucher_lines_for_view(Book& book, int64_t voucher_id);

Result<AccountBalance> map_account_balance_row(Statement& row);

}  // namespace qm
