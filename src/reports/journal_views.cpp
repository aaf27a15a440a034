#include "reports/journal_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "reports/balances.h"
#include "text/text.h"

namespace qm {

namespace {

// The vouchers of the day book, with 0 in place of their debit totals.
constexpr std::string_view DAY_BOOK_QUERY =
    "SELECT v.id, v.date, v.vtype, v.narration, v.source, 0 FROM vouchers v WHERE v.date>=?1 "
    "AND v.date<=?2 AND (v.narration LIKE ?3 OR v.vtype LIKE ?3) ORDER BY v.date, v.id";

// The debit totals of the vouchers with ids ?1..?2, by id: one pass along
// the index of lines by voucher, which holds the amounts, instead of one
// look-up per voucher.
constexpr std::string_view DEBIT_TOTALS_QUERY =
    "SELECT voucher_id, SUM(amount) FROM voucher_lines WHERE voucher_id>=?1 AND "
    "voucher_id<=?2 AND amount>0 GROUP BY voucher_id";

constexpr std::string_view ACCOUNT_NATURE_QUERY =
    "SELECT g.nature FROM accounts a JOIN groups g ON g.id=a.group_id WHERE a.id=?1";

// Sums of an account's lines for its opening balance. Those of a range of
// dates are read from the vouchers of the range by their date index and
// their lines of the account by the index on voucher and account, so that a
// range near the end of a long history reads few vouchers; the sum of all
// the lines comes from the index on account and amount alone.
constexpr std::string_view ACCOUNT_TOTAL_QUERY =
    "SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1";
constexpr std::string_view ACCOUNT_RANGE_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2 AND v.date<?3";
constexpr std::string_view ACCOUNT_FROM_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>=?2";
constexpr std::string_view ACCOUNT_AFTER_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date>?2";
constexpr std::string_view ACCOUNT_BELOW_QUERY =
    "SELECT IFNULL(SUM(l.amount),0) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 WHERE v.date<?2";

// Every line of the vouchers dated ?2..?3 that have a line of the account
// ?1, found one of two ways (see read_ledger_rows). The texts, which need
// the rows themselves, are read for the account's own lines only.
//
// From the period's vouchers by their date index, each tested and its lines
// read by the index on voucher, account and amount: the cost follows the
// period rather than the account's history.
constexpr std::string_view PERIOD_LEDGER_LINES_QUERY =
    "SELECT v.id, v.date, l.account_id, l.amount, CASE WHEN l.account_id=?1 THEN v.vtype END, "
    "CASE WHEN l.account_id=?1 THEN v.narration END, CASE WHEN l.account_id=?1 THEN l.memo END "
    "FROM vouchers v CROSS JOIN voucher_lines l ON l.voucher_id=v.id WHERE v.date>=?2 AND "
    "v.date<=?3 AND EXISTS(SELECT 1 FROM voucher_lines m WHERE m.voucher_id=v.id AND "
    "m.account_id=?1)";
// From the account's own lines: for an account with few lines in all its
// history against the vouchers of the period.
constexpr std::string_view ACCOUNT_LEDGER_LINES_QUERY =
    "SELECT v.id, v.date, l.account_id, l.amount, CASE WHEN l.account_id=?1 THEN v.vtype END, "
    "CASE WHEN l.account_id=?1 THEN v.narration END, CASE WHEN l.account_id=?1 THEN l.memo END "
    "FROM vouchers v CROSS JOIN voucher_lines l ON l.voucher_id=v.id WHERE v.id IN (SELECT "
    "voucher_id FROM voucher_lines WHERE account_id=?1) AND v.date>=?2 AND v.date<=?3";

// What each way costs, counted from the indexes alone.
constexpr std::string_view ACCOUNT_LINE_COUNT_QUERY =
    "SELECT COUNT(*) FROM voucher_lines WHERE account_id=?1";
constexpr std::string_view PERIOD_VOUCHER_COUNT_QUERY =
    "SELECT COUNT(*) FROM vouchers WHERE date>=?1 AND date<=?2";

constexpr std::string_view ACCOUNT_NAMES_QUERY = "SELECT id, name FROM accounts ORDER BY id";

// Wanted vouchers at most this many ids apart are read as one range: the
// few index entries of the vouchers between cost less than another query.
constexpr int64_t JOINED_ID_GAP = 8;

const Date EPOCH_DATE = make_date(1970, 1, 1);
constexpr std::string_view LOWEST_DATE_TEXT = "0000-00-00";

template <class... Args>
Result<Paise> sum_query(Book& book, std::string_view sql, const Args&... args) {
    auto sum = book.db.query_one<int64_t>(sql, args...);
    if (!sum) return fail(std::move(sum).error());
    return sum->value_or(0);
}

// The account's lines from a date on whose sum is already known: those
// dated from..to (both included, from no later than to) sum to period.
struct KnownLines {
    std::string to;
    Paise period = 0;
};

// The sum of the account's lines dated start (inclusive) to end
// (exclusive), start no later than end. From the lowest date on it is
// every line less those dated end or later and those dated below start,
// each a few vouchers for a recent end; otherwise the range itself. With
// the sum of the lines dated end..known->to given, only those after it are
// read.
Result<Paise> account_sum_between(Book& book, int64_t account, const std::string& start,
                                  const std::string& end, const std::optional<KnownLines>& known) {
    if (start != LOWEST_DATE_TEXT) return sum_query(book, ACCOUNT_RANGE_QUERY, account, start, end);
    auto total = sum_query(book, ACCOUNT_TOTAL_QUERY, account);
    if (!total) return total;
    Result<Paise> later = known ? sum_query(book, ACCOUNT_AFTER_QUERY, account, known->to)
                                : sum_query(book, ACCOUNT_FROM_QUERY, account, end);
    if (!later) return later;
    if (known && __builtin_add_overflow(*later, known->period, &*later)) {
        return fail("integer overflow");
    }
    auto below = sum_query(book, ACCOUNT_BELOW_QUERY, account, start);
    if (!below) return below;
    Paise sum = 0;
    if (__builtin_sub_overflow(*total, *later, &sum) || __builtin_sub_overflow(sum, *below, &sum)) {
        return fail("integer overflow");
    }
    return sum;
}

std::string cell_date(Date date) { return format_date(date, "%d-%m-%Y"); }

std::string cell_date_of_text(std::string_view text) {
    return cell_date(parse_iso_date(text).value_or(EPOCH_DATE));
}

// The ids, sorted and without repeats, as inclusive ranges: ids at most
// JOINED_ID_GAP apart share a range.
std::vector<std::pair<int64_t, int64_t>> id_ranges(std::vector<int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const int64_t id : ids) {
        if (!ranges.empty() && id - ranges.back().second <= JOINED_ID_GAP) {
            ranges.back().second = id;
        } else {
            ranges.emplace_back(id, id);
        }
    }
    return ranges;
}

// Sets each row's amount to its voucher's debit total (0 without debits).
// The totals are read for the rows' own runs of ids, since the vouchers of
// a period share their range of ids with those of other periods that later
// stages of the rebuild posted.
Status fill_debit_totals(Book& book, std::vector<DayBookRow>& rows) {
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const DayBookRow& row : rows) ids.push_back(row.id);
    std::vector<std::tuple<int64_t, int64_t>> totals;
    for (const auto& [low, high] : id_ranges(std::move(ids))) {
        auto part = book.db.query_all<std::tuple<int64_t, int64_t>>(DEBIT_TOTALS_QUERY, low, high);
        if (!part) return fail(std::move(part).error());
        totals.insert(totals.end(), part->begin(), part->end());
    }
    for (DayBookRow& row : rows) {
        const auto it = std::lower_bound(totals.begin(), totals.end(), row.id,
                                         [](const std::tuple<int64_t, int64_t>& total, int64_t id) {
                                             return std::get<0>(total) < id;
                                         });
        row.amount = it != totals.end() && std::get<0>(*it) == row.id ? std::get<1>(*it) : 0;
    }
    return {};
}

