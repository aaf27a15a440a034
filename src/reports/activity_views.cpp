/*
 * Builds the period's activity reports: trading results, charges, broker reconciliation and
 * rebuild issues. Trading and charges scan database rows, sum them in ordered maps whose order
 * becomes the row order, and then format the sums; the other two lay out lists obtained
 * ready-made. Each builder creates its table, passes on an error from its source before adding
 * rows, and then fills rows and, where it has them, figures and a note. The cells of a row must
 * follow the headings given when the table was made. Amounts stay integer Paise until format_inr
 * turns them into text.
 */
#include "reports/activity_views.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/column_reader.h"
#include "db/row_collectors.h"
#include "engine/ledger_checks.h"
#include "reports/holdings.h"
#include "reports/segment_labels.h"

namespace qm {

namespace {

// The period's events are read in one plain scan and summed per (kind,
// symbol) in memory: grouping them in the database sorts every event
// through a temporary index first.
constexpr std::string_view TRADING_EVENTS_QUERY =
    "SELECT kind, symbol, qty, buy_value, sell_value, pnl FROM pnl_events WHERE date>=?1 AND "
    "date<=?2";

// The expense heads in the order of their names (which collate without
// case), and the period's lines on them, read through the vouchers' dates
// and the lines' covering index by voucher and summed per (segment, head)
// in memory. The unary plus keeps the planner from walking every line of
// the heads through the index by account instead.
constexpr std::string_view EXPENSE_HEADS_QUERY =
    "SELECT a.id, a.name FROM accounts a JOIN groups g ON g.id=a.group_id WHERE g.nature='E' "
    "ORDER BY a.name";
// The nature='E' condition repeats that of the heads query. The two must stay in step, because
// expense_sums leaves out a line whose account is not among the heads.
constexpr std::string_view EXPENSE_LINES_QUERY =
    "SELECT l.segment, l.account_id, l.amount FROM vouchers v JOIN voucher_lines l ON "
    "l.voucher_id=v.id WHERE v.date>=?1 AND v.date<=?2 AND +l.account_id IN (SELECT a.id FROM "
    "accounts a JOIN groups g ON g.id=a.group_id WHERE g.nature='E')";

// For display only; the queries bind their period through iso_date.
std::string cell_date(Date date) { return format_date(date, "%d-%m-%Y"); }

// The database's own word for a sum that leaves 64 bits.
constexpr std::string_view INTEGER_OVERFLOW = "integer overflow";

// Orders (segment, head) keys, the head by its place among the heads, and
// looks them up by a view of the segment.
struct SegmentHeadLess {
    using is_transparent = void;
    // Templates let a stored pair of strings be compared with a pair holding a view, so looking up
    // a row's group builds no string. Segments compare byte by byte, and equal segments fall back
    // to the head's number, which already stands for its place by name.
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const int segments = std::string_view(a.first).compare(std::string_view(b.first));
        if (segments != 0) return segments < 0;
        return a.second < b.second;
    }
};

// Orders (kind, symbol) keys and looks them up by views of both texts.
struct KindSymbolLess {
    using is_transparent = void;
    // Kind decides first and symbol breaks ties, both byte by byte. Stored keys and looked-up
    // views go through the same comparison, which the map needs to find what it inserted.
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const int kinds = std::string_view(a.first).compare(std::string_view(b.first));
        if (kinds != 0) return kinds < 0;
        return std::string_view(a.second) < std::string_view(b.second);
    }
};

// The P&L and turnover of one kind of events.
struct KindSums {
    // The net result, where losses reduce the sum.
    Paise pnl = 0;
    // The sum of absolute results, where losses add as much as gains.
    Paise turnover = 0;
};

// Fills signed_amount besides the displayed amount. The P&L figures are made through here;
// turnover and charges call the plain builders directly.
ReportFigure signed_figure(std::string label, Paise amount) {
    ReportFigure figure = make_report_amount_figure_owned(std::move(label), amount);
    figure.signed_amount = amount;
    return figure;
}

// One reconciliation row: the label with its kind, the date, both figures
// and broker less books.
Result<std::vector<std::string>> reconciliation_cells(const std::string& label,
                                                      std::string_view what,
                                                      const std::optional<Date>& date, Paise broker,
                                                      Paise books) {
    Paise difference = 0;
    // The builtin reports overflow as true, so difference is used only after this test. Broker
    // 10000 against books 10250 gives -250; the error carries the label, which tells the user
    // which account is affected.
    if (__builtin_sub_overflow(broker, books, &difference)) {
        return fail(fmt::format("{}: broker ledger amounts are out of range", label));
    }
    // A missing date becomes an empty cell, so the row still has one cell for each of the five
    // headings.
    return std::vector<std::string>{fmt::format("{} {}", label, what),
                                    date ? cell_date(*date) : std::string(), format_inr(broker),
                                    format_inr(books), format_inr(difference)};
}

}  // namespace

