// Sections:
//   1. shared pieces: concerned queues, closing rows, carried fair values
//   2. splits and consolidations
//   3. bonus issues
//   4. mergers
//   5. the stages
#include "engine/corporate_lots.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/book.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/lots.h"
#include "engine/rebuild_context.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. Shared pieces
// ---------------------------------------------------------------------------

constexpr std::string_view SPLIT_CLOSE_SQL =
    "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain,"
    "sale_rate)\n"
    "                                 VALUES(?1,?2,?3,0,0,0,?4,?5,'SPLIT',0,'0')";

// Takes the same five parameters in the same order as SPLIT_CLOSE_SQL, so close_lot can bind
// either. Gross and gain are zero: the closing row books no profit, and its term tells the merger
// from a real sale.
constexpr std::string_view MERGER_CLOSE_SQL =
    "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain,"
    "sale_rate)\n"
    "                         VALUES(?1,?2,?3,0,0,0,?4,?5,'MERGER',0,'0')";

// Without an ORDER BY, the query does not settle which ISIN comes back when the symbol has traded
// under several.
constexpr std::string_view NEW_ISIN_SQL =
    "SELECT isin FROM (SELECT isin FROM tradebook WHERE symbol=?1 AND isin<>'' UNION ALL SELECT "
    "isin FROM trades WHERE symbol=?1 AND isin<>'') LIMIT 1";

// Queue keys read "broker|isin": "B1|X9" gives "B1". A key without a bar comes back whole, since
// find's npos makes substr take everything. The result is a view, good only while the key lives.
std::string_view broker_part(std::string_view key) { return key.substr(0, key.find('|')); }

std::string isin_part(std::string_view key) {
    const size_t bar = key.find('|');
    return bar == std::string_view::npos ? std::string() : std::string(key.substr(bar + 1));
}

// The lots of one queue that an action changes, taken out of their queue.
struct ConcernedQueue {
    std::string key;
    LotQueue lots;
};

// The queues whose front lot is of the action's symbol, in key order, with
// their lots moved out: what an action files back never comes up again
// within the same action.
std::vector<ConcernedQueue> take_concerned_queues(RebuildContext& context,
                                                  const CorporateAction& action) {
    std::vector<ConcernedQueue> concerned;
    for (auto& [key, queue] : context.lot_queues) {
        // The front lot alone decides, so this relies on all lots of a queue sharing one symbol.
        if (queue.empty() || queue.front().symbol != action.symbol) continue;
        // The key stays in the map with an empty queue. Whoever calls this has to put lots back
        // under it or erase it, or the holdings vanish from the context.
        concerned.push_back(ConcernedQueue{key, std::exchange(queue, LotQueue{})});
    }
    return concerned;
}

int64_t total_quantity(const LotQueue& lots) { return lots.quantity(); }

// quantity x a / b exactly as far as the decimal reaches.
std::optional<Decimal> scaled_quantity(int64_t qty, const Decimal& a, const Decimal& b) {
    // Multiplying before dividing keeps whole results whole: 15 x 1 / 3 is exactly 5, whereas 1 /
    // 3 cut to the decimal's digits and then multiplied by 15 would fall just short and floor to
    // 4.
    auto product = Decimal::from_int(qty).checked_mul(a);
    if (!product) return std::nullopt;
    return product->checked_div(b);
}

// Rounds down, so 3.5 gives 3; there is no value when the result does not fit 64 bits.
std::optional<int64_t> whole_units(const Decimal& value) {
    return value.round_dp(0, RoundingMode::Floor).to_i64();
}

std::string out_of_range(const CorporateAction& action) {
    return fmt::format("{} {}: the holdings are out of range", action.symbol,
                       describe_corporate_action(action));
}

// Closes what is left of the lot on the ex-date: its last unit goes then.
Status close_lot(RebuildContext& context, std::string_view sql, const Lot& lot, Date ex_date) {
    // The row takes everything the queue still holds of the lot, with quantity, cost and STT bound
    // in the order both closing statements expect.
    auto inserted =
        context.book.db.execute(sql, lot.lot_id, iso_date(ex_date), lot.qty, lot.cost, lot.stt);
    if (!inserted) return fail(std::move(inserted).error());
    return context.posting_rows.set_lot_sold_out(context.book, lot.lot_id, ex_date);
}

