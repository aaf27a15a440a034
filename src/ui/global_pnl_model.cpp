/*
 * Turns the income and expense voucher lines of a book into the sums the Global P&L page shows.
 * compute_global_pnl reads two id maps and the broker labels, then the lines, and hands them to
 * group_pnl_lines, which gives a line its kind, category, financial year and broker and adds its
 * amount to several maps at once. load_global_pnl is the entry per frame: it keeps the result in
 * the App and recomputes when its change checks call for it. The grouping steps touch no database,
 * and a failing query ends the recompute with its error.
 */
#include "ui/global_pnl_model.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "app.h"
#include "db/accounts.h"
#include "db/book_settings.h"
#include "db/broker_registry.h"

namespace qm {

void PnlTotals::add(PnlKind kind, Paise amount) {
    switch (kind) {
        case PnlKind::Gross:
            gross += amount;
            break;
        case PnlKind::Charges:
            charges += amount;
            break;
        case PnlKind::Other:
            other += amount;
            break;
    }
}

// Voucher lines hold income as a negative amount, so -l.amount turns it positive. The filter on
// g.nature keeps income and expense groups, IFNULL gives accounts without a code an empty string,
// and the column order must stay the one map_pnl_line_row reads by index.
const std::string_view PNL_LINE_SQL =
    "SELECT v.date, v.source, v.source_ref, l.segment, IFNULL(a.code, ''), g.name, -l.amount\n"
    "             FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id JOIN accounts a ON "
    "a.id=l.account_id\n"
    "             JOIN groups g ON g.id=a.group_id WHERE g.nature IN ('I','E')";

Result<std::unordered_map<int64_t, int64_t>> query_id_map(Book& book, std::string_view sql) {
    auto st = book.db.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    std::unordered_map<int64_t, int64_t> map;
    while (st->step()) {
        const int64_t key = st->column_int64(0);
        const int64_t value = st->column_int64(1);
        // Checked after both reads, so a row with a column of the wrong type never enters the map;
        // the status below then reports it.
        if (!st->ok()) break;
        map[key] = value;
    }
    // step() returns false at the end and on failure alike, so the status tells a full read from a
    // broken one.
    if (auto done = st->status(); !done) return std::unexpected(done.error());
    return map;
}

Result<std::unordered_map<int64_t, std::string>> build_broker_labels(Book& book) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return std::unexpected(accounts.error());
    std::unordered_map<int64_t, std::string> labels;
    for (const BrokerAccountRow& row : *accounts) {
        labels[row.id] = fmt::format("{} {}", broker_display_name(row.broker), row.client_code);
    }
    return labels;
}

Result<PnlLine> map_pnl_line_row(Statement& row) {
    PnlLine line{row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3),
                 row.column_text(4), row.column_text(5), row.column_int64(6)};
    if (auto ok = row.status(); !ok) return std::unexpected(ok.error());
    return line;
}

