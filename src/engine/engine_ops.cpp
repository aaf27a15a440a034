/*
 * Picks out trades, lot queues and ledger groups, and does the decimal sums behind option
 * settlement, carry and scaled quantities. Whatever lasts between calls belongs to the caller: the
 * trade cursor, the used flags, the list being filled. For settlement, positive_difference gives a
 * leg's value per unit, the sums weigh it by signed quantity, and the lowest sum decides among
 * candidates. A decimal step that overflows ends its sum at once, so no partial total gets out.
 */
#include "engine/engine_ops.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/rebuild_context.h"
#include "text/text.h"

namespace qm {

std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker) {
    const size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim(text.substr(at + marker.size()));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

// The cursor also moves past trades of other segments, so each segment's walk needs its own cursor
// starting at 0.
std::optional<NoteTrade> next_trade_of_segment(std::span<const NoteTrade> trades, size_t& cursor,
                                               Segment segment) {
    while (cursor < trades.size()) {
        const NoteTrade& trade = trades[cursor++];
        if (trade.segment == segment) return trade;
    }
    return std::nullopt;
}

bool is_sibling_isin_lot_queue(const SiblingSale& sale, std::string_view key,
                               const LotQueue& queue) {
    const size_t bar = key.find('|');
    if (bar == std::string_view::npos) return false;  // no account part at all
    const std::string_view account = key.substr(0, bar);
    const std::string_view isin = key.substr(bar + 1);
    if (sale.broker_account_id != 0) {
        // Compared as text, so the key must carry the id in plain decimal: id 12 matches "12|..."
        // but not "012|...".
        if (account != fmt::format("{}", sale.broker_account_id)) return false;
    } else if (account != "*") {
        return false;
    }
    if (isin.size() != 12 || isin == sale.isin) return false;
    if (!isin.starts_with(sale.isin_prefix)) return false;
    return !queue.empty() && queue.front().symbol == sale.symbol;
}

bool is_unused_candidate_line(const std::vector<bool>& used,
                              std::span<const LedgerLineGroup> groups,
                              const SettlementTarget& target, Date date, size_t index) {
    // Both bounds are tested before used[index] is read; the order matters.
    if (index >= groups.size() || index >= used.size() || used[index]) return false;
    const LedgerLineGroup& group = groups[index];
    return group.broker_account_id == target.broker_account_id && group.date == date &&
           std::find(group.segments.begin(), group.segments.end(), target.segment) !=
               group.segments.end();
}

Paise sum_line_amounts(std::span<const size_t> indices, std::span<const LedgerLineGroup> groups) {
    Paise sum = 0;
    for (size_t index : indices) {
        if (index < groups.size()) sum += groups[index].amount;
    }
    return sum;
}

std::optional<Decimal> positive_difference(const Decimal& x, const Decimal& y, bool x_minus_y) {
    auto difference = x_minus_y ? x.checked_sub(y) : y.checked_sub(x);
    if (!difference) return std::nullopt;
    // At level 105 a call struck at 100 gives 5; a put at the same strike gives -5, which becomes
    // 0.
    if (difference->is_negative()) return Decimal();
    return difference;
}

// Example at level 105: 50 long calls struck at 100 add 5 x 50 = 250, and 50 short puts struck at
// 110 add 5 x -50 = -250, total 0.
std::optional<Decimal> option_payoff_at_level(const Decimal& level,
                                              std::span<const OptionLeg> options) {
    Decimal total;
    for (const OptionLeg& leg : options) {
        auto unit = positive_difference(level, leg.strike, leg.is_call);
        if (!unit) return std::nullopt;
        auto payoff = unit->checked_mul(Decimal::from_int(leg.qty));
        if (!payoff) return std::nullopt;
        auto sum = total.checked_add(*payoff);
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

std::optional<Decimal> sum_level_payoffs(std::span<const Decimal> payoffs,
                                         std::span<const OptionLeg> options) {
    Decimal total;
    const size_t n = std::min(payoffs.size(), options.size());
    for (size_t i = 0; i < n; ++i) {
        auto payoff = payoffs[i].checked_mul(Decimal::from_int(options[i].qty));
        if (!payoff) return std::nullopt;
        auto sum = total.checked_add(*payoff);
        if (!sum) return std::nullopt;
        total = *sum;
    }
    return total;
}

std::optional<size_t> lowest_settlement_candidate(std::span<const SettlementCandidate> candidates,
                                                  std::span<const OptionLeg> options) {
    std::optional<size_t> best;
    // Means nothing until best is set, which is why the comparison below tests best first.
    Decimal best_total;
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto total = sum_level_payoffs(candidates[i].payoffs, options);
        if (!total) continue;
        // Strictly lower only, so the earliest of equal totals stays.
        if (!best || *total < best_total) {
            best = i;
            best_total = *total;
        }
    }
    return best;
}

// Each part is rounded to paise before it is added, so totals depend on how a position is split. A
// short part lowers the total: 100.25 x -75 = -7518.75 adds -751875.
std::optional<Paise> add_position_carry(Paise total, const PositionPart& position) {
    auto value = position.price.checked_mul(Decimal::from_int(position.qty));
    if (!value) return std::nullopt;
    const Paise paise = to_paise(*value);
    // to_paise gives 0 for a value beyond 64-bit paise.
    if (paise == 0 && !value->round_dp(2, RoundingMode::HalfAwayFromZero).is_zero()) {
        // Reached only on overflow: a product such as 0.004 also gives 0 paise, but it is zero at
        // two places too and adds 0.
        return std::nullopt;
    }
    Paise sum = 0;
    if (__builtin_add_overflow(total, paise, &sum)) return std::nullopt;
    return sum;
}

bool push_scaled_qty(std::vector<Decimal>& list, int64_t quantity, const CorporateAction& action) {
    auto scaled = Decimal::from_int(quantity).checked_mul(action.a);
    if (!scaled) return false;
    // Dividing last keeps whole results whole: 3 x 1 / 3 is exactly 1, while 1 / 3 first would be
    // cut off and give slightly less.
    auto result = scaled->checked_div(action.b);
    if (!result) return false;
    list.push_back(*result);
    return true;
}

namespace {

// Flooring keeps the fraction from 0 up to below 1 for negative values too: -2.3 has floor -3 and
// fraction 0.7. If the subtraction fails, the value counts as having no fraction.
Decimal fractional_part(const Decimal& value) {
    auto fraction = value.checked_sub(value.round_dp(0, RoundingMode::Floor));
    return fraction ? *fraction : Decimal();
}

}  // namespace

// The index breaks ties, so distinct indices never compare equal and the order is the same under
// any sort. Values 2.5, 3.75, 1.5 give the order 1, 0, 2. Both indices must lie within the list.
bool cmp_decimal_key_then_index(std::span<const Decimal> values, size_t i, size_t j) {
    const Decimal key_i = fractional_part(values[i]);
    const Decimal key_j = fractional_part(values[j]);
    if (key_i != key_j) return key_i > key_j;
    return i < j;
}

}  // namespace qm
