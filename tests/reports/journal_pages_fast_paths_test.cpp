// The day book, the account ledger and the reconciliation page read their
// figures in a few passes: the day book's totals by the runs of its voucher
// ids, the ledger's other sides in one query for all its vouchers, and the
// broker ledger's openings and margin lines in one scan for all accounts.
// Here every cell of each page, and the checks the rebuild reads, are
// compared with the code they replaced, kept below as it was, on a table of
// generated books.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/accounts.h"
#include "db/book_files.h"
#include "db/book_settings.h"
#include "engine/engine_postings.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_checks.h"
#include "engine/ledger_narration.h"
#include "engine/rebuild.h"
#include "merge/merged_view.h"
#include "reports/activity_views.h"
#include "reports/balances.h"
#include "reports/journal_views.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "text/text.h"

namespace qm {

// Prints a failed comparison's row as link kind, id and cells, such as "1:42 [a | b]". gtest finds
// PrintTo by argument-dependent lookup, so it stands in qm itself and not in the unnamed namespace
// below.
void PrintTo(const ReportRow& r, std::ostream* os) {
    *os << fmt::format("{}:{} [{}]", static_cast<int>(r.link.kind), r.link.id,
                       fmt::join(r.cells, " | "));
}
void PrintTo(const ReportFigure& f, std::ostream* os) { *os << f.label << "=" << f.value; }

namespace {

namespace fs = std::filesystem;
using test::must;

// ---------------------------------------------------------------------------
// The pages and checks as they were.
namespace old {

// The sixth column is a constant 0, and day_book_table sets each row's amount afterwards. The
// order is by date first, so the ids of the result need not ascend.
constexpr std::string_view DAY_BOOK_QUERY =
    "SELECT v.id, v.date, v.vtype, v.narration, v.source, 0 FROM vouchers v WHERE v.date>=?1 "
    "AND v.date<=?2 AND (v.narration LIKE ?3 OR v.vtype LIKE ?3) ORDER BY v.date, v.id";
// Sums only the positive lines, which are the debit side of a voucher. A voucher in the id range
// with no positive line gives no row at all, and the caller must read that as zero.
constexpr std::string_view DEBIT_TOTALS_QUERY =
    "SELECT voucher_id, SUM(amount) FROM voucher_lines WHERE voucher_id>=?1 AND "
    "voucher_id<=?2 AND amount>0 GROUP BY voucher_id";
constexpr std::string_view ACCOUNT_NATURE_QUERY =
    "SELECT g.nature FROM accounts a JOIN groups g ON g.id=a.group_id WHERE a.id=?1";
constexpr std::string_view ACCOUNT_TOTAL_QUERY =
    "SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1";
// SQLite does not reorder a CROSS JOIN, so the vouchers of the date range are walked first and the
// account's lines are looked up for each. The range is half open: the day ?3 itself is left out.
constexpr std::string_view ACCOUNT_RANGE_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2 AND v.date<?3";
constexpr std::string_view ACCOUNT_FROM_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2";
// Dates are compared as text. ledger_table passes '0000-00-00' here to find the lines whose date
// text sorts before every ordinary ISO date, and takes them out of the opening balance.
constexpr std::string_view ACCOUNT_BELOW_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date<?2";
// One row for each pair of voucher and memo, so a voucher with the memos "a" and "b" on this
// account shows twice. The first subquery names the other account with the largest line by
// absolute size, and the second counts the distinct other accounts. Where sizes tie, the query
// sets no further order, so the name follows the order in which SQLite reads the lines;
// add_tied_vouchers makes such cases.
constexpr std::string_view LEDGER_QUERY =
    "SELECT v.date, v.id, v.vtype, v.narration, l.memo, SUM(l.amount), (SELECT a2.name FROM "
    "voucher_lines l2 JOIN accounts a2 ON a2.id=l2.account_id WHERE l2.voucher_id=v.id AND "
    "l2.account_id<>?1 ORDER BY ABS(l2.amount) DESC LIMIT 1), (SELECT COUNT(DISTINCT "
    "l2.account_id) FROM voucher_lines l2 WHERE l2.voucher_id=v.id AND l2.account_id<>?1) FROM "
    "voucher_lines l JOIN vouchers v ON v.id=l.voucher_id WHERE l.account_id=?1 AND "
    "v.date>=?2 AND v.date<=?3 GROUP BY v.id, l.memo ORDER BY v.date, v.id";

std::string cell_date(Date date) { return format_date(date, "%d-%m-%Y"); }

// The queries turn an empty sum into 0 with IFNULL themselves; value_or covers a query that
// returns no row.
Paise sum_of(Book& book, std::string_view sql, int64_t account) {
    return must(book.db.query_one<int64_t>(sql, account), "sum").value_or(0);
}
Paise sum_of(Book& book, std::string_view sql, int64_t account, const std::string& a) {
    return must(book.db.query_one<int64_t>(sql, account, a), "sum").value_or(0);
}
Paise sum_of(Book& book, std::string_view sql, int64_t account, const std::string& a,
             const std::string& b) {
    return must(book.db.query_one<int64_t>(sql, account, a, b), "sum").value_or(0);
}

// Reads the vouchers first and their debit totals in a second query over the span of ids, then
// joins the two in memory by voucher id.
ReportTable day_book_table(Book& book, Date from, Date to, std::string_view search) {
    ReportTable table = new_report_table({"Date", "No.", "Type", "Narration", "Source", "Amount"},
                                         {false, true, false, false, false, true});
    auto st = must(book.db.prepare(DAY_BOOK_QUERY), "prepare");
    // The search is trimmed and then matched anywhere in the text. Wildcards typed by the user
    // keep their LIKE meaning, so "_" matches any voucher whose narration or type has at least one
    // character.
    st.bind(1, iso_date(from)).bind(2, iso_date(to)).bind(3, fmt::format("%{}%", trim(search)));
    std::vector<DayBookRow> rows = must(st.collect_with(map_day_book_row), "day book");
    // With no rows minmax_element returns the end iterator for both, and reading low->id below
    // would be undefined.
    if (!rows.empty()) {
        // The rows are in date order, so the first and last are not the bounds of the ids. With id
        // 7 on 1 April and id 3 on 2 April the range is 3 to 7; totals of ids 4 to 6 are read too
        // and simply find no row.
        const auto [low, high] = std::minmax_element(
            rows.begin(), rows.end(),
            [](const DayBookRow& a, const DayBookRow& b) { return a.id < b.id; });
        const auto totals = must(
            book.db.query_all<std::tuple<int64_t, int64_t>>(DEBIT_TOTALS_QUERY, low->id, high->id),
            "totals");
        for (DayBookRow& row : rows) {
            // The binary search needs the totals in ascending voucher id. It returns the first id
            // not below the row's, which may belong to another voucher, hence the equality test
            // after it: with totals for 3 and 5, row 4 lands on 5 and gets 0.
            const auto it = std::lower_bound(totals.begin(), totals.end(), row.id,
                                             [](const std::tuple<int64_t, int64_t>& total,
                                                int64_t id) { return std::get<0>(total) < id; });
            row.amount = it != totals.end() && std::get<0>(*it) == row.id ? std::get<1>(*it) : 0;
        }
    }
    table.note = fmt::format("{} vouchers  \u00B7  click a date to view", rows.size());
    for (DayBookRow& row : rows) {
        table.rows.push_back(ReportRow{RowLink::voucher(row.id),
                                       {cell_date(row.date), std::to_string(row.id), row.vtype,
                                        row.narration, row.source, format_inr(row.amount)},
                                       RowStyle::Normal});
    }
    return table;
}

// Works out the opening balance, then carries it through the period's rows as a running balance.
// Amounts are signed: positive is a debit, negative a credit.
ReportTable ledger_table(Book& book, Date from, Date to, int64_t account) {
    ReportTable table =
        new_report_table({"Date", "Type", "Particulars", "Against", "Debit", "Credit", "Balance"},
                         {false, false, false, false, true, true, true});
    const std::string nature =
        must(book.db.query_one<std::string>(ACCOUNT_NATURE_QUERY, account), "nature").value();
    // The year is that of the period's first day, even when the period runs on into later years;
    // the opening is not reset again at a year end inside the period.
    const Date year_start = financial_year_bounds(from).start;
    const int64_t capital_id = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
    const int64_t drawings_id = must(find_account_id_by_code(book, "DRAWINGS"), "DRAWINGS");
    // Income, expense and drawings accounts start again from zero each financial year. Their
    // opening therefore counts only lines from the year's start to the day before the period: a
    // period from 15 September 2020 opens with 1 April to 14 September.
    const bool yearly = nature == "I" || nature == "E" || account == drawings_id;
    Paise opening = 0;
    if (yearly) {
        opening = sum_of(book, ACCOUNT_RANGE_QUERY, account, iso_date(year_start), iso_date(from));
    } else {
        // Other accounts carry all their history forward. The opening is the whole sum less the
        // lines on or after the first day, less those whose date text sorts below '0000-00-00'.
        opening = sum_of(book, ACCOUNT_TOTAL_QUERY, account) -
                  sum_of(book, ACCOUNT_FROM_QUERY, account, iso_date(from)) -
                  sum_of(book, ACCOUNT_BELOW_QUERY, account, "0000-00-00");
    }
    // The yearly accounts drop their past at the year's start, so the capital account takes it up
    // here: the profit and loss of the earlier years together with the drawings. Without this the
    // capital ledger would open without the results of closed years.
    if (account == capital_id) {
        opening +=
            must(sum_pnl_with_account_before(book.db, drawings_id, iso_date(year_start)), "closed");
    }
    auto st = must(book.db.prepare(LEDGER_QUERY), "prepare");
    st.bind(1, account).bind(2, iso_date(from)).bind(3, iso_date(to));
    std::vector<LedgerRow> rows = must(collect_ledger_rows(st), "ledger rows");

    push_total_report_row(
        table, {cell_date(from), "", "Opening balance", "", "", "", format_amount_dr_cr(opening)});
    Paise running = opening;
    Paise debits = 0;
    Paise credits = 0;
    for (LedgerRow& row : rows) {
        // A group that nets to zero, such as +200 and -200 under one memo, moves no balance and
        // gets no row.
        if (row.amount == 0) continue;
        std::string against;
        // There is no other account when all the voucher's lines are on this one, and the cell
        // then stays empty. Otherwise the count includes the account named, so three others read
        // as "name (+2 more)".
        if (row.against) {
            against = row.others > 1 ? fmt::format("{} (+{} more)", *row.against, row.others - 1)
                                     : *row.against;
        }
        running += row.amount;
        if (row.amount > 0) {
            debits += row.amount;
        } else {
            // The amount is negative here, so subtracting it makes credits grow as a positive
            // figure.
            credits -= row.amount;
        }
        std::string particulars =
            row.memo.empty() ? row.narration : fmt::format("{} \u2014 {}", row.narration, row.memo);
        table.rows.push_back(ReportRow{
            RowLink::voucher(row.voucher_id),
            {cell_date(parse_iso_date(row.date).value_or(make_date(1970, 1, 1))), row.vtype,
             particulars, against, row.amount > 0 ? format_inr(row.amount) : "",
             row.amount < 0 ? format_inr(-row.amount) : "", format_amount_dr_cr(running)},
            RowStyle::Normal});
    }
    // Equals the last running balance, since only zero rows were skipped: an opening of 1000 with
    // debits of 500 and credits of 200 closes at 1300.
    const Paise closing = opening + debits - credits;
    push_total_report_row(table, {"", "", "Closing balance", "", format_inr(debits),
                                  format_inr(credits), format_amount_dr_cr(closing)});
    table.figures = {
        make_report_text_figure("Opening balance",
                                std::string(RUPEE_PREFIX) + format_amount_dr_cr(opening)),
        make_report_amount_figure("Debits", debits),
        make_report_amount_figure("Credits", credits),
        make_report_text_figure("Closing balance",
                                std::string(RUPEE_PREFIX) + format_amount_dr_cr(closing)),
    };
    table.note = "Click a date to open the voucher.";
    return table;
}

// Margin blocked at a date, from the running sum of debit less credit over the margin lines,
// measured from its lowest point. A release of 500 before any block gives -500, so 500 must have
// been blocked before the first row; a block of 300 after it brings the sum to -200, and the
// margin is then -200 + 500 = 300. With through the lines of the date itself count, otherwise only
// earlier ones.
Paise margin_at(Book& book, int64_t broker_account_id, Date date, bool through) {
    const auto rows = must(book.db.query_all<std::tuple<std::string, int64_t, std::string>>(
                               "SELECT date, debit - credit, particulars FROM broker_ledger WHERE "
                               "broker_account_id=?1 AND is_opening=0 AND date IS NOT NULL\n"
                               "AND particulars LIKE '%margin%' ORDER BY date, line_no, id",
                               broker_account_id),
                           "margin rows");
    // Sums are kept in 128 bits and narrowed once at the end, so adding up many lines cannot
    // overflow on the way.
    Int128 running = 0;
    Int128 lowest = 0;
    Int128 at_date = 0;
    for (const auto& [date_text, amount, particulars] : rows) {
        // The LIKE in the query only narrows the rows; is_margin_narration decides, on the
        // lower-cased text, as some texts that contain "margin" are no margin lines.
        if (!is_margin_narration(to_lower_unicode(particulars))) continue;
        running += amount;
        // A line whose date does not read still moves the running sum, but sets no balance of its
        // own: its amount reaches at_date with the next line that has a readable date within the
        // limit.
        if (auto line_date = parse_iso_date(date_text)) {
            if (*line_date < date || (through && *line_date == date)) at_date = running;
        }
        // The lowest point is taken over all the lines, also those after the date, so the loop
        // must not stop at the date. It starts at 0, which keeps the offset at zero when the sum
        // never goes negative.
        if (running < lowest) lowest = running;
    }
    return narrow_paise(at_date - lowest).value();
}

// Within one date the highest line number comes first, then the highest id. openings keeps the
// first row it meets for a date, so the last opening written for that day wins.
constexpr std::string_view OPENING_ROWS_QUERY =
    "SELECT date, balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "date IS NOT NULL ORDER BY date, line_no DESC, id DESC";
constexpr std::string_view LINES_BEFORE_OPENING_QUERY =
    "SELECT EXISTS(SELECT 1 FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=0 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<?3)";
// On the last date a row with is_opening 2 goes first, then an ordinary row (0), then an opening
// (1). A missing date becomes an empty text, which sorts before any ISO date and so falls outside
// the range.
constexpr std::string_view LAST_ROW_QUERY =
    "SELECT date, balance, is_opening FROM broker_ledger WHERE broker_account_id=?1 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<=?3 ORDER BY date DESC, CASE is_opening WHEN 2 THEN "
    "2 WHEN 0 THEN 1 ELSE 0 END DESC, id DESC LIMIT 1";
constexpr std::string_view NEXT_OPENING_QUERY =
    "SELECT balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "IFNULL(date,'')=?2 ORDER BY line_no DESC, id DESC LIMIT 1";
// Returns the account's whole sum and its sum from the date on; compare_at subtracts the second
// from the first to get the balance before that date. The query below differs only in using > for
// >=, which keeps the date's own vouchers in the balance.
constexpr std::string_view BOOKS_BALANCE_BEFORE_QUERY =
    "SELECT (SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1), "
    "(SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2)";
constexpr std::string_view BOOKS_BALANCE_THROUGH_QUERY =
    "SELECT (SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1), "
    "(SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>?2)";

std::string label(const BrokerAccountRow& account) {
    return fmt::format("{} {}", account.broker, account.client_code);
}

// (broker figure, books figure, margin)
std::tuple<Paise, Paise, Paise> compare_at(Book& book, const BrokerAccountRow& account,
                                           Paise broker_balance, Date date, bool through) {
    // The same flag picks the books' query and the margin's cut-off, so both sides include or
    // leave out the same day. A broker balance of 70000 with 30000 of margin blocked is compared
    // as 100000.
    const auto [all, later] =
        must(book.db.query_one<std::tuple<int64_t, int64_t>>(
                 through ? BOOKS_BALANCE_THROUGH_QUERY : BOOKS_BALANCE_BEFORE_QUERY,
                 account.account_id, iso_date(date)),
             "books")
            .value();
    const Paise margin = margin_at(book, account.id, date, through);
    return {broker_balance + margin, all - later, margin};
}

// For every broker account, sets each opening balance of its ledger against the books' balance
// just before the date that opening stands for.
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
            // The search for earlier lines does not reach back before the day the books begin.
            const Date year_start = std::max(financial_year_bounds(*opened).start, book.books_from);
            const int64_t before =
                must(book.db.query_one<int64_t>(LINES_BEFORE_OPENING_QUERY, account.id,
                                                iso_date(year_start), iso_date(*opened)),
                     "before")
                    .value_or(0);
            // An opening with no ordinary line before it in its year stands for the start of that
            // year: one dated 3 April with nothing on 1 or 2 April is checked at 1 April. If lines
            // do come before it, its own date is kept.
            const Date date = before != 0 ? *opened : year_start;
            // The set holds the adjusted dates. Openings of 1 and 3 April with no lines between
            // them both fall on 1 April, and only the earlier one, read first, is checked.
            if (!used.insert(date).second) continue;
            const auto [broker, books, margin] = compare_at(book, account, balance, date, false);
            checks.push_back(LedgerOpeningCheck{label(account), broker, books, margin, date});
        }
    }
    return checks;
}

