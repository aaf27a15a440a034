/*
 * Reads the broker's funds ledger for evidence about trades that have no contract note, and
 * settles which ledger line or account a trade day goes with. For commodity twins the parts run in
 * a chain: load_linked_ledger_accounts finds the pairs and their ledger lines,
 * commodity_position_windows turns trade rows of those main accounts into open-position windows,
 * and note_belongs_to_twin weighs the lines, with a window's end when it is given one. The
 * auction, obligation and account-label readers each stand alone. They share no state beyond the
 * book: results are returned by value, and a database error discards whatever was gathered so far.
 */
#include "engine/ledger_evidence.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "charges/charge_rate_lookup.h"
#include "db/book.h"
#include "db/column_reader.h"
#include "engine/engine_ops.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_narration.h"
#include "text/text.h"

namespace qm {

namespace {

// Joins a broker's accounts to themselves: ?1 is the broker and ?2 the suffix, so client code AB12
// pairs with AB12-COM. The order by id settles which twin stays should a main account match more
// than one.
constexpr std::string_view TWIN_PAIRS_SQL =
    "SELECT b.id, c.id, c.account_id, c.broker||' '||c.client_code FROM broker_accounts b\n"
    "JOIN broker_accounts c ON c.broker=b.broker AND c.client_code=b.client_code||?2\n"
    "WHERE b.broker=?1 ORDER BY b.id, c.id";

// A row whose vtype is NULL drops out too, since NOT LIKE on NULL is not true in SQL. The amount
// is credit less debit, the same sign as a note's amount with sales positive, so the two can be
// compared directly.
constexpr std::string_view TWIN_LEDGER_SQL =
    "SELECT broker_account_id, date, cost_center, credit - debit FROM broker_ledger\n"
    "WHERE is_opening=0 AND date IS NOT NULL AND LOWER(vtype) NOT LIKE 'bank%' ORDER BY id";

// The amount here is debit less credit, the reverse of the other ledger queries in these readers,
// so a settlement charged to the account comes out positive.
constexpr std::string_view AUCTION_LEDGER_SQL =
    "SELECT id, broker_account_id, date, particulars, debit - credit FROM broker_ledger "
    "WHERE is_opening=0 AND date IS NOT NULL ORDER BY id";

constexpr std::string_view OBLIGATIONS_SQL =
    "SELECT broker_account_id, date, particulars, cost_center, vtype, credit - debit FROM "
    "broker_ledger\n"
    "WHERE is_opening=0 AND date IS NOT NULL ORDER BY id";

constexpr std::string_view BROKER_ACCOUNT_INFO_SQL =
    "SELECT account_id, broker||' '||client_code, broker FROM broker_accounts WHERE id=?1";

constexpr std::string_view TWIN_BROKER = "ZERODHA";
constexpr std::string_view TWIN_SUFFIX = "-COM";

// A position left open is looked for in the ledgers up to 45 days on.
constexpr int WINDOW_DAYS = 45;
// Rule 3 of the twin test looks 4 days either way.
constexpr int NEAR_DAYS = 4;
// Auction settlement numbers are named within 4 days of the trades, and
// the settlement itself is booked within 10.
constexpr int AUCTION_NUMBER_DAYS = 4;
constexpr int AUCTION_LINE_DAYS = 10;

// Both markers must stay in lower case: parse_ledger_amount_row folds the particulars before they
// are searched, so a capital letter here would match nothing.
constexpr std::string_view SETTLEMENT_NUMBER_MARKER = "settlement number:";
constexpr std::string_view AUCTION_VALUE_MARKER = "auction settlement value for";

Paise abs_paise(Paise amount) { return amount < 0 ? -amount : amount; }

int abs_days(Date a, Date b) { return std::abs(days_between(a, b)); }

}  // namespace

// --- commodity twin accounts ---------------------------------------------------

Result<LinkedLedgers> load_linked_ledger_accounts(Book& book) {
    LinkedLedgers out;
    {
        auto st = book.db.prepare_cached(TWIN_PAIRS_SQL);
        if (!st) return fail(std::move(st).error());
        st->bind(1, TWIN_BROKER).bind(2, TWIN_SUFFIX);
        while (st->step()) {
            ColumnReader col(*st);
            const int64_t main = col.int64(0);
            LinkedAccount twin{col.int64(1), col.int64(2), col.text(3)};
            if (!col.ok()) return fail(col.error());
            // A later row replaces an earlier one, so of several twins the one with the highest id
            // is kept.
            out.pairs.insert_or_assign(main, std::move(twin));
        }
        // step() returns false both at the end of the rows and on an error; only the status tells
        // them apart. Without this check a read that broke off halfway would pass for a complete
        // one.
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }
    // With no twins there is nothing to compare, so the ledger is not scanned at all.
    if (out.pairs.empty()) return out;

    std::set<int64_t> accounts;
    for (const auto& [main, twin] : out.pairs) {
        accounts.insert(main);
        accounts.insert(twin.broker_account_id);
    }
    auto st = book.db.prepare_cached(TWIN_LEDGER_SQL);
    if (!st) return fail(std::move(st).error());
    while (st->step()) {
        ColumnReader col(*st);
        const int64_t account = col.int64(0);
        const std::string date_text = col.text(1);
        const std::string cost_center = col.text(2);
        const Paise amount = col.int64(3);
        if (!col.ok()) continue;
        if (!accounts.contains(account)) continue;
        if (segment_of_cost_center(cost_center) != Segment::Comm) continue;
        const std::optional<Date> date = parse_iso_date(date_text);
        if (!date) continue;
        // Lines stay in id order, which need not be date order; note_belongs_to_twin therefore
        // scans the whole list and does not stop at the first later date.
        out.lines[account].emplace_back(*date, amount);
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return out;
}

CommodityWindows commodity_position_windows(std::span<const TradebookTrade> rows,
                                            const std::map<int64_t, LinkedAccount>& pairs) {
    // (main account, symbol) -> signed quantity bought per trade date.
    std::map<std::pair<int64_t, std::string>, std::map<Date, int64_t>> per_symbol;
    for (const TradebookTrade& row : rows) {
        if (row.segment != Segment::Comm || is_option_symbol(row.symbol)) continue;
        if (!pairs.contains(row.broker_account_id)) continue;
        // Trades of one day are netted, so a purchase and sale of 10 on the same day leave the
        // running position as it was. The day still gets an entry, and with it a window if an
        // earlier position remains open.
        per_symbol[{row.broker_account_id, row.symbol}][row.trade_date] +=
            row.side == 'B' ? row.qty : -row.qty;
    }

    CommodityWindows windows;
    for (const auto& [key, by_date] : per_symbol) {
        std::vector<std::pair<Date, int64_t>> days;  // (date, position after it)
        int64_t position = 0;
        for (const auto& [date, qty] : by_date) {
            position += qty;
            days.emplace_back(date, position);
        }
        std::optional<Date> next_flat;
        // Walks backwards so that next_flat is already the nearest later flat day. Bought 10 on 1
        // March and sold 10 on 20 March: the 20th sets next_flat, then the 1st ends at 20 March
        // rather than at 15 April, 45 days on. Without the sale it would end on 15 April. A day
        // that ends flat opens no window for its symbol.
        for (size_t i = days.size(); i-- > 0;) {
            const auto& [date, after] = days[i];
            if (after != 0) {
                Date end = add_days(date, WINDOW_DAYS);
                if (next_flat && *next_flat < end) end = *next_flat;
                auto [it, added] = windows.try_emplace({key.first, date}, end);
                // Another symbol of the same account and day may already have set an end; it is
                // only ever moved later, so the window covers the longest-lived position.
                if (!added && it->second < end) it->second = end;
            } else {
                next_flat = date;
            }
        }
    }
    return windows;
}

bool note_belongs_to_twin(const LinkedLedgers& ledgers, int64_t main_account, int64_t twin_account,
                          Date date, bool compare, Paise amount, std::optional<Date> window_end) {
    // Static so that lines_of can return a reference for an account without lines; a local empty
    // vector made inside the lambda would be gone by the time it is read.
    static const std::vector<std::pair<Date, Paise>> NO_LINES;
    const auto lines_of = [&](int64_t account) -> const std::vector<std::pair<Date, Paise>>& {
        auto it = ledgers.lines.find(account);
        return it == ledgers.lines.end() ? NO_LINES : it->second;
    };
    // A fiftieth of the amount, but at least 5000 paise: an amount of 1000000 allows 20000 either
    // way, while 100000 would give 2000 and so gets 5000. The floor stops mattering above 250000.
    const Paise slack = std::max(abs_paise(amount) / 50, Paise{5000});
    const auto matches = [&](int64_t account, int days) {
        for (const auto& [day, line_amount] : lines_of(account)) {
            if (abs_days(day, date) > days) continue;
            if (compare && abs_paise(line_amount - amount) > slack) continue;
            return true;
        }
        return false;
    };
    // Counts distinct days, so several lines on one day weigh as one, and ignores amounts even
    // when compare is set. It dereferences window_end, so it may be called only when there is one.
    const auto days_inside_window = [&](int64_t account) {
        std::set<Date> days;
        for (const auto& [day, line_amount] : lines_of(account)) {
            if (date < day && day < *window_end) days.insert(day);
        }
        return days.size();
    };

    const bool main_today = matches(main_account, 0);
    const bool twin_today = matches(twin_account, 0);
    // Decides only when exactly one ledger has a matching line that day; both or neither leaves
    // the question to the next rule.
    if (main_today != twin_today) return twin_today;
    if (window_end) {
        const size_t main_days = days_inside_window(main_account);
        const size_t twin_days = days_inside_window(twin_account);
        if (main_days != twin_days) return main_days < twin_days;
    }
    // The main account is asked first, so the note stays there when both ledgers have a line
    // nearby, and also when neither has.
    if (matches(main_account, NEAR_DAYS)) return false;
    return matches(twin_account, NEAR_DAYS);
}

// --- auction settlements ---------------------------------------------------------

Result<AuctionAmounts> load_auction_lines(Book& book, std::span<const TradebookTrade> rows) {
    std::map<std::pair<int64_t, Date>, Paise> values;
    for (const TradebookTrade& row : rows) {
        if (!row.auction_or_reversal || row.off_market) continue;
        // The trade price times the quantity, whatever the side or segment.
        values[{row.broker_account_id, row.trade_date}] +=
            trade_value_paise(row.price, row.qty, std::nullopt, 'S');
    }
    AuctionAmounts out;
    if (values.empty()) return out;

    auto st = book.db.prepare_cached(AUCTION_LEDGER_SQL);
    if (!st) return fail(std::move(st).error());
    // broker account id -> its lines in id order.
    std::map<int64_t, std::vector<LedgerAmountLine>> lines;
    while (st->step()) {
        auto raw = map_ledger_amount_row(*st);
        // A row that does not convert is skipped here, unlike a database error, which ends the
        // loop and is caught by the status below.
        if (!raw) continue;
        if (auto line = parse_ledger_amount_row(*raw)) {
            lines[line->broker_account_id].push_back(std::move(*line));
        }
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());

    std::set<int64_t> chosen;  // line ids already serving a day
    // Days are served in account and date order, and each takes its line for good. When one line
    // lies within reach of both 3 and 4 March, the 3rd has first claim on it.
    for (const auto& [key, value] : values) {
        const auto [account, day] = key;
        auto found = lines.find(account);
        if (found == lines.end()) continue;
        const std::vector<LedgerAmountLine>& account_lines = found->second;
        const auto within = [&](const LedgerAmountLine& line, int days) {
            // Only lines on or after the trade day count; one dated earlier gives a negative
            // distance and is refused.
            const int after = days_between(day, line.date);
            return after >= 0 && after <= days;
        };

        // Settlement numbers must be gathered before the lines are ranked, since a value line may
        // come earlier in id order than the line that names its number.
        std::set<std::string> numbers;
        for (const LedgerAmountLine& line : account_lines) {
            if (!within(line, AUCTION_NUMBER_DAYS)) continue;
            if (auto number = text_after_marker(line.particulars, SETTLEMENT_NUMBER_MARKER)) {
                numbers.insert(std::move(*number));
            }
        }

        const LedgerAmountLine* best = nullptr;
        bool best_named = false;
        Paise best_gap = 0;
        for (const LedgerAmountLine& line : account_lines) {
            if (chosen.contains(line.id) || !within(line, AUCTION_LINE_DAYS)) continue;
            if (line.particulars.find(AUCTION_VALUE_MARKER) == std::string::npos) continue;
            const std::optional<std::string> number =
                text_after_marker(line.particulars, AUCTION_VALUE_MARKER);
            const bool named = number && numbers.contains(*number);
            const Paise gap = abs_paise(line.amount - value);
            // The limit on the gap binds only lines without a known settlement number: for trades
            // worth 100000 paise they must lie between 75000 and 125000, while a named one passes
            // at any amount.
            if (!named && gap > value / 4) continue;
            // A named settlement first, then the nearer amount; the earlier
            // line stays on a tie.
            if (best && (best_named > named || (best_named == named && best_gap <= gap))) continue;
            best = &line;
            best_named = named;
            best_gap = gap;
        }
        // A day without a suitable line gets no entry, which callers can tell apart from a
        // settlement of zero.
        if (!best) continue;
        chosen.insert(best->id);
        out[key] = best->amount;
    }
    return out;
}

// --- obligations -------------------------------------------------------------------

namespace {

// to_lower_unicode of the text, which for ASCII is to_lower_ascii's.
std::string lowered(std::string_view text) {
    return is_ascii(text) ? to_lower_ascii(text) : to_lower_unicode(text);
}

}  // namespace

Result<ObligationSums> sum_ledger_obligations(Book& book) {
    auto st = book.db.prepare_cached(OBLIGATIONS_SQL);
    if (!st) return fail(std::move(st).error());
    ObligationSums sums;
    while (st->step()) {
        ColumnReader col(*st);
        const int64_t account = col.int64(0);
        const std::string_view date_text = col.text_view(1);
        const std::string_view particulars_text = col.text_view(2);
        const std::string_view cost_center = col.text_view(3);
        const std::string_view vtype_text = col.text_view(4);
        const Paise amount = col.int64(5);
        if (!col.ok()) continue;
        const std::string particulars = lowered(particulars_text);
        const std::string vtype = lowered(vtype_text);
        // Exclusions come before the obligation test, so a margin line or delivery voucher stays
        // out even if its narration would also pass as an obligation.
        if (is_margin_narration(particulars)) continue;
        if (vtype.find("delivery voucher") != std::string::npos) continue;
        if (!is_obligation_narration(vtype, particulars)) continue;
        const std::optional<Segment> segment = segment_of_cost_center(cost_center);
        if (!segment) continue;
        const std::optional<Date> date = parse_iso_date(date_text);
        if (!date) continue;
        // A new key starts at zero. Lines that cancel out, such as 500 and -500, leave an entry of
        // 0 rather than none.
        sums[{account, *segment, *date}] += amount;
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return sums;
}

// --- broker accounts -----------------------------------------------------------------

Result<std::optional<BrokerAccountInfo>> load_broker_account_info(Book& book,
                                                                  int64_t broker_account_id) {
    auto st = book.db.prepare_cached(BROKER_ACCOUNT_INFO_SQL);
    if (!st) return fail(std::move(st).error());
    st->bind(1, broker_account_id);
    std::optional<BrokerAccountInfo> info;
    if (st->step()) {
        ColumnReader col(*st);
        BrokerAccountInfo row{col.int64(0), col.text(1), col.text(2)};
        if (col.ok()) info = std::move(row);
    }
    // No row and a failed step both leave info empty; this check turns the second into an error so
    // that it is not taken for a missing account.
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return info;
}

}  // namespace qm