// fmv_2018 and broker of a lots row.
Result<std::pair<std::string, std::string>> lot_fmv_and_broker(Book& book, int64_t lot_id) {
    auto row = book.db.query_one<std::tuple<std::string, std::string>>(
        "SELECT fmv_2018, broker FROM lots WHERE id=?1", lot_id);
    if (!row) return fail(std::move(row).error());
    // A lot without a row is no error: its replacement is then filed with an empty fair value and
    // broker.
    if (!*row) return std::pair<std::string, std::string>{};
    return std::pair{std::get<0>(**row), std::get<1>(**row)};
}

// A per-share fair value carried to the new shares: value x num / den to 4
// places, in its shortest form; a text that is no number stays as it is.
std::string carried_fmv(const std::string& fmv, const Decimal& num, const Decimal& den) {
    // The ratio here is the inverse of the quantity's, so that quantity times value stays about
    // the same. A result out of the decimal's range leaves the old text standing instead of
    // failing the action.
    auto value = Decimal::parse(trim(fmv));
    if (!value) return fmv;
    auto product = value->checked_mul(num);
    if (!product) return fmv;
    auto carried = product->checked_div(den);
    if (!carried) return fmv;
    // Ties go to the even digit, so 0.12345 becomes 0.1234, and trailing zeros are dropped, so
    // 20.0000 is stored as 20.
    return carried->round_dp(4, RoundingMode::HalfEven).normalized().to_string();
}

// Files a replacement lot and marks it held from the ex-date.
Result<int64_t> insert_replacement_lot(Book& book, std::string_view isin, std::string_view symbol,
                                       const Lot& old, int64_t qty, std::string_view fmv,
                                       std::string_view source, std::string_view broker,
                                       Date ex_date) {
    // The old lot's acquisition date, cost and STT pass on unchanged. The ex-date is not among the
    // values handed to insert_lot, so a second statement sets held_from.
    auto lot_id =
        insert_lot(book, isin, symbol, old.acquired, qty, old.cost, old.stt, fmv, source, broker);
    if (!lot_id) return lot_id;
    auto updated =
        book.db.execute("UPDATE lots SET held_from=?1 WHERE id=?2", iso_date(ex_date), *lot_id);
    if (!updated) return fail(std::move(updated).error());
    return lot_id;
}

Status report_holdings(RebuildContext& context, const CorporateAction& action, int64_t old_total,
                       int64_t new_total) {
    // With nothing held before the action there is no change to tell, and no issue is filed.
    if (old_total < 1) return {};
    return info_issue(context, action.ex_date,
                      fmt::format("{} {} (ex-date {}): holdings {} → {} shares.", action.symbol,
                                  describe_corporate_action(action),
                                  format_date(action.ex_date, "%d-%m-%Y"), old_total, new_total));
}

// ---------------------------------------------------------------------------
// 2. Splits and consolidations: each lot replaced by one of the new
//    quantity with the same cost and acquisition date
// ---------------------------------------------------------------------------