// Gives at most one closing for each broker account. An opening dated the day after the period is
// preferred as the closing balance; otherwise the last row inside the period serves, and an
// account with neither is left out.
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
            // The opening of the next day is the balance at the end of the period's last day, so
            // it is dated to that day and the day's vouchers count.
            date = to;
            balance = *next_opening;
        } else if (last_row) {
            const auto& [date_text, row_balance, is_opening] = *last_row;
            const auto row_date = parse_iso_date(date_text);
            if (!row_date) continue;
            date = *row_date;
            balance = row_balance;
            // A balance on an opening row stands before that day's entries, so the books are then
            // read before the date; after any other row they are read through it.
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

std::vector<std::string> reconciliation_cells(const std::string& label, std::string_view what,
                                              const std::optional<Date>& date, Paise broker,
                                              Paise books) {
    return {fmt::format("{} {}", label, what), date ? cell_date(*date) : std::string(),
            format_inr(broker), format_inr(books), format_inr(broker - books)};
}

// Closings of all accounts come first, as heading rows, followed by the openings.
ReportTable reconciliation_table(Book& book, Date from, Date to) {
    ReportTable table =
        new_report_table({"Broker account", "Date", "As per broker", "As per books", "Difference"},
                         {false, false, true, true, true});
    for (const LedgerClosingCheck& check : closings(book, from, to)) {
        push_heading_report_row(
            table, reconciliation_cells(check.label, "closing", check.date, check.broker_figure,
                                        check.books_figure));
    }
    for (const LedgerOpeningCheck& check : openings(book)) {
        // openings covers every year of the ledger whatever the period, so the ones outside it are
        // dropped here.
        if (check.date < from || check.date > to) continue;
        push_report_row(table, reconciliation_cells(check.label, "opening", check.date,
                                                    check.broker_figure, check.books_figure));
    }
    table.note =
        "Positive = broker owes you. Opening rows check each year's ledger opening against the "
        "books' previous-year closing. A few paise of difference come from the broker's "
        "fractional-paise ledger. F&O margin still blocked on the date is added back to the "
        "broker's figure: it is your money, and the books ignore margin entries.";
    return table;
}

}  // namespace old

