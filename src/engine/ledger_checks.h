// Checks of each broker account's ledger account in the books against the
// broker's own funds ledger: every opening balance a statement carries, and
// the broker's balance at the end of a period. The reconciliation page, the
// dashboard and the rebuild's year-end stages read them. Margin the broker
// still blocks on the comparison date is added back to the broker's figure,
// since the books skip margin lines and still count that money as held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// One opening balance of a broker's statement against the books just
// before its comparison date.
struct LedgerOpeningCheck {
    std::string label;        // "{broker} {client code}"
    Paise broker_figure = 0;  // the opening balance plus the margin blocked
    Paise books_figure = 0;   // the ledger account's balance before the date
    Paise margin_blocked = 0;
    Date date{};  // the comparison date
    bool operator==(const LedgerOpeningCheck&) const = default;
};

// The broker's balance at the end of a period against the books.
struct LedgerClosingCheck {
    std::string label;  // "{broker} {client code}"
    int64_t ledger_account_id = 0;
    Paise broker_figure = 0;  // the broker's balance plus the margin blocked
    Paise books_figure = 0;
    Paise margin_blocked = 0;
    std::optional<Date> date;  // the comparison date; always set by check_ledger_closings
    bool operator==(const LedgerClosingCheck&) const = default;
};

// One check per distinct comparison date of each broker account, accounts
// in the order of list_broker_accounts and each account's openings by date.
// A statement that opens after ordinary lines of its financial year (from
// the later of 1 April and the books' first day) compares on its own date;
// otherwise it stands for the start of the year and compares there. Opening
// rows whose date does not read are passed over. Fails with the first
// database error.
Result<std::vector<LedgerOpeningCheck>> check_ledger_openings(Book& book);

// The books' balance of a ledger account before a date, or also on it when
// through.
using BooksBalance = std::function<Result<Paise>(int64_t account_id, Date date, bool through)>;

// That balance summed from the book's voucher lines, as the checks above
// take it. Fails with "integer overflow" or the database's text.
Result<Paise> books_balance_from_lines(Book& book, int64_t account_id, Date date, bool through);

// check_ledger_openings with the books' balances from `balances`.
Result<std::vector<LedgerOpeningCheck>> check_ledger_openings(Book& book,
                                                              const BooksBalance& balances);

// At most one check per broker account for the period from..to (both
// included). The next statement's opening, dated the day after to, gives
// the broker's balance at to; else the last ledger row of the period does
// (on its date a closing-balance row before ordinary lines before an
// opening row), compared before its date when it is an opening row and
// through it otherwise. An account without either row, or whose last row's
// date does not read, gives no check. Fails with the first database error:
// only a query that returns no row counts as no row.
Result<std::vector<LedgerClosingCheck>> check_ledger_closings(Book& book, Date from, Date to);

// The checks of one period: the closings of check_ledger_closings, and
// those of check_ledger_openings dated from..to, read in one pass.
struct LedgerChecks {
    std::vector<LedgerClosingCheck> closings;
    std::vector<LedgerOpeningCheck> openings;
};
Result<LedgerChecks> check_ledger_period(Book& book, Date from, Date to);

// The broker's balance at the end of a period and the date the books are
// compared on: the next statement's opening balance (dated the day after
// to) when there is one, at to; else the period's last ledger row (date
// text, balance, is_opening), compared before its date when it is an
// opening row and through it otherwise. None without either, or when the
// last row's date does not read.
struct BrokerClosingFigure {
    Date date{};
    Paise balance = 0;
    bool through = true;  // the books' balance includes the date itself
};
std::optional<BrokerClosingFigure> broker_closing_figure(
    Date to, std::optional<Paise> next_opening,
    const std::optional<std::tuple<std::string, int64_t, int64_t>>& last_row);

}  // namespace qm