namespace {

// The first match wins, so the order of the tests matters: an "Indirect Expenses" line with
// segment FNO is "Account charges", and otherwise an MF_ account with segment CASH is "Mutual
// funds". A name returned here must also stand in PNL_CATEGORY_ORDER, or select_mapped_keys would
// leave it out of the list.
std::string_view category_of(const PnlLine& line) {
    if (line.group_name == "Indirect Expenses") return "Account charges";
    if (line.account_code.starts_with("MF_")) return "Mutual funds";
    if (line.segment == "MF") return "Mutual funds";
    if (line.account_code.starts_with("GSEC")) return "Govt securities";
    if (line.segment == "FNO") return "F&O";
    if (line.segment == "CDS") return "Currency";
    if (line.segment == "CASH" || line.segment == "DELIVERY") return "Equity delivery";
    if (line.segment == "COMM") return "Commodity";
    if (line.segment == "INTRADAY") return "Intraday equity";
    return "Other";
}

std::string fy_label_of(Date start) { return financial_year_label(static_cast<int>(start.year())); }

// The parts of text split at every separator (empty parts kept).
std::vector<std::string_view> split_all(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(separator, from);
        // The rest after the last separator is a part even when empty, so the result has at least
        // one part and callers may read parts[0] unchecked: "" gives one empty part, "a::b" gives
        // a, empty, b.
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(from));
            return parts;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

std::optional<int64_t> mapped(const std::unordered_map<int64_t, int64_t>& map,
                              std::optional<int64_t> key) {
    if (!key) return std::nullopt;
    auto found = map.find(*key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The source decides how the reference is read. CN and plain LEDGER references are ids to look up
// in a map; the YE-, TB and MTM forms carry the broker account id in the text itself. A reference
// that does not fit its form gives none.
std::optional<int64_t> broker_account_of(const PnlLine& line,
                                         const std::unordered_map<int64_t, int64_t>& notes,
                                         const std::unordered_map<int64_t, int64_t>& ledger) {
    const std::string_view ref = line.source_ref;
    if (line.source == "CN") return mapped(notes, parse_pnl_id(ref));
    if (line.source == "LEDGER") {
        if (ref.starts_with("YE-")) {
            // The search starts behind "YE-": "YE-2024:7" has its colon at index 7 and yields
            // account 7.
            const size_t colon = ref.find(':', 3);
            if (colon == std::string_view::npos) return std::nullopt;
            return parse_pnl_id(ref.substr(colon + 1));
        }
        return mapped(ledger, parse_pnl_id(ref));
    }
    if (line.source == "TB") {
        // With no '|' find gives npos and substr takes the whole reference, so "12|x" and "12"
        // both yield 12.
        const std::string_view head = ref.substr(0, ref.find('|'));
        if (head.empty()) return std::nullopt;
        return parse_pnl_id(head);
    }
    if (line.source == "MTM") {
        const auto parts = split_all(ref, ':');
        // The id is the third part after fv or fv-rev ("fv:x:12" gives 12) and the second after
        // exp or flat ("exp:5" gives 5). The size checks keep shorter references from reading past
        // the end.
        if (parts[0] == "fv" || parts[0] == "fv-rev") {
            return parts.size() < 3 ? std::nullopt : parse_pnl_id(parts[2]);
        }
        if (parts[0] == "exp" || parts[0] == "flat") {
            return parts.size() < 2 ? std::nullopt : parse_pnl_id(parts[1]);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PnlClassification> classify_pnl_line(const PnlLine& line) {
    const std::optional<Date> date = parse_iso_date(line.date);
    if (!date) return std::nullopt;
    // Kind and category are decided apart: an "Indirect Expenses" line stays Other here while
    // category_of calls it "Account charges".
    PnlKind kind = PnlKind::Other;
    if (line.group_name == "Capital Gains" || line.group_name == "Business Income") {
        kind = PnlKind::Gross;
    } else if (line.group_name == "Trading Expenses") {
        kind = PnlKind::Charges;
    }
    return PnlClassification{*date, kind, financial_year_bounds(*date).start, category_of(line)};
}

std::optional<int64_t> parse_pnl_id(std::string_view text) {
    // from_chars takes a "-" but not a "+".
    bool plus = false;
    if (text.starts_with('+')) {
        plus = true;
        text.remove_prefix(1);
    }
    // With the plus already removed, "+-5" would read as -5 without this test.
    if (text.empty() || (plus && text.starts_with('-'))) return std::nullopt;
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int64_t value = 0;
    // The digits are known to be good here, so what can still fail is the range:
    // "9223372036854775808" is one above the largest int64_t and gives none.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string resolve_pnl_broker(const PnlLine& line,
                               const std::unordered_map<int64_t, int64_t>& contract_note_map,
                               const std::unordered_map<int64_t, int64_t>& ledger_map,
                               const std::unordered_map<int64_t, std::string>& labels) {
    if (auto id = broker_account_of(line, contract_note_map, ledger_map)) {
        if (auto found = labels.find(*id); found != labels.end()) return found->second;
    }
    return std::string(PNL_MANUAL_BROKER);
}

std::vector<std::string> collect_fy_filter_options(const std::map<Date, PnlTotals>& by_fy) {
    std::vector<std::string> labels;
    labels.reserve(by_fy.size());
    for (const auto& [start, totals] : by_fy) labels.push_back(fy_label_of(start));
    return labels;
}

std::vector<std::string> select_mapped_keys(const std::map<std::string, PnlTotals>& by_category) {
    std::vector<std::string> keys;
    for (std::string_view name : PNL_CATEGORY_ORDER) {
        if (by_category.contains(std::string(name))) keys.emplace_back(name);
    }
    return keys;
}

GlobalPnlData group_pnl_lines(const std::vector<PnlLine>& lines,
                              const std::unordered_map<int64_t, int64_t>& contract_note_map,
                              const std::unordered_map<int64_t, int64_t>& ledger_map,
                              const std::unordered_map<int64_t, std::string>& labels) {
    GlobalPnlData data;
    // by_fy, by_broker and by_category serve for their sorted keys; the sums that leave this
    // function are those in totals, by_day and by_fy_category_broker.
    std::map<Date, PnlTotals> by_fy;
    std::map<std::string, PnlTotals> by_broker;
    std::map<std::string, PnlTotals> by_category;
    std::map<std::tuple<Date, std::string, std::string>, PnlTotals> by_day;
    // Lines of one year share the label: it is made once per year.
    std::map<Date, std::string> fy_labels;
    for (const PnlLine& line : lines) {
        const auto classified = classify_pnl_line(line);
        if (!classified) continue;
        std::string broker = resolve_pnl_broker(line, contract_note_map, ledger_map, labels);
        std::string category(classified->category);
        auto label = fy_labels.try_emplace(classified->fy_start, "").first;
        // An empty label marks a year just inserted by try_emplace, which leaves an existing entry
        // alone.
        if (label->second.empty()) label->second = fy_label_of(classified->fy_start);
        const PnlKind kind = classified->kind;
        by_fy[classified->fy_start].add(kind, line.amount);
        by_broker[broker].add(kind, line.amount);
        by_category[category].add(kind, line.amount);
        by_day[{classified->date, category, broker}].add(kind, line.amount);
        // Must come last of the uses of category and broker, since it moves both strings away.
        data.by_fy_category_broker[{label->second, std::move(category), std::move(broker)}].add(
            kind, line.amount);
        data.totals.add(kind, line.amount);
    }
    data.fy_labels = collect_fy_filter_options(by_fy);
    for (const auto& [broker, totals] : by_broker) data.broker_labels.push_back(broker);
    data.categories = select_mapped_keys(by_category);
    std::vector<PnlDailyEntry> daily;
    daily.reserve(by_day.size());
    // The map order carries over: the entries are sorted by date, then category, then broker, one
    // per combination.
    for (auto& [key, totals] : by_day) {
        daily.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), totals});
    }
    data.daily = std::make_shared<const std::vector<PnlDailyEntry>>(std::move(daily));
    return data;
}

Result<GlobalPnlData> compute_global_pnl(Book& book) {
    auto notes = query_id_map(book, "SELECT id, broker_account_id FROM contract_notes");
    if (!notes) return std::unexpected(notes.error());
    auto ledger = query_id_map(book, "SELECT id, broker_account_id FROM broker_ledger");
    if (!ledger) return std::unexpected(ledger.error());
    auto labels = build_broker_labels(book);
    if (!labels) return std::unexpected(labels.error());

    auto st = book.db.prepare_cached(PNL_LINE_SQL);
    if (!st) return std::unexpected(st.error());
    std::vector<PnlLine> lines;
    while (st->step()) {
        auto line = map_pnl_line_row(*st);
        if (!line) return std::unexpected(line.error());
        lines.push_back(std::move(*line));
    }
    if (auto done = st->status(); !done) return std::unexpected(done.error());
    return group_pnl_lines(lines, *notes, *ledger, *labels);
}

std::vector<PnlSummaryRow> pnl_summary_rows(const GlobalPnlData& data,
                                            const Result<BalancesAsOn>& balances) {
    const Paise net = data.totals.net();
    // Without balances the unrealised figure is 0, so Global P&L equals the net profit. With net
    // 50, holdings worth 120 and a cost of 100, it is 50 + 20 = 70.
    const Paise unrealised = balances ? balances->holdings_value - balances->holdings_cost : 0;
    return {
        {"Gross profit", data.totals.gross, "trading results before charges"},
        {"Charges", data.totals.charges, "brokerage, STT / CTT, DP and other trading charges"},
        {"Net profit", net, "after charges and other income / expenses"},
        {"Unrealised on holdings", unrealised, "holdings today less their cost"},
        {"Global P&L", net + unrealised, "net profit plus unrealised"},
    };
}

std::vector<PnlSummaryRow> pnl_summary_rows(const GlobalPnlData& data, Book& book) {
    return pnl_summary_rows(data, balances_as_on(book, today_local_date()));
}

void load_global_pnl(App& app) {
    if (!app.book) return;
    // Nothing written since the stamp last held: it holds still, and the
    // stamp's scan of every line is spared in the frames between changes.
    const std::optional<ChangeMark> mark = app.book->db.change_mark();
    if (app.global_pnl && mark && app.global_pnl_mark == mark) return;
    GlobalPnlStamp stamp{voucher_lines_stamp(*app.book), app.book->path.string()};
    if (app.global_pnl && app.global_pnl_stamp == stamp) {
        // The lines are unchanged although the mark moved or is absent; keeping the new mark lets
        // the next frame stop at the quick test above.
        app.global_pnl_mark = mark;
        return;
    }
    if (auto data = compute_global_pnl(*app.book)) {
        // The stamp and mark were taken before the recompute, so they describe nothing newer than
        // what was summed.
        app.global_pnl = std::move(*data);
        app.global_pnl_stamp = std::move(stamp);
        app.global_pnl_mark = mark;
    } else {
        // Nothing is held, so the next frame tries again.
        app.global_pnl.reset();
    }
}

}  // namespace qm