// ---------------------------------------------------------------------------
// The table of books.

// Pseudo-random numbers of a fixed sequence.
struct Sequence {
    // The state runs modulo 2^64 by unsigned overflow. The low bits of such a generator repeat
    // quickly, so next drops 33 of them and returns the upper 31, which also fit in an int. The
    // same seed gives the same books on every run, so a failure can be repeated.
    uint64_t seed;
    uint64_t next() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    }
};

// Broker-ledger rows over the years from first_year: openings, closing
// balances and ordinary rows on and around year ends, margin lines of each
// wording (and texts LIKE '%margin%' that are none), rows without a date or
// with dates that do not read.
void add_broker_ledger(Book& book, int64_t broker_account_id, Date first_year, int years, int rows,
                       uint64_t seed) {
    static const char* const PARTICULARS[] = {"Funds added",
                                              "Margin blocked for trades",
                                              "MARGIN RELEASED for F&O",
                                              "Margin-reversed",
                                              "Margin call advice",
                                              "Net settlement for 2021001",
                                              "margin block on order",
                                              "Funds withdrawn"};
    Sequence random{seed};
    // One transaction around all the inserts spares SQLite a commit for each row.
    test::run_sql(book.db, "BEGIN");
    for (int i = 0; i < rows; ++i) {
        // Steps of 365 days drift by a day for each leap day passed: one step from 1 April 2019 is
        // 31 March 2020. The spread of three days on either side still reaches across the year's
        // end. years must be above zero.
        const Date bound = add_days(first_year, 365 * static_cast<int>(random.next() % years));
        // About two rows in three fall anywhere in the year, the rest within three days of its
        // start, where the choice between openings, closings and ordinary rows matters.
        const Date date = random.next() % 3
                              ? add_days(bound, static_cast<int>(random.next() % 365))
                              : add_days(bound, static_cast<int>(random.next() % 7) - 3);
        const int kind = static_cast<int>(random.next() % 12);
        // Of twelve kinds two are openings and one is a closing balance; the other nine are
        // ordinary rows, among them the two with odd dates below.
        const int is_opening = kind < 2 ? 1 : kind == 2 ? 2 : 0;
        std::optional<std::string> text = iso_date(date);
        if (kind == 11) text = std::nullopt;
        // Writes month and day without leading zeros, as in 2021-4-5, which also sorts differently
        // as text. When both have two digits, as in 2021-11-15, the text is the same as the ISO
        // one.
        if (kind == 10)
            text =
                fmt::format("{}-{}-{}", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        const Paise amount = static_cast<Paise>(random.next() % 5000);
        const bool credit = random.next() % 2 != 0;
        // Line numbers follow the order of insertion while the dates are random, so the two orders
        // disagree. The balance is random as well and does not add up from the amounts; the tests
        // only need both sides to read the same rows.
        test::add_ledger_line(book, broker_account_id, i + 1, text,
                              PARTICULARS[random.next() % std::size(PARTICULARS)],
                              credit ? 0 : amount, credit ? amount : 0,
                              static_cast<Paise>(random.next() % 900000), is_opening);
    }
    test::run_sql(book.db, "COMMIT");
}

// Vouchers of the broker's ledger account whose other sides tie: lines of
// equal size on several accounts, both signs, and several memos.
void add_tied_vouchers(Book& book, int64_t ledger_account, Date date) {
    const int64_t bank = must(find_account_id_by_code(book, "BANK"), "BANK");
    const int64_t capital = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
    const int64_t income = must(find_account_id_by_code(book, "INC_DIVIDEND"), "INC_DIVIDEND");
    // Each voucher sums to zero. The first has two others of equal size and one with a zero line,
    // which still counts as another account. The second splits the ledger account over two memos,
    // with both other accounts tied. In the third the ledger account nets to zero under one memo,
    // and the bank appears twice but counts once.
    const std::tuple<int64_t, Paise, const char*> lines[][4] = {
        {{ledger_account, 1000, ""}, {income, -500, ""}, {bank, -500, ""}, {capital, 0, ""}},
        {{ledger_account, -900, "b"},
         {ledger_account, 300, "a"},
         {capital, 300, ""},
         {income, 300, ""}},
        {{ledger_account, 200, "x"},
         {ledger_account, -200, "x"},
         {bank, 700, ""},
         {bank, -700, ""}},
    };
    test::run_sql(book.db, "BEGIN");
    for (const auto& voucher : lines) {
        test::run_sql(book.db, fmt::format("INSERT INTO vouchers(date,vtype,narration) "
                                           "VALUES('{}','Journal','tied')",
                                           iso_date(date)));
        for (const auto& [account, amount, memo] : voucher) {
            // MAX(id) is the voucher inserted just above, since SQLite gives a new row an id above
            // the highest one in the table.
            test::run_sql(
                book.db, fmt::format("INSERT INTO voucher_lines(voucher_id,account_id,amount,memo) "
                                     "SELECT MAX(id),{},{},'{}' FROM vouchers",
                                     account, amount, memo));
        }
    }
}

// A statement book with a broker account whose ledger and books both carry
// rows, the ties above included.
Book make_statement_book(const std::string& name, const test::StatementBookShape& shape,
                         uint64_t seed) {
    // The broker account is added first because the ledger rows and the tied vouchers need its
    // ids. The tied vouchers fall 40 days into the first year, so for a book from 1 April 2021
    // they are dated 11 May 2021.
    Book book = test::make_book(test::book_request(name, true, "ABCDE1234F", shape.first_year));
    const BrokerAccountIds broker = test::add_broker_account(book, "ZERODHA", "AB1234");
    test::fill_statement_book(book, shape);
    add_broker_ledger(book, broker.broker_account_id, shape.first_year, shape.years, 240, seed);
    add_tied_vouchers(book, broker.account_id, add_days(shape.first_year, 40));
    return book;
}

// The five-year book of the fixture kit at its smallest (a trade-book row
// for every account, day and segment), rebuilt, with generated ledger rows
// on a fourth broker account. Its rebuild is slow in a checked build, so it
// is made once and each test opens a copy in its own data folder.
Book make_five_year_book() {
    // Static, so the folder outlives the single test and the finished book can be copied by the
    // later ones.
    static test::TempDir kept;
    const fs::path made = kept.path() / "five-years.qmb";
    if (!fs::exists(made)) {
        test::FixedToday today{make_date(2025, 6, 30)};
        Book book = test::make_book(test::five_year_book_request());
        test::FiveYearBookShape shape;
        shape.tradebook_rows = 1;
        shape.contract_notes = 60;
        shape.ledger_lines = 400;
        test::write_five_year_book(book, shape);
        const BrokerAccountIds extra = test::add_broker_account(book, "FYERS", "XY0001");
        add_broker_ledger(book, extra.broker_account_id, make_date(2020, 4, 1), 5, 300, 7);
        must(rebuild_books(book), "rebuild");
        // Writes the whole database to a new file as the last step. The file's presence is what
        // marks the book as made, so a build that fails earlier is not taken for a finished one.
        test::run_sql(book.db, fmt::format("VACUUM INTO '{}'", made.string()));
    }
    const fs::path copy = resolve_data_folder() / "five-years.qmb";
    // copy_file without an overwrite option fails if the target is there, so this can be called
    // once for each data folder. Working on a copy keeps one test's changes out of the next.
    fs::copy_file(made, copy);
    return must(open_book(copy), "open");
}

// The book is made by a call rather than held ready, so that it is built after for_each_book has
// set up the data folder it goes into.
struct BookCase {
    std::string name;
    std::function<std::unique_ptr<Book>()> make;
};

std::vector<BookCase> book_cases() {
    const Date fy2021 = make_date(2021, 4, 1);
    return {
        {"Empty",
         [] { return std::make_unique<Book>(test::make_book(test::book_request("Empty"))); }},
        {"OneYear",
         [=] {
             return std::make_unique<Book>(make_statement_book("One", {fy2021, 1, 300, 20, 11}, 3));
         }},
        {"FiveYears", [] { return std::make_unique<Book>(make_five_year_book()); }},
        {"Merged",
         [] {
             std::vector<fs::path> paths;
             paths.push_back(
                 make_statement_book("A", {make_date(2019, 4, 1), 3, 100, 10, 12}, 4).path);
             paths.push_back(
                 make_statement_book("B", {make_date(2020, 4, 1), 2, 100, 10, 13}, 5).path);
             // The two books overlap in their years, so the merged one has periods fed by both.
             // The callback given as the rebuild does nothing and reports success.
             return std::make_unique<Book>(
                 must(merge_books_with_rebuild("Family", paths, [](Book&) -> Status { return {}; }),
                      "merge"));
         }},
    };
}

template <class Check>
void for_each_book(Check check) {
    for (const BookCase& c : book_cases()) {
        SCOPED_TRACE(c.name);
        // Declared before the book, so it is destroyed after it: the database is closed before its
        // folder goes away. It must also exist before make runs.
        test::TempDataFolder data;
        std::unique_ptr<Book> book = c.make();
        check(*book);
    }
}

// Every financial year from before the books to after them, a single day, a
// part of two years and a period that ends before it starts.
std::vector<std::pair<Date, Date>> periods() {
    std::vector<std::pair<Date, Date>> out;
    // The generated books start between 2019 and 2021, so the first of these years lies before all
    // of them and gives pages without vouchers.
    for (int year = 2018; year <= 2025; ++year) {
        const FinancialYear fy = financial_year_bounds(make_date(year, 4, 1));
        out.emplace_back(fy.start, fy.end);
    }
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 4, 1));
    out.emplace_back(make_date(2020, 9, 15), make_date(2022, 1, 10));
    out.emplace_back(make_date(2022, 6, 1), make_date(2021, 6, 1));
    return out;
}