Status apply_split(RebuildContext& context, const CorporateAction& action) {
    Book& book = context.book;
    int64_t old_total = 0;
    int64_t new_total = 0;
    for (ConcernedQueue& queue : take_concerned_queues(context, action)) {
        old_total += total_quantity(queue.lots);
        const std::string isin = isin_part(queue.key);
        LotQueue replacement;
        for (const Lot& lot : queue.lots) {
            // Each lot is scaled and rounded down by itself, unlike in apply_bonus and
            // apply_merger, which round a queue's total. With a=1 and b=2 a lot of 7 gives 3.5, so
            // 3 shares stay and 0.5 is reported. Both range checks come before anything is written
            // for the lot.
            auto exact = scaled_quantity(lot.qty, action.a, action.b);
            if (!exact) return fail(out_of_range(action));
            auto whole = whole_units(*exact);
            if (!whole) return fail(out_of_range(action));
            if (Decimal::from_int(*whole) != *exact) {
                const Decimal fraction =
                    exact->checked_sub(Decimal::from_int(*whole)).value_or(Decimal());
                auto noted = info_issue(
                    context, action.ex_date,
                    fmt::format("{} {}: a fraction of a share ({}) from a lot of {} is dropped "
                                "(paid in cash by the company).",
                                action.symbol, describe_corporate_action(action),
                                fraction.to_string(), lot.qty));
                if (!noted) return noted;
            }
            if (auto closed = close_lot(context, SPLIT_CLOSE_SQL, lot, action.ex_date); !closed) {
                return closed;
            }
            auto old_row = lot_fmv_and_broker(book, lot.lot_id);
            if (!old_row) return fail(std::move(old_row).error());
            // A lot too small for one new share, such as 1 share with a=1 and b=5, is closed above
            // and gets no replacement.
            if (*whole == 0) continue;
            // Quantity grows by a / b, so the per-share value shrinks by b / a: with a=5 and b=1,
            // 10 shares at 100 become 50 shares at 20.
            const std::string fmv = carried_fmv(old_row->first, action.b, action.a);
            auto lot_id = insert_replacement_lot(book, isin, lot.symbol, lot, *whole, fmv, "SPLIT",
                                                 old_row->second, action.ex_date);
            if (!lot_id) return fail(std::move(lot_id).error());
            // The queue's lot has to mirror the row just filed, id included, because later
            // closings find the row by lot_id.
            replacement.push_back(
                Lot{*lot_id, lot.symbol, lot.acquired, *whole, lot.cost, lot.stt});
            new_total += *whole;
        }
        // The key keeps the old ISIN. The assignment is needed even when no replacement was made,
        // as it settles the queue that take_concerned_queues emptied.
        context.lot_queues[queue.key] = std::move(replacement);
        // A later trade may use a new ISIN for the share: the index lets it
        // find these lots (rekey_lots_to_isin).
        context.symbol_queue_index[{std::string(broker_part(queue.key)), action.symbol}] =
            queue.key;
    }
    return report_holdings(context, action, old_total, new_total);
}

// ---------------------------------------------------------------------------
// 3. Bonus issues: one lot of free shares per queue
// ---------------------------------------------------------------------------

Status apply_bonus(RebuildContext& context, const CorporateAction& action) {
    Book& book = context.book;
    int64_t old_total = 0;
    int64_t new_total = 0;
    for (ConcernedQueue& queue : take_concerned_queues(context, action)) {
        // The bonus is worked out on the whole queue, not lot by lot: two lots of 3 with a=1 and
        // b=2 give 3 free shares, where rounding each lot would give only 2. The lots already held
        // are not closed or changed.
        const int64_t held = total_quantity(queue.lots);
        auto scaled = scaled_quantity(held, action.a, action.b);
        if (!scaled) return fail(out_of_range(action));
        auto bonus = whole_units(*scaled);
        if (!bonus) return fail(out_of_range(action));
        old_total += held;
        new_total += held + *bonus;
        if (*bonus >= 1) {
            // back() has a lot to give because take_concerned_queues passes over empty queues. The
            // free shares go to the broker of that last lot.
            auto broker = book.db.query_one<std::string>("SELECT broker FROM lots WHERE id=?1",
                                                         queue.lots.back().lot_id);
            if (!broker) return fail(std::move(broker).error());
            // The record date is used as the acquisition date when the action has one, otherwise
            // the ex-date.
            const Date acquired = action.record_date.value_or(action.ex_date);
            auto lot_id = insert_lot(book, isin_part(queue.key), action.symbol, acquired, *bonus, 0,
                                     0, "", "BONUS", broker->value_or(""));
            if (!lot_id) return fail(std::move(lot_id).error());
            queue.lots.push_back(Lot{*lot_id, action.symbol, acquired, *bonus, 0, 0});
        }
        // This runs even when the bonus rounds down to nothing, since the held lots were moved out
        // of the context and would otherwise be lost.
        context.lot_queues[queue.key] = std::move(queue.lots);
    }
    return report_holdings(context, action, old_total, new_total);
}

// ---------------------------------------------------------------------------
// 4. Mergers: the lots replaced by lots of the new company's shares, cost
//    and purchase dates carried over, filed under the new ISIN
// ---------------------------------------------------------------------------