// Expects rows already grouped, with eight columns in the order read here. TRADING_EVENTS_QUERY
// does not fit: it yields six columns and one row per event.
Result<TradingSummaryRow> map_trading_summary_row(Statement& row) {
    TradingSummaryRow out;
    out.kind = row.column_text(0);
    out.symbol = row.column_text(1);
    out.closings = row.column_int64(2);
    out.qty = row.column_int64(3);
    out.buy_value = row.column_int64(4);
    out.sell_value = row.column_int64(5);
    out.pnl = row.column_int64(6);
    out.turnover = row.column_int64(7);
    // One check after all the reads covers every column; until it passes, the values in out must
    // not be used.
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return out;
}

// Folds the events into one row per kind and symbol in a single pass, adding each event to its
// group and counting it as one closing. The result comes out by kind, then symbol. A period
// without events gives an empty list, not an error.
Result<std::vector<TradingSummaryRow>> trading_summary_rows(Book& book, Date from, Date to) {
    auto st = book.db.prepare_cached(TRADING_EVENTS_QUERY);
    if (!st) return fail(std::move(st).error());
    // Both bounds are inclusive, so equal dates select a single day.
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    // Keyed by (kind, symbol) in byte order, as the database orders texts.
    std::map<std::pair<std::string, std::string>, TradingSummaryRow, KindSymbolLess> groups;
    while (st->step()) {
        ColumnReader row(*st);
        // Kind and symbol are views into the current row and must not be kept across a step. The
        // first event of a group copies them into strings; later events find the group through the
        // views alone.
        const std::string_view kind = row.text_view(0);
        const std::string_view symbol = row.text_view(1);
        const int64_t qty = row.int64(2);
        const Paise buy_value = row.int64(3);
        const Paise sell_value = row.int64(4);
        const Paise pnl = row.int64(5);
        // Tested before the lookup, so a row that failed to read neither opens a group nor changes
        // a sum.
        if (!row.ok()) return fail(row.error());
        auto it = groups.find(std::pair{kind, symbol});
        if (it == groups.end()) {
            TradingSummaryRow fresh;
            fresh.kind = kind;
            fresh.symbol = symbol;
            // The key pair takes its own copies of both texts before emplace moves fresh into the
            // map, so the key is not left with emptied strings.
            it = groups.emplace(std::pair{fresh.kind, fresh.symbol}, std::move(fresh)).first;
        }
        TradingSummaryRow& sums = it->second;
        // The absolute result is this event's share of the turnover: closings of 500 and -200 give
        // a P&L of 300 and a turnover of 700. The negation is checked because the lowest 64-bit
        // value has no positive counterpart.
        Paise magnitude = pnl;
        if (pnl < 0 && __builtin_sub_overflow(Paise{0}, pnl, &magnitude)) {
            return fail(std::string(INTEGER_OVERFLOW));
        }
        // The first sum to overflow ends the whole call. The wrapped value left in the group is
        // never returned, since the map is dropped with the error.
        if (__builtin_add_overflow(sums.qty, qty, &sums.qty) ||
            __builtin_add_overflow(sums.buy_value, buy_value, &sums.buy_value) ||
            __builtin_add_overflow(sums.sell_value, sell_value, &sums.sell_value) ||
            __builtin_add_overflow(sums.pnl, pnl, &sums.pnl) ||
            __builtin_add_overflow(sums.turnover, magnitude, &sums.turnover)) {
            return fail(std::string(INTEGER_OVERFLOW));
        }
        ++sums.closings;
    }
    // The loop also ends when a step fails, so without this check a broken scan would pass for a
    // complete one with totals that are too low.
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    std::vector<TradingSummaryRow> rows;
    rows.reserve(groups.size());
    // Walking the map gives the final order, so no separate sort is needed. Each row carries its
    // own kind and symbol, which is why the key can be ignored.
    for (auto& [key, sums] : groups) rows.push_back(std::move(sums));
    return rows;
}