// Uses EXPECT rather than ASSERT, so one run reports every part of the table that differs.
void expect_same_table(const ReportTable& got, const ReportTable& want) {
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.numeric, want.numeric);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.figures, want.figures);
    EXPECT_EQ(got.note, want.note);
}

TEST(FastPathsEqual, DayBookPageMatchesTheIdRangePass) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            // The searches cover no filter, spaces to be trimmed, a text that picks out the tied
            // vouchers, and a LIKE wildcard.
            for (std::string_view search : {"", " Note ", "tied", "_"}) {
                SCOPED_TRACE(fmt::format("{} to {}, '{}'", iso_date(from), iso_date(to), search));
                expect_same_table(must(build_day_book_table(book, from, to, search), "day book"),
                                  old::day_book_table(book, from, to, search));
            }
        }
    });
}

TEST(FastPathsEqual, LedgerPageMatchesThePerRowSubqueries) {
    for_each_book([](Book& book) {
        // Takes every account, so the ledgers include the capital and drawings accounts with their
        // own opening rules and accounts without any lines.
        const std::vector<int64_t> accounts =
            must(book.db.query_all<int64_t>("SELECT id FROM accounts ORDER BY id"), "accounts");
        size_t rows = 0;
        for (const auto& [from, to] : periods()) {
            for (int64_t account : accounts) {
                SCOPED_TRACE(
                    fmt::format("account {}, {} to {}", account, iso_date(from), iso_date(to)));
                const ReportTable want = old::ledger_table(book, from, to, account);
                expect_same_table(must(build_ledger_table(book, from, to, account), "ledger"),
                                  want);
                rows += want.rows.size();
            }
        }
        // Guards against a book with no accounts, for which the loops would compare nothing and
        // still pass.
        EXPECT_GT(rows, 0U);
    });
}

TEST(FastPathsEqual, ReconciliationMatchesThePerAccountLedgerQueries) {
    for_each_book([](Book& book) {
        // Openings do not depend on a period, so they are compared once for each book, while
        // closings and the page are compared for each period.
        const std::vector<LedgerOpeningCheck> openings = old::openings(book);
        EXPECT_EQ(must(check_ledger_openings(book), "openings"), openings);
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            const std::vector<LedgerClosingCheck> closings = old::closings(book, from, to);
            EXPECT_EQ(must(check_ledger_closings(book, from, to), "closings"), closings);
            expect_same_table(must(build_reconciliation_table(book, from, to), "reconciliation"),
                              old::reconciliation_table(book, from, to));
        }
        // The margin is also compared on its own at each period's first day, with and without that
        // day's lines. This reaches dates on which no opening or closing row would have asked for
        // it.
        for (const BrokerAccountRow& account : must(list_broker_accounts(book), "accounts")) {
            for (const auto& [from, to] : periods()) {
                for (bool through : {false, true}) {
                    EXPECT_EQ(must(margin_blocked_at(book, account.id, from, through), "margin"),
                              old::margin_at(book, account.id, from, through));
                }
            }
        }
    });
}

}  // namespace
}  // namespace qm
