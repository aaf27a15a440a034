#include "reports/ledger_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "engine/engine_postings.h"

namespace qm {

namespace {

constexpr std::string_view OPENING_ROWS_QUERY =
    "SELECT date, balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "date IS NOT NULL ORDER BY date, line_no DESC, id DESC";

// The date bounds below are ISO dates, never empty, so IFNULL(date,'')
// keeps out the rows without a date as a plain comparison of date would,
// and lets SQLite take the range from bl_dedupe, whose second column it is.
constexpr std::string_view LINES_BEFORE_OPENING_QUERY =
    "SELECT EXISTS(SELECT 1 FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=0 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<?3)";

constexpr std::string_view LAST_ROW_QUERY =
    "SELECT date, balance, is_opening FROM broker_ledger WHERE broker_account_id=?1 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<=?3 ORDER BY date DESC, CASE is_opening WHEN 2 THEN "
    "2 WHEN 0 THEN 1 ELSE 0 END DESC, id DESC LIMIT 1";

constexpr std::string_view NEXT_OPENING_QUERY =
    "SELECT balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "IFNULL(date,'')=?2 ORDER BY line_no DESC, id DESC LIMIT 1";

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

// The ledger account's balance before the date, or also on it when through.
Result<Paise> books_balance(Book& book, int64_t account_id, Date date, bool through) {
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

// The figures of one comparison: the books' balance, the margin still
// blocked, and the broker's balance with that margin added back.
struct Comparison {
    Paise broker_figure = 0;
    Paise books_figure = 0;
    Paise margin_blocked = 0;
};

Result<Comparison> compare_at(Book& book, const BrokerAccountRow& account, Paise broker_balance,
                              Date date, bool through) {
    auto books = books_balance(book, account.account_id, date, through);
    if (!books) return fail(std::move(books).error());
    auto margin = margin_blocked_at(book, account.id, date, through);
    if (!margin) return fail(std::move(margin).error());
    Comparison out{0, *books, *margin};
    if (__builtin_add_overflow(broker_balance, *margin, &out.broker_figure)) {
        return fail(
            fmt::format("{}: broker ledger amounts are out of range", account_label(account)));
    }
    return out;
}

}  // namespace

Result<std::vector<LedgerOpeningCheck>> check_ledger_openings(Book& book) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());

    std::vector<LedgerOpeningCheck> checks;
    for (const BrokerAccountRow& account : *accounts) {
        auto openings =
            book.db.query_all<std::tuple<std::string, int64_t>>(OPENING_ROWS_QUERY, account.id);
        if (!openings) return fail(std::move(openings).error());

        std::set<Date> used;
        for (const auto& [date_text, balance] : *openings) {
            const auto opened = parse_iso_date(date_text);
            if (!opened) continue;
            const Date year_start = std::max(financial_year_bounds(*opened).start, book.books_from);
            auto lines_before = book.db.query_one<int64_t>(LINES_BEFORE_OPENING_QUERY, account.id,
                                                           iso_date(year_start), iso_date(*opened));
            if (!lines_before) return fail(std::move(lines_before).error());
            // A statement opening after ordinary lines of its year compares on
            // its own date; otherwise it stands for the start of the year.
            const Date date = lines_before->value_or(0) != 0 ? *opened : year_start;
            if (!used.insert(date).second) continue;

            auto figures = compare_at(book, account, balance, date, false);
            if (!figures) return fail(std::move(figures).error());
            checks.push_back(LedgerOpeningCheck{account_label(account), figures->broker_figure,
                                                figures->books_figure, figures->margin_blocked,
                                                date});
        }
    }
    return checks;
}

Result<std::vector<LedgerClosingCheck>> check_ledger_closings(Book& book, Date from, Date to) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());

    std::vector<LedgerClosingCheck> checks;
    for (const BrokerAccountRow& account : *accounts) {
        // Only an empty result means "no row": any other failure is returned,
        // so that no broker account silently drops out of the comparison.
        auto last_row = book.db.query_one<std::tuple<std::string, int64_t, int64_t>>(
            LAST_ROW_QUERY, account.id, iso_date(from), iso_date(to));
        if (!last_row) return fail(std::move(last_row).error());
        auto next_opening =
            book.db.query_one<int64_t>(NEXT_OPENING_QUERY, account.id, iso_date(add_days(to, 1)));
        if (!next_opening) return fail(std::move(next_opening).error());

        Date date{};
        Paise broker_balance = 0;
        bool through = true;
        if (*next_opening) {
            date = to;
            broker_balance = **next_opening;
        } else if (*last_row) {
            const auto& [date_text, balance, is_opening] = **last_row;
            const auto row_date = parse_iso_date(date_text);
            if (!row_date) continue;
            date = *row_date;
            broker_balance = balance;
            // An opening row states the balance brought into its date.
            through = is_opening != 1;
        } else {
            continue;
        }

        auto figures = compare_at(book, account, broker_balance, date, through);
        if (!figures) return fail(std::move(figures).error());
        checks.push_back(LedgerClosingCheck{account_label(account), account.account_id,
                                            figures->broker_figure, figures->books_figure,
                                            figures->margin_blocked, date});
    }
    return checks;
}

}  // namespace qm
