#include "reports/balances.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "db/accounts.h"
#include "prices/price_table.h"
#include "reports/holdings.h"

namespace qm {

namespace {

constexpr std::string_view BALANCES_BETWEEN_QUERY =
    "SELECT a.id, a.name, g.name, g.nature, IFNULL(( SELECT SUM(l.amount) FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id WHERE l.account_id=a.id AND v.date>=?1 AND "
    "v.date<=?2),0) FROM accounts a JOIN groups g ON g.id=a.group_id "
    "ORDER BY g.nature, g.sort, a.name";

constexpr std::string_view SEGMENT_RESULT_QUERY =
    "SELECT l.segment, -SUM(l.amount) FROM voucher_lines l JOIN vouchers v ON "
    "v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id JOIN groups g ON g.id=a.group_id "
    "WHERE g.nature IN ('I','E') AND v.date>=?1 AND v.date<=?2 GROUP BY l.segment "
    "ORDER BY l.segment";

constexpr std::string_view BROUGHT_FORWARD_QUERY =
    "SELECT a.id, a.name, g.name, g.nature, IFNULL(( SELECT SUM(l.amount) FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id WHERE l.account_id=a.id AND (v.date<?1 OR "
    "(v.date=?1 AND v.vtype='Opening'))),0) FROM accounts a JOIN groups g ON g.id=a.group_id "
    "ORDER BY g.nature, g.sort, a.name";

constexpr std::string_view PNL_WITH_ACCOUNT_BEFORE_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
    "JOIN accounts a ON a.id=l.account_id JOIN groups g ON g.id=a.group_id "
    "WHERE (g.nature IN ('I','E') OR a.id=?1) AND v.date<?2";

constexpr std::string_view SUM_UP_TO =
    "SELECT SUM(l.amount) FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
    "JOIN accounts a ON a.id=l.account_id JOIN groups g ON g.id=a.group_id WHERE v.date<=?1";

constexpr std::string_view VOUCHER_LINES_QUERY =
    "SELECT a.name, l.amount, l.segment, l.memo FROM voucher_lines l JOIN accounts a ON "
    "a.id=l.account_id WHERE l.voucher_id=?1 ORDER BY l.amount<0, l.id";

constexpr std::string_view OPEN_LOWER_BOUND = "0000-00-00";

bool closes_into_capital(const AccountBalance& account, int64_t drawings_id) {
    return account.nature == 'E' || account.nature == 'I' || account.id == drawings_id;
}

Result<std::vector<AccountBalance>> collect_balances(Statement& st) {
    return st.collect_with(map_account_balance_row);
}

// price x qty / scale in paise; none when the product leaves the decimal range.
std::optional<Paise> value_at_price(const Decimal& price, int64_t qty, int64_t scale) {
    auto product = price.checked_mul(Decimal::from_int(qty));
    if (!product) return std::nullopt;
    auto value = product->checked_div(Decimal::from_int(scale));
    if (!value) return std::nullopt;
    return to_paise(*value);
}

}  // namespace

Result<AccountBalance> map_account_balance_row(Statement& row) {
    AccountBalance balance;
    balance.id = row.column_int64(0);
    balance.name = row.column_text(1);
    balance.group = row.column_text(2);
    const std::string nature = row.column_text(3);
    balance.nature = nature.empty() ? 'A' : nature.front();
    balance.balance = row.column_int64(4);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return balance;
}

Result<std::vector<AccountBalance>> account_balances_between(Book& book, std::optional<Date> from,
                                                             Date to) {
    auto st = book.db.prepare_cached(BALANCES_BETWEEN_QUERY);
    if (!st) return fail(std::move(st).error());
    const std::string lower = from ? iso_date(*from) : std::string(OPEN_LOWER_BOUND);
    st->bind(1, lower).bind(2, iso_date(to));
    return collect_balances(*st);
}

std::vector<GroupTotal> group_balances_by_nature(const std::vector<AccountBalance>& balances,
                                                 char nature, int sign) {
    std::vector<GroupTotal> groups;
    for (const AccountBalance& account : balances) {
        if (account.nature != nature || account.balance == 0) continue;
        const Paise amount = account.balance * sign;
        if (groups.empty() || groups.back().name != account.group) {
            groups.push_back(GroupTotal{account.group, {}, 0});
        }
        groups.back().lines.push_back(GroupLine{account.name, account.id, amount});
        groups.back().total += amount;
    }
    return groups;
}

Result<ProfitLossStatement> profit_and_loss_between(Book& book, Date from, Date to) {
    auto balances = account_balances_between(book, from, to);
    if (!balances) return fail(std::move(balances).error());
    ProfitLossStatement statement;
    statement.income = group_balances_by_nature(*balances, 'I', -1);
    statement.expenses = group_balances_by_nature(*balances, 'E', +1);
    for (const GroupTotal& group : statement.income) statement.income_total += group.total;
    for (const GroupTotal& group : statement.expenses) statement.expense_total += group.total;
    statement.net = statement.income_total - statement.expense_total;

    auto segments = book.db.query_all<std::tuple<std::string, int64_t>>(
        SEGMENT_RESULT_QUERY, iso_date(from), iso_date(to));
    if (!segments) return fail(std::move(segments).error());
    for (auto& [segment, net] : *segments) {
        statement.by_segment.emplace_back(segment.empty() ? "GENERAL" : std::move(segment), net);
    }
    return statement;
}

Result<std::vector<AccountBalance>> balances_brought_forward(Book& book, Date date) {
    auto st = book.db.prepare_cached(BROUGHT_FORWARD_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(date));
    auto balances = collect_balances(*st);
    if (!balances) return fail(std::move(balances).error());
    auto capital_id = find_account_id_by_code(book, "CAPITAL");
    if (!capital_id) return fail(std::move(capital_id).error());
    auto drawings_id = find_account_id_by_code(book, "DRAWINGS");
    if (!drawings_id) return fail(std::move(drawings_id).error());

    Paise closed = 0;
    for (const AccountBalance& account : *balances) {
        if (closes_into_capital(account, *drawings_id)) closed += account.balance;
    }
    std::vector<AccountBalance> kept;
    for (AccountBalance& account : *balances) {
        if (account.nature != 'A' && account.nature != 'L') continue;
        if (account.id == *capital_id) account.balance += closed;
        if (account.id == *drawings_id) account.balance = 0;
        if (account.balance == 0) continue;
        kept.push_back(std::move(account));
    }
    return kept;
}

Result<Paise> sum_pnl_with_account_before(Database& db, int64_t account_id,
                                          std::string_view date_text) {
    auto sum = db.query_one<int64_t>(PNL_WITH_ACCOUNT_BEFORE_QUERY, account_id, date_text);
    if (!sum) return fail(std::move(sum).error());
    return sum->value_or(0);
}

Result<Paise> query_sum_at_date(Book& book, Date date, std::string_view sql) {
    auto sum = book.db.query_one<std::optional<int64_t>>(sql, iso_date(date));
    if (!sum) return fail(std::move(sum).error());
    return sum->value_or(std::nullopt).value_or(0);
}

Result<BalancesAsOn> balances_as_on(Book& book, Date date) {
    // Fixed texts of this module only: nothing from outside enters the SQL.
    constexpr std::string_view conditions[] = {
        " AND a.code='CAPITAL'",
        " AND a.code='DRAWINGS'",
        " AND g.nature IN ('I','E')",
        " AND g.name='Broker Accounts'",
    };
    Paise sums[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        auto sum = query_sum_at_date(book, date, fmt::format("{}{}", SUM_UP_TO, conditions[i]));
        if (!sum) return fail(std::move(sum).error());
        sums[i] = *sum;
    }
    const auto [capital_sum, drawings, income_expense, cash] = sums;

    auto prices = read_price_table(book);
    if (!prices) return fail(std::move(prices).error());
    auto manual = read_manual_price_isins(book);
    if (!manual) return fail(std::move(manual).error());
    auto holdings = holdings_as_on(book, date);
    if (!holdings) return fail(std::move(holdings).error());

    BalancesAsOn result;
    for (const HoldingRow& holding : *holdings) {
        const std::string& key = holding.isin.empty() ? holding.symbol : holding.isin;
        result.holdings_cost += holding.cost;
        Paise value = holding.cost;
        if (auto price = prices->find(key); price != prices->end()) {
            // A product beyond the decimal range cannot come from real data;
            // such a holding stays at cost rather than at a made-up value.
            if (auto priced = value_at_price(price->second.price, holding.qty, holding.qty_scale)) {
                value = *priced;
                result.priced_count += 1;
                if (manual->contains(key)) {
                    result.manual_count += 1;
                } else if (!result.oldest_price_date ||
                           price->second.as_of < *result.oldest_price_date) {
                    result.oldest_price_date = price->second.as_of;
                }
            }
        }
        result.holdings_value += value;
    }
    result.capital = -capital_sum;
    result.drawings = drawings;
    result.cash_with_brokers = cash;
    result.holdings_count = holdings->size();
    result.other = -(capital_sum + drawings + income_expense + cash + result.holdings_cost);
    return result;
}

Result<std::vector<VoucherLineView>> voucher_lines_for_view(Book& book, int64_t voucher_id) {
    auto rows = book.db.query_all<std::tuple<std::string, int64_t, std::string, std::string>>(
        VOUCHER_LINES_QUERY, voucher_id);
    if (!rows) return fail(std::move(rows).error());
    std::vector<VoucherLineView> lines;
    lines.reserve(rows->size());
    for (auto& [account, amount, segment, memo] : *rows) {
        lines.push_back(
            VoucherLineView{std::move(account), amount, std::move(segment), std::move(memo)});
    }
    return lines;
}

}  // namespace qm