// One voucher of the ledger: its texts, the account's lines summed by memo,
// and its other side: the largest line of another account (the lowest
// account id among equal sizes) and the other accounts it has.
struct LedgerVoucher {
    int64_t id = 0;
    std::string date;
    std::string vtype;
    std::string narration;
    std::map<std::string, Paise> by_memo;
    std::optional<int64_t> largest_account;
    int64_t largest_size = 0;       // ABS of that line's amount
    std::vector<int64_t> accounts;  // of the other lines, then sorted and unique
};

// The account's lines of from..to, one row per voucher and memo, by date,
// voucher and memo. Against names the account of the voucher's largest line
// of another account, lines of accounts missing from the chart taking no
// part in it, and others counts the distinct other accounts.
Result<std::vector<LedgerRow>> read_ledger_rows(Book& book, int64_t account, Date from, Date to) {
    auto names = book.db.query_all<std::tuple<int64_t, std::string>>(ACCOUNT_NAMES_QUERY);
    if (!names) return fail(std::move(names).error());
    const auto name_of = [&names](int64_t id) -> const std::string* {
        const auto it = std::lower_bound(names->begin(), names->end(), id,
                                         [](const std::tuple<int64_t, std::string>& a,
                                            int64_t key) { return std::get<0>(a) < key; });
        return it != names->end() && std::get<0>(*it) == id ? &std::get<1>(*it) : nullptr;
    };

    // A line of the account costs a few look-ups where a voucher of the
    // period costs one.
    auto account_lines = book.db.query_one<int64_t>(ACCOUNT_LINE_COUNT_QUERY, account);
    if (!account_lines) return fail(std::move(account_lines).error());
    auto period_vouchers =
        book.db.query_one<int64_t>(PERIOD_VOUCHER_COUNT_QUERY, iso_date(from), iso_date(to));
    if (!period_vouchers) return fail(std::move(period_vouchers).error());
    const bool by_account = account_lines->value_or(0) * 3 < period_vouchers->value_or(0);
    auto st =
        book.db.prepare_cached(by_account ? ACCOUNT_LEDGER_LINES_QUERY : PERIOD_LEDGER_LINES_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, account).bind(2, iso_date(from)).bind(3, iso_date(to));
    std::map<int64_t, LedgerVoucher> vouchers;
    while (st->step()) {
        const int64_t voucher_id = st->column_int64(0);
        const int64_t line_account = st->column_int64(2);
        const int64_t amount = st->column_int64(3);
        auto [it, fresh] = vouchers.try_emplace(voucher_id);
        LedgerVoucher& voucher = it->second;
        if (fresh) {
            voucher.id = voucher_id;
            voucher.date = st->column_text(1);
        }
        if (line_account == account) {
            if (voucher.vtype.empty()) voucher.vtype = st->column_text(4);
            if (voucher.narration.empty()) voucher.narration = st->column_text(5);
            Paise& sum = voucher.by_memo[st->column_text(6)];
            if (__builtin_add_overflow(sum, amount, &sum)) {
                st->reset();
                return fail("integer overflow");
            }
            continue;
        }
        voucher.accounts.push_back(line_account);
        // SQL's ABS fails on the lowest integer rather than wrap around.
        if (amount == INT64_MIN) {
            st->reset();
            return fail("integer overflow");
        }
        const int64_t size = amount < 0 ? -amount : amount;
        if (name_of(line_account) != nullptr &&
            (!voucher.largest_account || size > voucher.largest_size ||
             (size == voucher.largest_size && line_account < *voucher.largest_account))) {
            voucher.largest_account = line_account;
            voucher.largest_size = size;
        }
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());

    std::vector<LedgerVoucher*> ordered;
    ordered.reserve(vouchers.size());
    for (auto& [id, voucher] : vouchers) ordered.push_back(&voucher);
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const LedgerVoucher* a, const LedgerVoucher* b) { return a->date < b->date; });
    std::vector<LedgerRow> rows;
    for (LedgerVoucher* voucher : ordered) {
        std::sort(voucher->accounts.begin(), voucher->accounts.end());
        const int64_t others = std::unique(voucher->accounts.begin(), voucher->accounts.end()) -
                               voucher->accounts.begin();
        std::optional<std::string> against;
        if (voucher->largest_account) against = *name_of(*voucher->largest_account);
        for (auto& [memo, amount] : voucher->by_memo) {
            rows.push_back(LedgerRow{voucher->date, voucher->id, voucher->vtype, voucher->narration,
                                     memo, amount, against, others});
        }
    }
    return rows;
}

