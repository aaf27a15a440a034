#include "engine/derivative_positions.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "db/book.h"
#include "db/book_read_ahead.h"
#include "db/book_settings.h"
#include "db/segment.h"
#include "engine/engine_ops.h"
#include "engine/position_rows.h"
#include "import/option_symbol.h"

namespace qm {

namespace {

// The latest expiry of both tables, each table's the last entry of the
// symbol in its (symbol, expiry) index.
constexpr std::string_view EXPIRY_QUERY =
    "SELECT MAX(expiry) FROM (SELECT MAX(expiry) AS expiry FROM tradebook WHERE symbol=?1 "
    "UNION ALL SELECT MAX(expiry) FROM trades WHERE symbol=?1)";

// The same for every symbol at once, in symbol order: each table's latest
// of each symbol, the later of the two.
constexpr std::string_view EVERY_EXPIRY_QUERY =
    "SELECT symbol, MAX(expiry) FROM (SELECT symbol, MAX(expiry) AS expiry FROM tradebook "
    "WHERE typeof(symbol)='text' GROUP BY symbol UNION ALL SELECT symbol, MAX(expiry) FROM "
    "trades WHERE typeof(symbol)='text' GROUP BY symbol) GROUP BY symbol ORDER BY symbol";

constexpr std::string_view LIST_QUERY =
    "SELECT y.date, ba.broker||' '||ba.client_code, y.segment, y.symbol, y.expiry, y.qty, "
    "y.carry, p.price, IFNULL(p.source,''), y.kind\n"
    "             FROM year_end_positions y JOIN broker_accounts ba ON ba.id=y.broker_account_id\n"
    "             LEFT JOIN deriv_prices p ON p.date=y.date AND p.symbol=y.symbol\n"
    "             ORDER BY y.date, y.segment, y.symbol";

bool holds_part(const std::deque<PositionPart>& queue) { return !queue.empty(); }

// The keys of the open positions that pass the filter (of one broker account
// when given), copied, so that a stage may query the book (and fill the
// expiry cache) while it walks them.
template <class Keep>
std::vector<DerivativePositionKey> open_position_keys(const RebuildContext& context, Keep keep,
                                                      std::optional<int64_t> account = {}) {
    const auto& positions = context.open_positions;
    // Keys order by broker account first, and no segment sorts before cash.
    auto it = account ? positions.lower_bound(DerivativePositionKey{*account, Segment::Cash, ""})
                      : positions.begin();
    std::vector<DerivativePositionKey> keys;
    for (; it != positions.end() && (!account || it->first.broker_account_id == *account); ++it) {
        if (holds_part(it->second) && keep(it->first)) keys.push_back(it->first);
    }
    return keys;
}

bool any_position(const DerivativePositionKey&) { return true; }

}  // namespace

Result<ContractExpiries> read_contract_expiries(Book& book) {
    // Text symbols only: a bound text never equals another storage class.
    auto st = book.db.prepare(EVERY_EXPIRY_QUERY);
    if (!st) return fail(std::move(st).error());
    ContractExpiries expiries;
    while (st->step()) {
        std::optional<Date> expiry;
        if (st->column_type(1) == ColumnType::Text) expiry = parse_iso_date(st->column_text(1));
        expiries.emplace_hint(expiries.end(), st->column_text(0), expiry);
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return expiries;
}

Result<std::optional<Date>> expiry_of_contract(RebuildContext& context, std::string_view symbol) {
    if (auto cached = context.expiry_cache.find(symbol); cached != context.expiry_cache.end()) {
        return cached->second;
    }
    if (context.contract_expiries) {
        // Taken once; should the reading have failed, the book is asked.
        auto read = std::exchange(context.contract_expiries, nullptr)->take();
        if (read) {
            if (context.expiry_cache.empty()) {
                context.expiry_cache = std::move(*read);
            } else {
                for (auto& [name, expiry] : *read) context.expiry_cache.try_emplace(name, expiry);
            }
            context.every_expiry_cached = true;
            return expiry_of_contract(context, symbol);
        }
    }
    if (context.every_expiry_cached) {
        context.expiry_cache.emplace(std::string(symbol), std::nullopt);
        return std::nullopt;
    }
    auto st = context.book.db.prepare_cached(EXPIRY_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, symbol);
    std::optional<Date> expiry;
    if (st->step() && st->column_type(0) == ColumnType::Text) {
        expiry = parse_iso_date(st->column_text(0));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    context.expiry_cache.emplace(std::string(symbol), expiry);
    return expiry;
}

Status save_year_end_position(RebuildContext& context, std::string_view kind, Date date,
                              const DerivativePositionKey& key, std::optional<Date> expiry) {
    auto found = context.open_positions.find(key);
    if (found == context.open_positions.end() || found->second.empty()) return {};
    int64_t qty = 0;
    Paise carry = 0;
    for (const PositionPart& part : found->second) {
        auto sum = add_position_carry(carry, part);
        if (!sum || __builtin_add_overflow(qty, part.qty, &qty)) {
            return fail(fmt::format("{}: the open position is out of range", key.symbol));
        }
        carry = *sum;
    }
    if (qty == 0) return {};
    // Held with the walk's rows while it runs.
    return context.posting_rows.insert_year_end_position(
        context.book,
        OpenAtYearEnd{date, key.broker_account_id, std::string(segment_code(key.segment)),
                      key.symbol,
                      expiry ? std::optional<std::string>(iso_date(*expiry)) : std::nullopt, qty,
                      carry, std::string(kind)});
}

Status record_year_end_positions(RebuildContext& context, Date date) {
    // Most notes pass no year end: today is read only when one may be.
    if (!(context.next_year_end < date)) return {};
    const Date limit = std::min(date, today_local_date());
    while (context.next_year_end < limit) {
        const Date year_end = context.next_year_end;
        for (const DerivativePositionKey& key : open_position_keys(context, any_position)) {
            auto expiry = expiry_of_contract(context, key.symbol);
            if (!expiry) return fail(std::move(expiry).error());
            // A contract that expired on or before the year end was not open
            // across it.
            if (*expiry && **expiry <= year_end) continue;
            if (auto saved = save_year_end_position(context, "YE", year_end, key, *expiry);
                !saved) {
                return saved;
            }
        }
        context.next_year_end = financial_year_bounds(add_days(year_end, 1)).end;
    }
    return {};
}

Status record_expired_positions(RebuildContext& context) {
    const Date today = today_local_date();
    const auto futures = open_position_keys(
        context, [](const DerivativePositionKey& key) { return !is_option_symbol(key.symbol); });
    for (const DerivativePositionKey& key : futures) {
        auto expiry = expiry_of_contract(context, key.symbol);
        if (!expiry) return fail(std::move(expiry).error());
        if (!*expiry || !(**expiry < today)) continue;
        if (auto saved = save_year_end_position(context, "EXP", **expiry, key, *expiry); !saved) {
            return saved;
        }
    }
    return {};
}

bool open_position_index_in_step(const RebuildContext& context) {
    return context.open_position_index_size == context.open_positions.size();
}

namespace {

void count_expiry(RebuildContext::HeldExpiries& held, std::optional<Date> expiry, int change) {
    if (!expiry) {
        held.without += static_cast<size_t>(change);
        return;
    }
    auto [entry, added] = held.by_date.try_emplace(*expiry, 0);
    entry->second += static_cast<size_t>(change);
    if (entry->second == 0) held.by_date.erase(entry);
}

// Counts the expiry of a contract the index took in (+1) or let go (-1):
// one already read is counted, another waits unread. An expiry that cannot
// be read leaves the counts unknown until the index is built again.
void count_held_expiry(RebuildContext& context, const DerivativePositionKey& key, int change) {
    if (!context.open_position_expiries_known) return;
    RebuildContext::HeldExpiries& held = context.open_position_expiries[key.broker_account_id];
    if (change < 0 && held.unread.erase(key) != 0) return;
    const auto cached = context.expiry_cache.find(key.symbol);
    if (cached != context.expiry_cache.end()) {
        count_expiry(held, cached->second, change);
        return;
    }
    if (change > 0) {
        held.unread.insert(key);
        return;
    }
    // Counted, yet no longer in the cache: read again.
    auto expiry = expiry_of_contract(context, key.symbol);
    if (!expiry) {
        context.open_position_expiries_known = false;
        context.open_position_expiries.clear();
        return;
    }
    count_expiry(held, *expiry, change);
}

// Whether the counts show every contract of the account expired strictly
// before the date, reading the unread expiries in key order until one is
// not.
Result<bool> counted_expired_before(RebuildContext& context, int64_t broker_account_id, Date date) {
    const auto found = context.open_position_expiries.find(broker_account_id);
    if (found == context.open_position_expiries.end()) return true;
    RebuildContext::HeldExpiries& held = found->second;
    auto expired = [&] {
        return held.without == 0 && (held.by_date.empty() || held.by_date.rbegin()->first < date);
    };
    if (!expired()) return false;
    while (!held.unread.empty()) {
        const auto first = held.unread.begin();
        auto expiry = expiry_of_contract(context, first->symbol);
        if (!expiry) return fail(std::move(expiry).error());
        count_expiry(held, *expiry, 1);
        held.unread.erase(first);
        if (!expired()) return false;
    }
    return true;
}

// Whether every contract of the account's index expired strictly before the
// date, by the index's keys one by one.
Result<bool> all_held_expired_before(RebuildContext& context, int64_t broker_account_id,
                                     Date date) {
    const auto indexed = context.open_position_index.find(broker_account_id);
    if (indexed == context.open_position_index.end()) return true;
    // The expiry lookups below touch only the expiry cache.
    for (const DerivativePositionKey& key : indexed->second) {
        auto expiry = expiry_of_contract(context, key.symbol);
        if (!expiry) return fail(std::move(expiry).error());
        if (!*expiry || **expiry >= date) return false;
    }
    return true;
}

}  // namespace

void track_open_position(RebuildContext& context, const DerivativePositionKey& key, bool in_step) {
    if (!in_step) return;  // the flat-day stage builds the index again
    const auto found = context.open_positions.find(key);
    track_open_queue(context, key,
                     found != context.open_positions.end() && holds_part(found->second), in_step);
}

void track_open_queue(RebuildContext& context, const DerivativePositionKey& key, bool holds,
                      bool in_step) {
    if (!in_step) return;
    auto& keys = context.open_position_index[key.broker_account_id];
    if (holds) {
        if (keys.insert(key).second) count_held_expiry(context, key, 1);
    } else {
        if (keys.erase(key) != 0) count_held_expiry(context, key, -1);
    }
    context.open_position_index_size = context.open_positions.size();
}

Status mark_fno_flat_days(RebuildContext& context, Date date, DayAccounts day_accounts) {
    if (!open_position_index_in_step(context)) {
        context.open_position_index.clear();
        context.open_position_expiries.clear();
        context.open_position_expiries_known = true;
        for (const auto& [key, queue] : context.open_positions) {
            if (!holds_part(queue)) continue;
            context.open_position_index[key.broker_account_id].insert(key);
            count_held_expiry(context, key, 1);
        }
        context.open_position_index_size = context.open_positions.size();
    }
    for (const DayAccount& account : day_accounts) {
        // Flat when the latest expiry held is before the day.
        auto expired = context.open_position_expiries_known
                           ? counted_expired_before(context, account.broker_account_id, date)
                           : all_held_expired_before(context, account.broker_account_id, date);
        if (!expired) return fail(std::move(expired).error());
        const bool flat = *expired;
        if (flat) context.flat_days[account.broker_account_id].emplace_back(date, account.segment);
    }
    return {};
}

Result<std::vector<YearEndPosition>> list_year_end_positions(Book& book) {
    auto st = book.db.prepare_cached(LIST_QUERY);
    if (!st) return fail(std::move(st).error());
    auto rows = st->collect_with(map_year_end_position_row);
    if (!rows) return fail(std::move(rows).error());
    std::vector<YearEndPosition> positions;
    positions.reserve(rows->size());
    for (YearEndPositionRow& row : *rows) {
        auto date = parse_iso_date(row.date);
        if (!date) continue;
        YearEndPosition position;
        position.date = *date;
        position.broker_label = std::move(row.broker_label);
        position.segment = std::move(row.segment);
        position.symbol = std::move(row.symbol);
        if (row.expiry) position.expiry = parse_iso_date(*row.expiry);
        position.qty = row.qty;
        position.carry = row.carry;
        if (row.price) position.price = Decimal::parse(*row.price);
        position.price_source = std::move(row.price_source);
        position.kind = std::move(row.kind);
        positions.push_back(std::move(position));
    }
    return positions;
}

}  // namespace qm
