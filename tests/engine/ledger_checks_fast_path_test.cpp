// The broker-ledger checks read an account's rows of a period by the range
// of the ledger's index and the books' balance as all lines less the later
// ones; here they are compared with the queries they replaced, kept below,
// on generated ledgers with rows on and around every bound.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "engine/engine_postings.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_checks.h"
#include "reports/report_fixtures.h"
#include "support/must.h"

namespace qm {

// googletest finds PrintTo by argument-dependent lookup, so it stands in qm beside the type;
// inside the unnamed namespace it would not be found and a mismatch would print as raw bytes.
void PrintTo(const LedgerOpeningCheck& c, std::ostream* os) {
    *os << fmt::format("{} {} {} {} {}", c.label, c.broker_figure, c.books_figure, c.margin_blocked,
                       iso_date(c.date));
}
// A check without a date prints "-", so the optional is never dereferenced while empty.
void PrintTo(const LedgerClosingCheck& c, std::ostream* os) {
    *os << fmt::format("{} {} {} {} {}", c.label, c.broker_figure, c.books_figure, c.margin_blocked,
                       c.date ? iso_date(*c.date) : "-");
}

namespace {

using test::must;

// The checks as they were.
namespace old {

// On one date the highest line number comes first, and openings() keeps the first row for a
// comparison date, so that row wins.
constexpr std::string_view OPENING_ROWS_QUERY =
    "SELECT date, balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "date IS NOT NULL ORDER BY date, line_no DESC, id DESC";
// Only ordinary lines count, and the range leaves out the opening's own date: a line on the same
// day doesn't make it a mid-year opening.
constexpr std::string_view LINES_BEFORE_OPENING_QUERY =
    "SELECT EXISTS(SELECT 1 FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=0 AND "
    "date>=?2 AND date<?3)";
// The CASE ranks rows that share the last date: closing (2) before ordinary (0) before opening
// (1), then the highest id. Rows without a date fail both comparisons and drop out.
constexpr std::string_view LAST_ROW_QUERY =
    "SELECT date, balance, is_opening FROM broker_ledger WHERE broker_account_id=?1 AND "
    "date>=?2 AND date<=?3 ORDER BY date DESC, CASE is_opening WHEN 2 THEN 2 WHEN 0 THEN 1 ELSE "
    "0 END DESC, id DESC LIMIT 1";
constexpr std::string_view NEXT_OPENING_QUERY =
    "SELECT balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND date=?2 "
    "ORDER BY line_no DESC, id DESC LIMIT 1";
// SUM over no rows is NULL, which IFNULL turns into 0. This query stops short of the date, while
// the next one includes it.
constexpr std::string_view BOOKS_BALANCE_BEFORE_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
    "WHERE l.account_id=?1 AND v.date<?2";
constexpr std::string_view BOOKS_BALANCE_THROUGH_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
    "WHERE l.account_id=?1 AND v.date<=?2";

std::string label(const BrokerAccountRow& account) {
    return fmt::format("{} {}", account.broker, account.client_code);
}

// (broker figure, books figure, margin)
std::tuple<Paise, Paise, Paise> compare_at(Book& book, const BrokerAccountRow& account,
                                           Paise broker_balance, Date date, bool through) {
    // The same flag picks the books query and the margin cut-off, so both sides are measured at
    // the same moment. Two ids are in play: account_id names the account in the voucher lines, id
    // the broker account in the ledger.
    const Paise books = must(book.db.query_one<int64_t>(
                                 through ? BOOKS_BALANCE_THROUGH_QUERY : BOOKS_BALANCE_BEFORE_QUERY,
                                 account.account_id, iso_date(date)),
                             "books")
                            .value_or(0);
    const Paise margin = must(margin_blocked_at(book, account.id, date, through), "margin");
    return {broker_balance + margin, books, margin};
}

// Gives at most one check per account and comparison date. The set of used dates starts afresh for
// each account, so accounts can share a date.
std::vector<LedgerOpeningCheck> openings(Book& book) {
    std::vector<LedgerOpeningCheck> checks;
    for (const BrokerAccountRow& account : must(list_broker_accounts(book), "accounts")) {
        std::set<Date> used;
        for (const auto& [date_text, balance] :
             must(book.db.query_all<std::tuple<std::string, int64_t>>(OPENING_ROWS_QUERY,
                                                                      account.id),
                  "openings")) {
            const auto opened = parse_iso_date(date_text);
            if (!opened) continue;
            // Clipped to the books' first day. With books from 1 April 2021, an opening on 29
            // March 2021 belongs to a year that began in April 2020, so it is compared at 1 April
            // 2021; the range searched below is then empty.
            const Date year_start = std::max(financial_year_bounds(*opened).start, book.books_from);
            const int64_t before =
                must(book.db.query_one<int64_t>(LINES_BEFORE_OPENING_QUERY, account.id,
                                                iso_date(year_start), iso_date(*opened)),
                     "before")
                    .value_or(0);
            // With ordinary lines earlier in the year the opening is compared on its own date;
            // otherwise it stands for the start of the year.
            const Date date = before != 0 ? *opened : year_start;
            // Rows arrive in date order, so when several openings fall back to the year start the
            // earliest is kept.
            if (!used.insert(date).second) continue;
            const auto [broker, books, margin] = compare_at(book, account, balance, date, false);
            checks.push_back(LedgerOpeningCheck{label(account), broker, books, margin, date});
        }
    }
    return checks;
}

// Prefers an opening dated the day after the period, because it states the balance at the period's
// end. Failing that it takes the last row within the period, and an account with neither gives no
// check.
std::vector<LedgerClosingCheck> closings(Book& book, Date from, Date to) {
    std::vector<LedgerClosingCheck> checks;
    for (const BrokerAccountRow& account : must(list_broker_accounts(book), "accounts")) {
        const auto last_row = must(book.db.query_one<std::tuple<std::string, int64_t, int64_t>>(
                                       LAST_ROW_QUERY, account.id, iso_date(from), iso_date(to)),
                                   "last row");
        const auto next_opening = must(
            book.db.query_one<int64_t>(NEXT_OPENING_QUERY, account.id, iso_date(add_days(to, 1))),
            "next opening");
        Date date{};
        Paise balance = 0;
        bool through = true;
        if (next_opening) {
            date = to;
            balance = *next_opening;
        } else if (last_row) {
            const auto& [date_text, row_balance, is_opening] = *last_row;
            const auto row_date = parse_iso_date(date_text);
            if (!row_date) continue;
            date = *row_date;
            balance = row_balance;
            // An opening balance stands before its day's entries, so the books are then summed up
            // to but not including that date. Closing and ordinary rows include the day.
            through = is_opening != 1;
        } else {
            continue;
        }
        const auto [broker, books, margin] = compare_at(book, account, balance, date, through);
        checks.push_back(
            LedgerClosingCheck{label(account), account.account_id, broker, books, margin, date});
    }
    return checks;
}

}  // namespace old

// A book with generated broker ledgers and transfers, compared by run().
struct GeneratedLedgers : test::LedgerBooks {
    GeneratedLedgers() { open_books(make_date(2021, 4, 1)); }
    void run();
};

TEST(FastPathsEqual, LedgerChecksMatchTheRowByRowQueries) { GeneratedLedgers().run(); }

void GeneratedLedgers::run() {
    // Three accounts over four years: rows on year ends and starts, on the
    // days either side, openings and closings among them, margin lines, and
    // rows without a date; transfers on the same kinds of days.
    const BrokerAccountIds accounts[] = {zerodha_,
                                         test::add_broker_account(book(), "ZERODHA", "CD5678"),
                                         test::add_broker_account(book(), "FYERS", "XY9876")};
    // A fixed seed gives the same ledgers on each run, so a failure can be repeated. Each draw
    // moves the sequence on, so adding or reordering a next() call changes all the data after it.
    uint64_t seed = 0x2545F4914F6CDD1DULL;
    // Unsigned overflow wraps by definition. The shift drops the low bits, which repeat quickly in
    // a generator of this kind, and leaves 31 bits that fit a non-negative int.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (const BrokerAccountIds& account : accounts) {
        for (int i = 0; i < 300; ++i) {
            const int year = 2021 + static_cast<int>(next() % 4);
            const Date bound = make_date(year, 4, 1);
            const int offset = static_cast<int>(next() % 7) - 3;
            // Two draws in three fall anywhere in the year from 1 April; the rest land within
            // three days of 1 April, where the bounds of the queries matter.
            const Date date = next() % 3 ? add_days(bound, static_cast<int>(next() % 365))
                                         : add_days(bound, offset);
            // Of ten kinds, 0 and 1 are openings, 2 a closing, 3 a margin line and 9 a row without
            // a date; the others are ordinary lines.
            const int kind = static_cast<int>(next() % 10);
            const int is_opening = kind < 2 ? 1 : kind == 2 ? 2 : 0;
            const Paise debit = static_cast<Paise>(next() % 5000);
            const Paise balance = static_cast<Paise>(next() % 900000);
            test::add_ledger_line(book(), account.broker_account_id, ++line_no_,
                                  kind == 9 ? std::nullopt : std::optional(iso_date(date)),
                                  kind == 3 ? "Margin blocked for trades" : "Funds added", debit, 0,
                                  balance, is_opening);
            // About half the rows come with a transfer on the same date, from -50000 to 149999
            // paise, so the books also move on the days being compared. An undated ledger row
            // still uses its drawn date here.
            if (next() % 2) {
                books_->transfer_to(account.account_id, date,
                                    static_cast<Paise>(next() % 200000) - 50000);
            }
        }
    }
    EXPECT_EQ(must(check_ledger_openings(book()), "openings"), old::openings(book()));
    size_t compared = 0;
    // The rows run from 29 March 2021 at the earliest to 31 March 2025 at the latest, so the outer
    // years also cover periods with few rows or none.
    for (int year = 2020; year <= 2026; ++year) {
        const FinancialYear fy = financial_year_bounds(make_date(year, 4, 1));
        // Each year is tried whole, with a day cut from both ends, and as its last day alone. The
        // shortened period ends on 30 March, so an opening on 31 March becomes its next opening.
        for (const auto& [from, to] :
             {std::pair{fy.start, fy.end}, std::pair{add_days(fy.start, 1), add_days(fy.end, -1)},
              std::pair{fy.end, fy.end}}) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            const std::vector<LedgerClosingCheck> expected = old::closings(book(), from, to);
            EXPECT_EQ(must(check_ledger_closings(book(), from, to), "closings"), expected);
            compared += expected.size();
        }
    }
    // Two empty lists also compare equal, so this makes sure that enough real checks were matched.
    // Three accounts, three periods and seven years allow 63 at most.
    EXPECT_GT(compared, 30U);
}

}  // namespace
}  // namespace qm