// The texts as a row's cells, moved in where an initializer list would copy
// each of them.
template <class... Texts>
std::vector<std::string> cells_of(Texts&&... texts) {
    std::vector<std::string> cells;
    cells.reserve(sizeof...(texts));
    (cells.emplace_back(std::forward<Texts>(texts)), ...);
    return cells;
}

ReportTable ledger_columns() {
    return new_report_table(
        {"Date", "Type", "Particulars", "Against", "Debit", "Credit", "Balance"},
        {false, false, false, false, true, true, true});
}

}  // namespace

Result<DayBookRow> map_day_book_row(Statement& row) {
    DayBookRow out;
    out.id = row.column_int64(0);
    out.date = parse_iso_date(row.column_text(1)).value_or(EPOCH_DATE);
    out.vtype = row.column_text(2);
    out.narration = row.column_text(3);
    out.source = row.column_text(4);
    out.amount = row.column_int64(5);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return out;
}

Result<LedgerRow> map_ledger_row(Statement& row) {
    LedgerRow out;
    out.date = row.column_text(0);
    out.voucher_id = row.column_int64(1);
    out.vtype = row.column_text(2);
    out.narration = row.column_text(3);
    out.memo = row.column_text(4);
    out.amount = row.column_int64(5);
    out.against = row.column_opt_text(6);
    out.others = row.column_int64(7);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return out;
}