// Writes one row per kind and symbol, then a total row per kind below all of them, and gathers the
// figures along the way. The grand totals are added up from the kind sums, so they agree with the
// total rows.
Result<ReportTable> build_trading_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table({"Contract / symbol", "Kind", "Closings", "Qty",
                                          "Buy value", "Sell value", "P&L", "Turnover"},
                                         {false, false, true, true, true, true, true, true});
    auto rows = trading_summary_rows(book, from, to);
    if (!rows) return fail(std::move(rows).error());

    std::map<std::string, KindSums> kinds;
    int64_t closings = 0;
    for (const TradingSummaryRow& row : *rows) {
        push_report_row(
            table, {row.symbol, row.kind, std::to_string(row.closings), std::to_string(row.qty),
                    format_inr(row.buy_value), format_inr(row.sell_value), format_inr(row.pnl),
                    format_inr(row.turnover)});
        // The first row of a kind creates its entry with zero sums. The map's order matches the
        // kind order of the rows, so the totals appear in the same sequence.
        KindSums& sums = kinds[row.kind];
        sums.pnl += row.pnl;
        sums.turnover += row.turnover;
        closings += row.closings;
    }

    Paise total_pnl = 0;
    Paise total_turnover = 0;
    for (const auto& [kind, sums] : kinds) {
        // The four empty texts hold the places of closings, quantity, buy value and sell value, so
        // that P&L and turnover land under their own headings.
        push_total_report_row(table, {fmt::format("Total {}", kind), kind, "", "", "", "",
                                      format_inr(sums.pnl), format_inr(sums.turnover)});
        table.figures.push_back(
            signed_figure(fmt::format("{} P&L", segment_display_label(kind)), sums.pnl));
        total_pnl += sums.pnl;
        total_turnover += sums.turnover;
    }
    // These figures are added even when there were no events, so an empty period shows zeros.
    table.figures.push_back(signed_figure("Total P&L", total_pnl));
    table.figures.push_back(make_report_amount_figure("Turnover", total_turnover));
    table.figures.push_back(make_report_text_figure("Closings", std::to_string(closings)));
    table.note =
        "Gross P&L before charges (see Charges by segment). Turnover = sum of absolute P&L per "
        "closing, as used for tax audit.";
    return table;
}

