#include "reports/balances.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "db/account_year_totals.h"
#include "db/accounts.h"
#include "db/book_settings.h"
#include "prices/price_table.h"
#include "reports/holdings.h"

namespace qm {

namespace {

// Every account with 0 in place of its balance, in statement order; the
// passes below fill the balances in.
constexpr std::string_view ACCOUNTS_QUERY =
    "SELECT a.id, a.name, g.name, g.nature, 0 FROM accounts a JOIN groups g ON g.id=a.group_id "
    "ORDER BY g.nature, g.sort, a.name";

// Each account's sum over all its lines: a range of the index on (account,
// amount) per account, which reads no voucher. Every line has its voucher (a
// foreign key with cascading deletes), so this is the sum over all vouchers.
constexpr std::string_view TOTALS_QUERY =
    "SELECT a.id, IFNULL((SELECT SUM(l.amount) FROM voucher_lines l WHERE l.account_id=a.id),0) "
    "FROM accounts a";

// The passes below walk the vouchers of a date range by their date index and
// take each one's lines (CROSS JOIN keeps SQLite from scanning every line by
// account instead). Each line comes with flags saying how its date stands to
// the statement's bounds, and the lines are summed here: a GROUP BY would
// sort every line first, which costs several times the reading.
constexpr int64_t AFTER_TO = 1;   // dated after to
constexpr int64_t AFTER_EVE = 2;  // dated after the day before from
constexpr int64_t FROM_ON = 4;    // dated from or later

// The lines of the period ?1..?2.
constexpr std::string_view PERIOD_QUERY =
    "SELECT l.account_id, l.segment, 4, l.amount FROM vouchers v "
    "CROSS JOIN voucher_lines l ON l.voucher_id=v.id WHERE v.date>=?1 AND v.date<=?2";

// The lines dated after ?4 (the earlier of to, ?2, and the day before from,
// ?3; from is ?1). Lines on or before ?4 have none of the flags.
constexpr std::string_view LATER_LINES_QUERY =
    "SELECT l.account_id, l.segment, (v.date>?2) + 2*(v.date>?3) + 4*(v.date>=?1), "
    "l.amount FROM vouchers v "
    "CROSS JOIN voucher_lines l ON l.voucher_id=v.id WHERE v.date>?4";

// The lines of the 'Opening' vouchers dated ?1.
constexpr std::string_view OPENING_DAY_QUERY =
    "SELECT l.account_id, SUM(l.amount) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id WHERE v.date=?1 AND v.vtype='Opening' GROUP BY l.account_id";

// The lines dated before the lowest date the statements count from (?1,
// "0000-00-00"): none in a book whose dates are all dates.
constexpr std::string_view BELOW_DATES_QUERY =
    "SELECT l.account_id, SUM(l.amount) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id WHERE v.date<?1 GROUP BY l.account_id";

// The lines dated from ?1 to before ?2.
constexpr std::string_view LINES_BETWEEN_QUERY =
    "SELECT l.account_id, l.amount FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id WHERE v.date>=?1 AND v.date<?2";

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

constexpr std::string_view LOWEST_DATE = "0000-00-00";

bool closes_into_capital(const AccountBalance& account, int64_t drawings_id) {
    return account.nature == 'E' || account.nature == 'I' || account.id == drawings_id;
}

// One account's line sums over the spans the statements are made of.
struct AccountSums {
    Paise total = 0;      // every line
    Paise below = 0;      // dated before "0000-00-00"
    Paise after_to = 0;   // dated after to
    Paise after_eve = 0;  // dated after the day before from
    Paise from_on = 0;    // dated from or later
    Paise opening = 0;    // of 'Opening' vouchers dated from
    Paise period = 0;     // dated from..to
    // From the year totals (read_sums_from_years) instead of total, below,
    // after_to, after_eve and from_on:
    Paise before_from = 0;  // dated before from
    Paise up_to = 0;        // dated to or earlier
};

Status add_checked(Paise& sum, Paise amount) {
    if (__builtin_add_overflow(sum, amount, &sum)) return fail("integer overflow");
    return {};
}

Result<Paise> difference(Paise a, Paise b) {
    Paise d = 0;
    if (__builtin_sub_overflow(a, b, &d)) return fail("integer overflow");
    return d;
}

// The accounts in statement order, each with its sums; the lists made from
// them keep that order.
class AccountSumsTable {
  public:
    Status read_accounts(Book& book) {
        auto st = book.db.prepare_cached(ACCOUNTS_QUERY);
        if (!st) return fail(std::move(st).error());
        auto accounts = st->collect_with(map_account_balance_row);
        if (!accounts) return fail(std::move(accounts).error());
        accounts_ = std::move(*accounts);
        sums_.assign(accounts_.size(), AccountSums{});
        for (size_t i = 0; i < accounts_.size(); ++i) index_.emplace(accounts_[i].id, i);
        return {};
    }