Result<std::vector<LedgerRow>> collect_ledger_rows(Statement& statement) {
    return statement.collect_with(map_ledger_row);
}

Result<std::vector<DayBookRow>> day_book_rows(Book& book, Date from, Date to,
                                              std::string_view search) {
    const std::string pattern = fmt::format("%{}%", trim(search));
    auto st = book.db.prepare_cached(DAY_BOOK_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(to)).bind(3, pattern);
    auto rows = st->collect_with(map_day_book_row);
    if (!rows) return fail(std::move(rows).error());
    if (auto filled = fill_debit_totals(book, *rows); !filled) {
        return fail(std::move(filled).error());
    }
    return rows;
}

Result<ReportTable> build_day_book_table(Book& book, Date from, Date to, std::string_view search) {
    ReportTable table = new_report_table({"Date", "No.", "Type", "Narration", "Source", "Amount"},
                                         {false, true, false, false, false, true});
    auto rows = day_book_rows(book, from, to, search);
    if (!rows) return fail(std::move(rows).error());

    table.note = fmt::format("{} vouchers  \u00B7  click a date to view", rows->size());
    table.rows.reserve(rows->size());
    for (DayBookRow& row : *rows) {
        table.rows.push_back(ReportRow{
            RowLink::voucher(row.id),
            cells_of(cell_date(row.date), std::to_string(row.id), std::move(row.vtype),
                     std::move(row.narration), std::move(row.source), format_inr(row.amount)),
            RowStyle::Normal});
    }
    return table;
}

Result<ReportTable> build_ledger_table(Book& book, Date from, Date to,
                                       std::optional<int64_t> account_id) {
    ReportTable table = ledger_columns();
    if (!account_id) {
        table.note = "Choose an account above.";
        return table;
    }
    const int64_t account = *account_id;

    auto nature = book.db.query_one<std::string>(ACCOUNT_NATURE_QUERY, account);
    if (!nature) return fail(std::move(nature).error());
    if (!*nature) return fail(fmt::format("no account with id {}", account));
    const Date year_start = financial_year_bounds(from).start;
    auto capital_id = find_account_id_by_code(book, "CAPITAL");
    if (!capital_id) return fail(std::move(capital_id).error());
    auto drawings_id = find_account_id_by_code(book, "DRAWINGS");
    if (!drawings_id) return fail(std::move(drawings_id).error());

    // Income, expense and drawings accounts begin every financial year at
    // zero; all other accounts carry their whole history.
    const bool yearly = **nature == "I" || **nature == "E" || account == *drawings_id;
    const std::string start = yearly ? iso_date(year_start) : std::string(LOWEST_DATE_TEXT);

    auto rows = read_ledger_rows(book, account, from, to);
    if (!rows) return fail(std::move(rows).error());

    // The period's lines, just read, stand in for the first part of those
    // dated from on.
    std::optional<KnownLines> known;
    if (from <= to) {
        known.emplace(KnownLines{iso_date(to), 0});
        for (const LedgerRow& row : *rows) {
            if (__builtin_add_overflow(known->period, row.amount, &known->period)) {
                return fail("integer overflow");
            }
        }
    }
    auto opening_sum = account_sum_between(book, account, start, iso_date(from), known);
    if (!opening_sum) return fail(std::move(opening_sum).error());
    Paise opening = *opening_sum;
    if (account == *capital_id) {
        auto closed = sum_pnl_with_account_before(book.db, *drawings_id, iso_date(year_start));
        if (!closed) return fail(std::move(closed).error());
        opening += *closed;
    }

    push_total_report_row(
        table, {cell_date(from), "", "Opening balance", "", "", "", format_amount_dr_cr(opening)});
    Paise running = opening;
    Paise debits = 0;
    Paise credits = 0;
    for (LedgerRow& row : *rows) {
        if (row.amount == 0) continue;
        std::string against;
        if (row.against) {
            against = row.others > 1 ? fmt::format("{} (+{} more)", *row.against, row.others - 1)
                                     : *row.against;
        }
        running += row.amount;
        if (row.amount > 0) {
            debits += row.amount;
        } else {
            credits -= row.amount;
        }
        std::string particulars = row.memo.empty()
                                      ? std::move(row.narration)
                                      : fmt::format("{} \u2014 {}", row.narration, row.memo);
        table.rows.push_back(ReportRow{
            RowLink::voucher(row.voucher_id),
            cells_of(cell_date_of_text(row.date), std::move(row.vtype), std::move(particulars),
                     std::move(against), row.amount > 0 ? format_inr(row.amount) : std::string(),
                     row.amount < 0 ? format_inr(-row.amount) : std::string(),
                     format_amount_dr_cr(running)),
            RowStyle::Normal});
    }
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

}  // namespace qm