// Shares of whole units over the lots: each its floor, the units left one
// each to the largest fractions, the earlier lot first among equals.
std::vector<int64_t> merger_shares(const std::vector<Decimal>& exact, int64_t whole) {
    // Lots of 14 and 7 with a=1 and b=5 come to 2.8 and 1.4, and their total of 4.2 allows 4 whole
    // shares. The floors 2 and 1 give out 3, and the share left goes to the fraction 0.8, making 3
    // and 1.
    std::vector<int64_t> shares;
    int64_t given = 0;
    for (const Decimal& value : exact) {
        shares.push_back(whole_units(value).value_or(0));
        given += shares.back();
    }
    std::vector<size_t> order(exact.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // std::sort is not stable, so the index has to break ties for equal fractions to give the same
    // shares on every rebuild.
    std::sort(order.begin(), order.end(),
              [&](size_t i, size_t j) { return cmp_decimal_key_then_index(exact, i, j); });
    // Fractions are each below one, so fewer units are left than there are lots and one pass is
    // enough; the bound on k keeps the loop inside the list in any case.
    for (size_t k = 0; given < whole && k < order.size(); ++k, ++given) ++shares[order[k]];
    return shares;
}

Status apply_merger(RebuildContext& context, const CorporateAction& action) {
    Book& book = context.book;
    std::vector<ConcernedQueue> concerned = take_concerned_queues(context, action);
    // Leaves before the ISIN lookup and the closing message, so a merger of a share not held files
    // nothing.
    if (concerned.empty()) return {};

    auto found = book.db.query_one<std::string>(NEW_ISIN_SQL, action.into_symbol);
    if (!found) return fail(std::move(found).error());
    // When no trade of the new symbol carries an ISIN, the symbol itself stands in for it, both in
    // the lots rows and in the queue key.
    const std::string new_isin = found->value_or(action.into_symbol);

    int64_t old_total = 0;
    int64_t new_total = 0;
    Decimal fractions;
    for (ConcernedQueue& queue : concerned) {
        const int64_t held = total_quantity(queue.lots);
        old_total += held;
        // Whole shares are settled per queue, that is per broker and ISIN, and the lots then
        // divide that number among them. Rounding lot by lot could lose shares the total is
        // entitled to.
        auto target = scaled_quantity(held, action.a, action.b);
        if (!target) return fail(out_of_range(action));
        auto whole = whole_units(*target);
        if (!whole) return fail(out_of_range(action));
        const Decimal fraction = target->checked_sub(Decimal::from_int(*whole)).value_or(Decimal());
        // The fractions of all queues are summed for the closing message alone; one that cannot be
        // added is left out of it without failing the merger.
        fractions = fractions.checked_add(fraction).value_or(fractions);

        std::vector<Decimal> exact;
        for (const Lot& lot : queue.lots) {
            auto value = scaled_quantity(lot.qty, action.a, action.b);
            if (!value) return fail(out_of_range(action));
            // The values stay unrounded here because merger_shares needs their fractions to hand
            // out the remaining units.
            exact.push_back(*value);
        }
        const std::vector<int64_t> shares = merger_shares(exact, *whole);

        // The broker stays the same and only the ISIN half of the key changes.
        const std::string new_key = fmt::format("{}|{}", broker_part(queue.key), new_isin);
        LotQueue received;
        for (size_t i = 0; i < queue.lots.size(); ++i) {
            const Lot& lot = queue.lots[i];
            if (auto closed = close_lot(context, MERGER_CLOSE_SQL, lot, action.ex_date); !closed) {
                return closed;
            }
            // This also keeps a zero out of the divisor of carried_fmv below.
            if (shares[i] == 0) continue;
            auto old_row = lot_fmv_and_broker(book, lot.lot_id);
            if (!old_row) return fail(std::move(old_row).error());
            // The lot's own quantities are used in place of a and b, because rounding may have
            // moved its share count: 14 shares at 50 that became 3 carry 700 / 3, or 233.3333,
            // each.
            const std::string fmv = carried_fmv(old_row->first, Decimal::from_int(lot.qty),
                                                Decimal::from_int(shares[i]));
            auto lot_id = insert_replacement_lot(book, new_isin, action.into_symbol, lot, shares[i],
                                                 fmv, "MERGER", old_row->second, action.ex_date);
            if (!lot_id) return fail(std::move(lot_id).error());
            received.push_back(
                Lot{*lot_id, action.into_symbol, lot.acquired, shares[i], lot.cost, lot.stt});
            new_total += shares[i];
        }

        // The test matters when one broker has two queues of the old share and the second already
        // lies under the new key. The first has by then filed its lots there, and erasing that key
        // would drop them.
        if (new_key != queue.key) context.lot_queues.erase(queue.key);
        // The broker may already hold shares of the new company under this key, so the received
        // lots join that queue instead of replacing it. A missing queue is created empty first.
        context.lot_queues[new_key].append_by_acquisition(received);
    }

    std::string tail;
    if (!fractions.is_zero()) {
        tail = fmt::format(
            " A fraction of {} share(s) is paid in cash by the company outside the broker ledger; "
            "the whole cost stays with the shares received (book any cash received as a capital "
            "gain).",
            fractions.round_dp(4, RoundingMode::HalfEven).normalized().to_string());
    }
    // One message covers all queues together, so it comes after the loop; report_holdings is not
    // used because the symbol changes too.
    return info_issue(
        context, action.ex_date,
        fmt::format("{} {} (record date {}): {} {} → {} {}; cost and purchase dates carried over "
                    "(s.47(vii), s.49(2)).{}",
                    action.symbol, describe_corporate_action(action),
                    format_date(action.record_date.value_or(action.ex_date), "%d-%m-%Y"), old_total,
                    action.symbol, new_total, action.into_symbol, tail));
}

// Zero would divide by zero, and a negative ratio would turn holdings negative.
bool above_zero(const Decimal& value) { return !value.is_zero() && !value.is_negative(); }

}  // namespace