// Numbers the expense heads by their place in the name-ordered list and sums the lines under
// (segment, place). The place serves twice: it sorts the heads the way the database orders names,
// and it indexes the list when the name is needed. Two heads with the same name stay separate,
// because their places differ.
Result<std::vector<TextTextAmountRow>> expense_sums(Book& book, Date from, Date to) {
    auto heads = book.db.query_all<std::tuple<int64_t, std::string>>(EXPENSE_HEADS_QUERY);
    if (!heads) return fail(std::move(heads).error());
    // Each head's place in name order, by account id.
    std::map<int64_t, size_t> place_of;
    for (size_t i = 0; i < heads->size(); ++i) place_of.emplace(std::get<0>((*heads)[i]), i);

    auto st = book.db.prepare_cached(EXPENSE_LINES_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    std::map<std::pair<std::string, size_t>, Paise, SegmentHeadLess> sums;
    while (st->step()) {
        ColumnReader row(*st);
        const std::string_view segment = row.text_view(0);
        const int64_t account = row.int64(1);
        const Paise amount = row.int64(2);
        if (!row.ok()) return fail(row.error());
        auto head = place_of.find(account);
        // A line whose account has no place among the heads can be neither sorted nor named, so it
        // is left out.
        if (head == place_of.end()) continue;
        auto it = sums.find(std::pair{segment, head->second});
        // A new key starts at 0, so its first amount passes through the same checked addition as
        // later ones.
        if (it == sums.end())
            it = sums.emplace(std::pair{std::string(segment), head->second}, 0).first;
        if (__builtin_add_overflow(it->second, amount, &it->second)) {
            return fail(std::string(INTEGER_OVERFLOW));
        }
    }
    // As with the trading events, the end of the loop alone does not prove that every line was
    // read.
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    std::vector<TextTextAmountRow> rows;
    rows.reserve(sums.size());
    for (auto& [key, amount] : sums) {
        // The place is turned back into the head's name only here, so heads must stay unchanged
        // until the rows are built.
        rows.push_back(TextTextAmountRow{key.first, std::get<1>((*heads)[key.second]), amount});
    }
    return rows;
}

// Writes the sums segment by segment, closing each with a total row. It relies on expense_sums
// returning the rows of one segment next to each other; scattered rows would produce several
// totals for the same segment.
Result<ReportTable> build_charges_table(Book& book, Date from, Date to) {
    ReportTable table =
        new_report_table({"Segment", "Expense head", "Amount"}, {false, false, true});
    auto rows = expense_sums(book, from, to);
    if (!rows) return fail(std::move(rows).error());

    // Rows come by stored code, so lines without a segment lead under
    // GENERAL, while the figures follow the segment texts themselves.
    std::map<std::string, Paise> by_segment;
    // Empty until the first row has been handled, which keeps a total from being written before
    // any segment has started.
    std::optional<std::string> current;
    Paise running = 0;
    for (const auto& [code, account, amount] : *rows) {
        const std::string segment = code.empty() ? "GENERAL" : code;
        // Lines without a segment and lines stored as GENERAL add up to one figure here, although
        // their rows can stand apart.
        by_segment[segment] += amount;
        // A change of segment first writes the total of the one just finished. Amounts of 100 and
        // 50 without a segment, then 30 under FNO, give two GENERAL rows, a total of 150, the FNO
        // row and a total of 30.
        if (current && *current != segment) {
            push_total_report_row(table,
                                  {fmt::format("Total {}", *current), "", format_inr(running)});
            running = 0;
        }
        current = segment;
        push_report_row(table, {segment, account, format_inr(amount)});
        running += amount;
    }
    // The last segment has no following row to close it, so its total is written here. An empty
    // period leaves current unset and gets no total row.
    if (current) {
        push_total_report_row(table, {fmt::format("Total {}", *current), "", format_inr(running)});
    }

    Paise total = 0;
    for (const auto& [segment, sum] : by_segment) {
        // The figures carry the display label, while the table rows show the segment text itself.
        table.figures.push_back(
            make_report_amount_figure_owned(segment_display_label(segment), sum));
        total += sum;
    }
    // Added even without any rows, in which case the total is 0.
    table.figures.push_back(make_report_amount_figure("Total charges", total));
    return table;
}

// Places all closing checks first as heading rows, then the opening checks as ordinary rows, both
// through the same cell builder. A difference that overflows in any check fails the whole table,
// so no partly filled report is returned.
Result<ReportTable> build_reconciliation_table(Book& book, Date from, Date to) {
    ReportTable table =
        new_report_table({"Broker account", "Date", "As per broker", "As per books", "Difference"},
                         {false, false, true, true, true});
    auto checks = check_ledger_period(book, from, to);
    if (!checks) return fail(std::move(checks).error());
    for (const LedgerClosingCheck& check : checks->closings) {
        auto cells = reconciliation_cells(check.label, "closing", check.date, check.broker_figure,
                                          check.books_figure);
        if (!cells) return fail(std::move(cells).error());
        // The cells are moved out of the result, which is allowed only because the error case has
        // already returned.
        push_heading_report_row(table, std::move(*cells));
    }
    for (const LedgerOpeningCheck& check : checks->openings) {
        auto cells = reconciliation_cells(check.label, "opening", check.date, check.broker_figure,
                                          check.books_figure);
        if (!cells) return fail(std::move(cells).error());
        push_report_row(table, std::move(*cells));
    }

    table.note =
        "Positive = broker owes you. Opening rows check each year's ledger opening against the "
        "books' previous-year closing. A few paise of difference come from the broker's "
        "fractional-paise ledger. F&O margin still blocked on the date is added back to the "
        "broker's figure: it is your money, and the books ignore margin entries.";
    return table;
}

// Sorts the issues into a warnings group and an information group, each under a heading row with
// its count. Within a group they keep the order of the list received, and a severity other than
// WARN or INFO appears in neither.
Result<ReportTable> build_issues_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table({"Date", "Severity", "Message"}, {false, false, false});
    auto issues = issues_between(book, from, to);
    if (!issues) return fail(std::move(issues).error());

    size_t warnings = 0;
    for (const IssueRow& issue : *issues) {
        // Counted ahead of the layout, because the information group has to know whether warnings
        // exist before any row is written.
        if (issue.severity == "WARN") ++warnings;
    }
    struct Group {
        // Compared exactly with the stored severity. The views refer to string literals, so they
        // stay valid throughout.
        std::string_view severity;
        std::string_view title;
        // False puts the group's heading row among the table's collapsed rows.
        bool open;
        RowStyle style;
    };
    // Information starts folded whenever there is a warning to look at.
    const Group groups[] = {
        {"WARN", "Warnings", true, RowStyle::Warning},
        {"INFO", "Information", warnings == 0, RowStyle::Normal},
    };
    for (const Group& group : groups) {
        // Holds pointers into the issues list, which is not modified while the rows are built, so
        // nothing is copied until the cells are made.
        std::vector<const IssueRow*> members;
        for (const IssueRow& issue : *issues) {
            if (issue.severity == group.severity) members.push_back(&issue);
        }
        // A group without issues gets no heading row, so an empty period leaves the table with its
        // note alone.
        if (members.empty()) continue;
        // Must run before the push, while the row count is still the index the heading is about to
        // take. With two warnings the heading and its members fill rows 0 to 2, so the information
        // heading is recorded as 3.
        if (!group.open) table.collapsed_rows.insert(table.rows.size());
        table.rows.push_back(
            ReportRow{RowLink::none(),
                      {fmt::format("{} ({})", group.title, members.size()), "", ""},
                      RowStyle::Group});
        for (const IssueRow* issue : members) {
            // An issue without a date gets an empty first cell, which keeps severity and message
            // under their headings.
            table.rows.push_back(ReportRow{RowLink::none(),
                                           {issue->date ? cell_date(*issue->date) : std::string(),
                                            issue->severity, issue->message},
                                           group.style});
        }
    }
    table.note =
        "From the last rebuild. Fix the source data (import missing files or opening holdings) "
        "and the books rebuild automatically.";
    return table;
}

}  // namespace qm