    // Adds column 1 of each row (account id, sum) to the field.
    Status add_sums(Statement& st, Paise AccountSums::*field) {
        while (st.step()) {
            const int64_t id = st.column_int64(0);
            const Paise sum = st.column_int64(1);
            if (!st.ok()) break;
            if (AccountSums* sums = find(id)) {
                if (auto added = add_checked(sums->*field, sum); !added) return added;
            }
        }
        return st.status();
    }

    // Adds the lines of PERIOD_QUERY or LATER_LINES_QUERY (account,
    // segment, flags, amount) to the sums their flags name; the period's
    // income and expense lines are also summed per segment.
    Status add_lines(Statement& st) {
        std::string segment;
        while (st.step()) {
            const int64_t id = st.column_int64(0);
            const int64_t flags = st.column_int64(2);
            const Paise amount = st.column_int64(3);
            if (!st.ok()) break;
            const auto it = index_.find(id);
            if (it == index_.end()) continue;
            AccountSums& sums = sums_[it->second];
            const bool in_period = (flags & FROM_ON) && !(flags & AFTER_TO);
            const std::pair<int64_t, Paise*> fields[] = {
                {AFTER_TO, &sums.after_to},
                {AFTER_EVE, &sums.after_eve},
                {FROM_ON, &sums.from_on},
            };
            for (const auto& [flag, field] : fields) {
                if (!(flags & flag)) continue;
                if (auto added = add_checked(*field, amount); !added) return added;
            }
            if (!in_period) continue;
            if (auto added = add_checked(sums.period, amount); !added) return added;
            const char nature = accounts_[it->second].nature;
            if (nature != 'I' && nature != 'E') continue;
            segment = st.column_text(1);
            if (!st.ok()) break;
            if (auto added = add_checked(segments_[segment], amount); !added) return added;
        }
        return st.status();
    }

    // Adds amount to the account's field; an account the book does not
    // list is passed over, as the line passes do.
    Status add(int64_t id, Paise AccountSums::*field, Paise amount) {
        if (AccountSums* sums = find(id)) return add_checked(sums->*field, amount);
        return {};
    }

    // Adds each account's from field to its to field.
    Status add_field_to(Paise AccountSums::*from, Paise AccountSums::*to) {
        for (AccountSums& sums : sums_) {
            if (auto added = add_checked(sums.*to, sums.*from); !added) return added;
        }
        return {};
    }

    void set_segment_sums(const std::vector<std::pair<std::string, Paise>>& sums) {
        segments_ = std::map<std::string, Paise>(sums.begin(), sums.end());
    }

    // Puts before_from and up_to where the balances below read them:
    // closing_of, before_of and brought_forward_of then give the lines up
    // to to, those before from, and those before from with the opening.
    Status settle_year_sums() {
        for (AccountSums& sums : sums_) {
            auto moved = difference(sums.up_to, sums.before_from);
            if (!moved) return fail(std::move(moved).error());
            sums.total = sums.up_to;
            sums.below = 0;
            sums.after_to = 0;
            sums.after_eve = *moved;
            sums.from_on = *moved;
        }
        return {};
    }

    // The accounts with their balances as made by of(sums).
    template <class Of>
    Result<std::vector<AccountBalance>> balances(Of of) const {
        std::vector<AccountBalance> out = accounts_;
        for (size_t i = 0; i < out.size(); ++i) {
            auto balance = of(sums_[i]);
            if (!balance) return fail(std::move(balance).error());
            out[i].balance = *balance;
        }
        return out;
    }