// ---------------------------------------------------------------------------
// 5. The stages
// ---------------------------------------------------------------------------

Status apply_corporate_actions(RebuildContext& context, const CorporateAction& action) {
    // Every step divides by a ratio; the loader leaves out (and the rebuild
    // warns about) actions whose ratio is not above zero.
    if (!above_zero(action.a) || !above_zero(action.b)) return {};
    switch (action.kind) {
        // A consolidation is the same step with a below b: a=1 and b=10 turn 100 shares into 10.
        case CorporateActionKind::Split:
        case CorporateActionKind::Consolidation:
            return apply_split(context, action);
        case CorporateActionKind::Bonus:
            return apply_bonus(context, action);
        case CorporateActionKind::Merger:
            return apply_merger(context, action);
    }
    return {};
}

// The cursor lives in the context and only moves forward, so callers have to come with dates that
// do not go back; a repeated date finds nothing more to do.
Status apply_corporate_actions_until(RebuildContext& context, Date date) {
    while (context.corporate_action_cursor < context.corporate_actions.size()) {
        const CorporateAction& action = context.corporate_actions[context.corporate_action_cursor];
        // Stopping at the first later action relies on the list being in ex-date order. An action
        // whose ex-date is the given date itself is still applied.
        if (action.ex_date > date) break;
        // The cursor moves on before the work, so actions skipped below count as done and no
        // action is applied twice.
        ++context.corporate_action_cursor;
        // The opening holdings already show an action of the books' first
        // day or earlier.
        if (action.ex_date <= context.books_start) continue;
        // The action reads and writes lots and lot sales itself.
        if (auto written = context.posting_rows.write(context.book); !written) return written;
        if (auto applied = apply_corporate_actions(context, action); !applied) return applied;
    }
    return {};
}

Status warn_sales_without_holdings(RebuildContext& context) {
    // Taking the list out of the context means a second call does not repeat the warnings.
    const std::vector<UnheldSale> sales = std::exchange(context.unheld_sales, {});
    for (const UnheldSale& sale : sales) {
        // An entry with no quantity has nothing unheld to report.
        if (sale.qty == 0) continue;
        auto warned = warn_issue(
            context, sale.sale_date,
            fmt::format("{} sold {} of {} ({}) but no holdings were on record. Proceeds {} are in "
                        "Suspense; import opening holdings and rebuild.",
                        sale.note_number, sale.qty, sale.symbol, sale.isin,
                        format_inr(sale.gross - sale.charges)));
        if (!warned) return warned;
    }
    return {};
}

Status warn_unusable_corporate_actions(RebuildContext& context) {
    // The stored rows are read again because the actions in the context no longer include those
    // with an unusable ratio.
    auto rows = load_corporate_action_rows(context.book);
    if (!rows) return fail(std::move(rows).error());
    for (const auto& raw : *rows) {
        if (!has_unusable_ratio(raw)) continue;
        auto ex_date = parse_iso_date(raw.ex_date);
        auto message = fmt::format(
            "Corporate action {} of {} on {} ignored: its ratio {}:{} must be above zero", raw.kind,
            raw.symbol, format_date(*ex_date, "%d-%m-%Y"), raw.a, raw.b);
        // The loop goes on after each warning, so every unusable action gets its own; only a
        // failure to file one ends it early.
        if (auto done = warn_issue(context, ex_date, message); !done) return done;
    }
    return {};
}

}  // namespace qm
