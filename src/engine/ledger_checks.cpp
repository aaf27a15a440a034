#include "engine/ledger_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "engine/margin_history.h"

namespace qm {

namespace {

// The opening rows and the margin lines of every broker account in one
// pass over the broker ledger, which has no index on is_opening: the
// margin lines are those of the query margin_blocked_at runs per account.
// Each row is ordered in memory (see load_ledger_rows); the balance is read
// of opening rows only, the amount and particulars of margin lines only,
// and it leads as in the query of the next opening it stands for, so that
// a balance that does not read is reported alike.
constexpr std::string_view LEDGER_ROWS_QUERY =
    "SELECT balance, broker_account_id, is_opening=1, date, line_no, id, debit - credit, "
    "particulars FROM broker_ledger WHERE date IS NOT NULL AND (is_opening=1 OR (is_opening=0 "
    "AND particulars LIKE '%margin%'))";

// The date bounds below are ISO dates, never empty, so IFNULL(date,'')
// keeps out the rows without a date as a plain comparison of date would,
// and lets SQLite take the range from bl_dedupe, whose second column it is.
constexpr std::string_view LINES_BEFORE_OPENING_QUERY =
    "SELECT EXISTS(SELECT 1 FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=0 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<?3)";

// Within those bounds date is IFNULL(date,''), so ordering by the latter
// orders alike and lets SQLite walk bl_dedupe backwards from the last date,
// sorting only that date's rows.
constexpr std::string_view LAST_ROW_QUERY =
    "SELECT date, balance, is_opening FROM broker_ledger WHERE broker_account_id=?1 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<=?3 ORDER BY IFNULL(date,'') DESC, CASE is_opening "
    "WHEN 2 THEN 2 WHEN 0 THEN 1 ELSE 0 END DESC, id DESC LIMIT 1";

// An account's balance up to a date as the sum of all its lines (from the
// index on account and amount alone) and the sum of its lines dated later
// (from the later vouchers by date, and their lines of the account by the
// index on voucher and account): a report of a recent date reads few
// vouchers, where a join of every line of the account to its voucher would
// fetch each of them.
constexpr std::string_view BOOKS_BALANCE_BEFORE_QUERY =
    "SELECT (SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1), "
    "(SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2)";

constexpr std::string_view BOOKS_BALANCE_THROUGH_QUERY =
    "SELECT (SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1), "
    "(SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>?2)";

std::string account_label(const BrokerAccountRow& account) {
    return fmt::format("{} {}", account.broker, account.client_code);
}

}  // namespace

Result<Paise> books_balance_from_lines(Book& book, int64_t account_id, Date date, bool through) {
    auto sums = book.db.query_one<std::tuple<int64_t, int64_t>>(
        through ? BOOKS_BALANCE_THROUGH_QUERY : BOOKS_BALANCE_BEFORE_QUERY, account_id,
        iso_date(date));
    if (!sums) return fail(std::move(sums).error());
    if (!*sums) return Paise{0};
    const auto [all, later] = **sums;
    Paise balance = 0;
    if (__builtin_sub_overflow(all, later, &balance)) return fail("integer overflow");
    return balance;
}

namespace {

// One opening row of a broker account's statement.
struct OpeningRow {
    std::string date;
    int64_t line_no = 0;
    int64_t id = 0;
    Paise balance = 0;
};

// One margin line before it is ordered.
struct MarginRow {
    std::string date;
    int64_t line_no = 0;
    int64_t id = 0;
    int64_t amount = 0;
};

// A broker account's opening rows by date (and on one date by line number
// and id, highest first) and its margin lines.
struct AccountLedgerRows {
    std::vector<OpeningRow> openings;
    MarginHistory margin;
};

using LedgerRowsByAccount = std::map<int64_t, AccountLedgerRows>;

// The opening rows and margin lines of every broker account, each in the
// order of the per-account queries they stand for.
Result<LedgerRowsByAccount> load_ledger_rows(Book& book) {
    auto st = book.db.prepare_cached(LEDGER_ROWS_QUERY);
    if (!st) return fail(std::move(st).error());
    std::map<int64_t, std::vector<OpeningRow>> openings;
    std::map<int64_t, std::vector<MarginRow>> margins;
    while (st->step()) {
        const int64_t account = st->column_int64(1);
        const bool opening = st->column_bool(2);
        std::string date = st->column_text(3);
        const int64_t line_no = st->column_int64(4);
        const int64_t id = st->column_int64(5);
        if (opening) {
            openings[account].push_back(
                OpeningRow{std::move(date), line_no, id, st->column_int64(0)});
        } else {
            const int64_t amount = st->column_int64(6);
            if (is_margin_particulars(st->column_text(7))) {
                margins[account].push_back(MarginRow{std::move(date), line_no, id, amount});
            }
        }
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());

    LedgerRowsByAccount out;
    for (auto& [account, rows] : openings) {
        std::sort(rows.begin(), rows.end(), [](const OpeningRow& a, const OpeningRow& b) {
            if (a.date != b.date) return a.date < b.date;
            if (a.line_no != b.line_no) return a.line_no > b.line_no;
            return a.id > b.id;
        });
        out[account].openings = std::move(rows);
    }
    for (auto& [account, rows] : margins) {
        std::sort(rows.begin(), rows.end(), [](const MarginRow& a, const MarginRow& b) {
            return std::tie(a.date, a.line_no, a.id) < std::tie(b.date, b.line_no, b.id);
        });
        MarginHistory& margin = out[account].margin;
        for (const MarginRow& row : rows) margin.add(parse_iso_date(row.date), row.amount);
    }
    return out;
}

// The balances summed from the book's lines.
BooksBalance lines_of(Book& book) {
    return [&book](int64_t account_id, Date date, bool through) {
        return books_balance_from_lines(book, account_id, date, through);
    };
}

const AccountLedgerRows& rows_of(const LedgerRowsByAccount& rows, int64_t broker_account_id) {
    static const AccountLedgerRows none;
    const auto it = rows.find(broker_account_id);
    return it == rows.end() ? none : it->second;
}

// The figures of one comparison: the books' balance, the margin still
// blocked, and the broker's balance with that margin added back.
struct Comparison {
    Paise broker_figure = 0;
    Paise books_figure = 0;
    Paise margin_blocked = 0;
};

Result<Comparison> compare_at(const BooksBalance& balances, const BrokerAccountRow& account,
                              const MarginHistory& margin_lines, Paise broker_balance, Date date,
                              bool through) {
    auto books = balances(account.account_id, date, through);
    if (!books) return fail(std::move(books).error());
    auto margin = margin_lines.blocked_at(date, through);
    if (!margin) return fail(std::move(margin).error());
    Comparison out{0, *books, *margin};
    if (__builtin_add_overflow(broker_balance, *margin, &out.broker_figure)) {
        return fail(
            fmt::format("{}: broker ledger amounts are out of range", account_label(account)));
    }
    return out;
}

// The opening checks of the accounts dated from..to (every one without
// bounds). Every opening row takes part in choosing the dates, those of
// other periods included, so a date is compared once however it is asked.
Result<std::vector<LedgerOpeningCheck>> opening_checks(
    Book& book, const std::vector<BrokerAccountRow>& accounts, const LedgerRowsByAccount& rows,
    std::optional<std::pair<Date, Date>> bounds, const BooksBalance& balances) {
    std::vector<LedgerOpeningCheck> checks;
    for (const BrokerAccountRow& account : accounts) {
        const AccountLedgerRows& ledger = rows_of(rows, account.id);
        std::set<Date> used;
        for (const OpeningRow& row : ledger.openings) {
            const auto opened = parse_iso_date(row.date);
            if (!opened) continue;
            const Date year_start = std::max(financial_year_bounds(*opened).start, book.books_from);
            auto lines_before = book.db.query_one<int64_t>(LINES_BEFORE_OPENING_QUERY, account.id,
                                                           iso_date(year_start), iso_date(*opened));
            if (!lines_before) return fail(std::move(lines_before).error());
            // A statement opening after ordinary lines of its year compares on
            // its own date; otherwise it stands for the start of the year.
            const Date date = lines_before->value_or(0) != 0 ? *opened : year_start;
            if (!used.insert(date).second) continue;
            if (bounds && (date < bounds->first || date > bounds->second)) continue;

            auto figures = compare_at(balances, account, ledger.margin, row.balance, date, false);
            if (!figures) return fail(std::move(figures).error());
            checks.push_back(LedgerOpeningCheck{account_label(account), figures->broker_figure,
                                                figures->books_figure, figures->margin_blocked,
                                                date});
        }
    }
    return checks;
}

Result<std::vector<LedgerClosingCheck>> closing_checks(
    Book& book, const std::vector<BrokerAccountRow>& accounts, const LedgerRowsByAccount& rows,
    Date from, Date to) {
    const std::string next_day = iso_date(add_days(to, 1));
    const BooksBalance balances = lines_of(book);
    std::vector<LedgerClosingCheck> checks;
    for (const BrokerAccountRow& account : accounts) {
        const AccountLedgerRows& ledger = rows_of(rows, account.id);
        // Only an empty result means "no row": any other failure is returned,
        // so that no broker account silently drops out of the comparison.
        auto last_row = book.db.query_one<std::tuple<std::string, int64_t, int64_t>>(
            LAST_ROW_QUERY, account.id, iso_date(from), iso_date(to));
        if (!last_row) return fail(std::move(last_row).error());
        // The next statement's opening: the first of the day after to.
        const auto next_opening = std::lower_bound(
            ledger.openings.begin(), ledger.openings.end(), next_day,
            [](const OpeningRow& row, const std::string& day) { return row.date < day; });

        const bool opens_next =
            next_opening != ledger.openings.end() && next_opening->date == next_day;
        const auto closing = broker_closing_figure(
            to, opens_next ? std::optional<Paise>(next_opening->balance) : std::nullopt, *last_row);
        if (!closing) continue;

        auto figures = compare_at(balances, account, ledger.margin, closing->balance, closing->date,
                                  closing->through);
        if (!figures) return fail(std::move(figures).error());
        checks.push_back(LedgerClosingCheck{account_label(account), account.account_id,
                                            figures->broker_figure, figures->books_figure,
                                            figures->margin_blocked, closing->date});
    }
    return checks;
}

}  // namespace

std::optional<BrokerClosingFigure> broker_closing_figure(
    Date to, std::optional<Paise> next_opening,
    const std::optional<std::tuple<std::string, int64_t, int64_t>>& last_row) {
    if (next_opening) return BrokerClosingFigure{to, *next_opening, true};
    if (!last_row) return std::nullopt;
    const auto& [date_text, balance, is_opening] = *last_row;
    const auto row_date = parse_iso_date(date_text);
    if (!row_date) return std::nullopt;
    // An opening row states the balance brought into its date.
    return BrokerClosingFigure{*row_date, balance, is_opening != 1};
}

Result<std::vector<LedgerOpeningCheck>> check_ledger_openings(Book& book) {
    return check_ledger_openings(book, lines_of(book));
}

Result<std::vector<LedgerOpeningCheck>> check_ledger_openings(Book& book,
                                                              const BooksBalance& balances) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    auto rows = load_ledger_rows(book);
    if (!rows) return fail(std::move(rows).error());
    return opening_checks(book, *accounts, *rows, std::nullopt, balances);
}

Result<std::vector<LedgerClosingCheck>> check_ledger_closings(Book& book, Date from, Date to) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    auto rows = load_ledger_rows(book);
    if (!rows) return fail(std::move(rows).error());
    return closing_checks(book, *accounts, *rows, from, to);
}

Result<LedgerChecks> check_ledger_period(Book& book, Date from, Date to) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    auto rows = load_ledger_rows(book);
    if (!rows) return fail(std::move(rows).error());
    auto closings = closing_checks(book, *accounts, *rows, from, to);
    if (!closings) return fail(std::move(closings).error());
    auto openings = opening_checks(book, *accounts, *rows, std::pair{from, to}, lines_of(book));
    if (!openings) return fail(std::move(openings).error());
    return LedgerChecks{std::move(*closings), std::move(*openings)};
}

}  // namespace qm