    // The period's income less expenses per segment, by segment text.
    const std::map<std::string, Paise>& segment_sums() const { return segments_; }

  private:
    AccountSums* find(int64_t id) {
        const auto it = index_.find(id);
        return it == index_.end() ? nullptr : &sums_[it->second];
    }

    std::vector<AccountBalance> accounts_;
    std::vector<AccountSums> sums_;
    std::map<int64_t, size_t> index_;
    std::map<std::string, Paise> segments_;  // debit positive
};

Status run_sums(Book& book, AccountSumsTable& table, std::string_view sql,
                Paise AccountSums::*field, std::optional<std::string_view> date = std::nullopt) {
    auto st = book.db.prepare_cached(sql);
    if (!st) return fail(std::move(st).error());
    if (date) st->bind(1, *date);
    return table.add_sums(*st, field);
}

// Adds each row (account, amount) of the lines dated from..before until to
// the field.
Status add_lines_between(Book& book, AccountSumsTable& table, Date from, Date until,
                         Paise AccountSums::*field) {
    auto st = book.db.prepare_cached(LINES_BETWEEN_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(until));
    return table.add_sums(*st, field);
}

// The year totals hold financial years of "%Y-%m-%d" texts: four-digit
// years, and a day after to that still has one.
bool in_year_range(Date date) {
    return date.ok() && static_cast<int>(date.year()) >= 1 && static_cast<int>(date.year()) <= 9998;
}

int64_t financial_year_of(Date date) {
    return static_cast<int>(financial_year_bounds(date).start.year());
}

bool starts_financial_year(Date date) { return financial_year_bounds(date).start == date; }

// from..to is one or more whole financial years.
bool whole_financial_years(Date from, Date to) {
    return from <= to && starts_financial_year(from) && starts_financial_year(add_days(to, 1));
}

using YearSpans = std::optional<std::vector<AccountSpanTotal>>;

// The lines dated before date into the field: the year totals of the years
// before its financial year, and the lines of that year before the date.
// False when the year totals cannot serve.
Result<bool> add_lines_before(Book& book, AccountSumsTable& table, Date date,
                              Paise AccountSums::*field) {
    const int64_t year = financial_year_of(date);
    auto spans = read_account_span_totals(book.db, year, year);
    if (!spans) return fail(std::move(spans).error());
    if (!*spans) return false;
    for (const AccountSpanTotal& span : **spans) {
        if (auto added = table.add(span.account_id, field, span.before); !added) {
            return fail(std::move(added).error());
        }
    }
    const Date year_start = financial_year_bounds(date).start;
    if (date != year_start) {
        if (auto added = add_lines_between(book, table, year_start, date, field); !added) {
            return fail(std::move(added).error());
        }
    }
    return true;
}

// The period of whole financial years from..to from the year totals, with
// its income and expense per segment. False when they cannot serve.
Result<bool> add_whole_years(Book& book, AccountSumsTable& table, Date from, Date to,
                             Paise AccountSums::*before_field) {
    const int64_t first = financial_year_of(from);
    const int64_t end = financial_year_of(add_days(to, 1));
    auto spans = read_account_span_totals(book.db, first, end);
    if (!spans) return fail(std::move(spans).error());
    if (!*spans) return false;
    for (const AccountSpanTotal& span : **spans) {
        if (auto added = table.add(span.account_id, &AccountSums::period, span.within); !added) {
            return fail(std::move(added).error());
        }
        if (!before_field) continue;
        if (auto added = table.add(span.account_id, before_field, span.before); !added) {
            return fail(std::move(added).error());
        }
    }
    auto segments = read_income_expense_segment_totals(book.db, first, end);
    if (!segments) return fail(std::move(segments).error());
    table.set_segment_sums(*segments);
    return true;
}

// The period's lines, with their income and expense per segment.
Status add_period_lines(Book& book, AccountSumsTable& table, Date from, Date to) {
    auto st = book.db.prepare_cached(PERIOD_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    return table.add_lines(*st);
}

// The sums of the period from..to only.
Result<AccountSumsTable> read_period_sums(Book& book, Date from, Date to) {
    AccountSumsTable table;
    if (auto read = table.read_accounts(book); !read) return fail(std::move(read).error());
    if (in_year_range(from) && in_year_range(to) && whole_financial_years(from, to)) {
        auto done = add_whole_years(book, table, from, to, nullptr);
        if (!done) return fail(std::move(done).error());
        if (*done) return table;
    }
    if (auto added = add_period_lines(book, table, from, to); !added) {
        return fail(std::move(added).error());
    }
    return table;
}

// Every sum of AccountSums: one pass over all lines' accounts and amounts,
// one over the lines dated after the earlier of to and the day before from,
// and two small ones over the 'Opening' vouchers dated from and the
// (normally no) lines with dates below every date.
Result<AccountSumsTable> read_statement_sums(Book& book, Date from, Date to) {
    AccountSumsTable table;
    if (auto read = table.read_accounts(book); !read) return fail(std::move(read).error());
    if (auto added = run_sums(book, table, TOTALS_QUERY, &AccountSums::total); !added) {
        return fail(std::move(added).error());
    }
    if (auto added = run_sums(book, table, BELOW_DATES_QUERY, &AccountSums::below, LOWEST_DATE);
        !added) {
        return fail(std::move(added).error());
    }
    const std::string from_text = iso_date(from);
    if (auto added = run_sums(book, table, OPENING_DAY_QUERY, &AccountSums::opening, from_text);
        !added) {
        return fail(std::move(added).error());
    }
    const std::string to_text = iso_date(to);
    const std::string eve_text = iso_date(add_days(from, -1));
    auto st = book.db.prepare_cached(LATER_LINES_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, from_text).bind(2, to_text).bind(3, eve_text).bind(4, std::min(to_text, eve_text));
    if (auto added = table.add_lines(*st); !added) return fail(std::move(added).error());
    return table;
}

// The sums of read_statement_sums from the year totals and the lines of the
// parts of years the period cuts: the period itself (unless it is whole
// years), the year's lines before from, and before the day after to when
// that is earlier than from. None when the year totals cannot serve.
Result<std::optional<AccountSumsTable>> read_sums_from_years(Book& book, Date from, Date to) {
    using Out = std::optional<AccountSumsTable>;
    const Date after_to = add_days(to, 1);
    if (!in_year_range(from) || !in_year_range(to)) return Out();
    AccountSumsTable table;
    if (auto read = table.read_accounts(book); !read) return fail(std::move(read).error());
    if (whole_financial_years(from, to)) {
        auto done = add_whole_years(book, table, from, to, &AccountSums::before_from);
        if (!done) return fail(std::move(done).error());
        if (!*done) return Out();
    } else {
        auto done = add_lines_before(book, table, from, &AccountSums::before_from);
        if (!done) return fail(std::move(done).error());
        if (!*done) return Out();
        if (from <= to) {
            if (auto added = add_period_lines(book, table, from, to); !added) {
                return fail(std::move(added).error());
            }
        }
    }
    if (from <= after_to) {
        // Up to to is before from and the period (none when from is after_to).
        for (Paise AccountSums::*field : {&AccountSums::before_from, &AccountSums::period}) {
            auto copied = table.add_field_to(field, &AccountSums::up_to);
            if (!copied) return fail(std::move(copied).error());
        }
    } else {
        auto done = add_lines_before(book, table, after_to, &AccountSums::up_to);
        if (!done) return fail(std::move(done).error());
        if (!*done) return Out();
    }
    if (auto added =
            run_sums(book, table, OPENING_DAY_QUERY, &AccountSums::opening, iso_date(from));
        !added) {
        return fail(std::move(added).error());
    }
    if (auto settled = table.settle_year_sums(); !settled) return fail(std::move(settled).error());
    return Out(std::move(table));
}

// The year totals' sums where they can serve, else every line's.
Result<AccountSumsTable> statement_sums(Book& book, Date from, Date to) {
    auto fast = read_sums_from_years(book, from, to);
    if (!fast) return fail(std::move(fast).error());
    if (*fast) return std::move(**fast);
    return read_statement_sums(book, from, to);
}

Result<Paise> closing_of(const AccountSums& s) {
    auto up_to = difference(s.total, s.after_to);
    if (!up_to) return up_to;
    return difference(*up_to, s.below);
}

Result<Paise> before_of(const AccountSums& s) {
    auto up_to = difference(s.total, s.after_eve);
    if (!up_to) return up_to;
    return difference(*up_to, s.below);
}

Result<Paise> brought_forward_of(const AccountSums& s) {
    auto before = difference(s.total, s.from_on);
    if (!before) return before;
    Paise sum = *before;
    if (auto added = add_checked(sum, s.opening); !added) return fail(std::move(added).error());
    return sum;
}

Result<Paise> period_of(const AccountSums& s) { return s.period; }

// Closes the income, expense and drawings balances into the Capital
// Account and keeps the non-zero asset and liability balances.
Result<std::vector<AccountBalance>> close_into_capital(Book& book,
                                                       std::vector<AccountBalance> balances) {
    auto capital_id = find_account_id_by_code(book, "CAPITAL");
    if (!capital_id) return fail(std::move(capital_id).error());
    auto drawings_id = find_account_id_by_code(book, "DRAWINGS");
    if (!drawings_id) return fail(std::move(drawings_id).error());

    Paise closed = 0;
    for (const AccountBalance& account : balances) {
        if (closes_into_capital(account, *drawings_id)) closed += account.balance;
    }
    std::vector<AccountBalance> kept;
    for (AccountBalance& account : balances) {
        if (account.nature != 'A' && account.nature != 'L') continue;
        if (account.id == *capital_id) account.balance += closed;
        if (account.id == *drawings_id) account.balance = 0;
        if (account.balance == 0) continue;
        kept.push_back(std::move(account));
    }
    return kept;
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
    if (from) {
        auto sums = read_period_sums(book, *from, to);
        if (!sums) return fail(std::move(sums).error());
        return sums->balances(period_of);
    }
    // With from the day after to, the grouped pass reads only what follows to.
    auto sums = statement_sums(book, add_days(to, 1), to);
    if (!sums) return fail(std::move(sums).error());
    return sums->balances(closing_of);
}

Result<StatementBalances> statement_balances(Book& book, Date from, Date to) {
    auto sums = statement_sums(book, from, to);
    if (!sums) return fail(std::move(sums).error());
    StatementBalances out;
    auto closing = sums->balances(closing_of);
    if (!closing) return fail(std::move(closing).error());
    auto before = sums->balances(before_of);
    if (!before) return fail(std::move(before).error());
    auto period = sums->balances(period_of);
    if (!period) return fail(std::move(period).error());
    auto brought_forward = sums->balances(brought_forward_of);
    if (!brought_forward) return fail(std::move(brought_forward).error());
    auto closed = close_into_capital(book, std::move(*brought_forward));
    if (!closed) return fail(std::move(closed).error());
    return StatementBalances{std::move(*closing), std::move(*before), std::move(*period),
                             std::move(*closed)};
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
    auto sums = read_period_sums(book, from, to);
    if (!sums) return fail(std::move(sums).error());
    auto balances = sums->balances(period_of);
    if (!balances) return fail(std::move(balances).error());
    ProfitLossStatement statement;
    statement.income = group_balances_by_nature(*balances, 'I', -1);
    statement.expenses = group_balances_by_nature(*balances, 'E', +1);
    for (const GroupTotal& group : statement.income) statement.income_total += group.total;
    for (const GroupTotal& group : statement.expenses) statement.expense_total += group.total;
    statement.net = statement.income_total - statement.expense_total;

    for (const auto& [segment, sum] : sums->segment_sums()) {
        auto net = difference(0, sum);
        if (!net) return fail(std::move(net).error());
        statement.by_segment.emplace_back(segment.empty() ? "GENERAL" : segment, *net);
    }
    return statement;
}

Result<std::vector<AccountBalance>> balances_brought_forward(Book& book, Date date) {
    auto sums = statement_sums(book, date, date);
    if (!sums) return fail(std::move(sums).error());
    auto balances = sums->balances(brought_forward_of);
    if (!balances) return fail(std::move(balances).error());
    return close_into_capital(book, std::move(*balances));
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
