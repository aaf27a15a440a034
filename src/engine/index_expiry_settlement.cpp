/*
 * Finds the index level at which expired options were settled by working back from the cash in the
 * broker ledger. The options' total payoff is a line that bends only at the strikes, so each
 * stretch between strikes is searched for levels where it meets the cash that the day's trades do
 * not explain. The levels found are compared, one is chosen, and its value per unit prices a
 * closing trade for each option. When the cash cannot be explained, an issue gives the reason and
 * the result is an empty list, not an error.
 */
#include "engine/index_expiry_settlement.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"

namespace qm {

namespace {

// "NIFTY24DEC24000CE 75, NIFTY24DEC23500PE -50"
std::string option_list_text(std::span<const ExpiringIndexOption> options) {
    std::string text;
    for (const ExpiringIndexOption& option : options) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} {}", option.symbol, option.net_qty);
    }
    return text;
}

// A figure for the messages: two decimals at most, halves to even.
std::string level_text(const Decimal& value) {
    // For display only; the trades are priced from the unrounded values.
    return value.round_dp(2, RoundingMode::HalfEven).to_string();
}

std::optional<std::vector<Decimal>> unit_values_at(const Decimal& level,
                                                   std::span<const OptionLeg> legs) {
    std::vector<Decimal> values;
    values.reserve(legs.size());
    for (const OptionLeg& leg : legs) {
        auto value = positive_difference(level, leg.strike, leg.is_call);
        // One leg out of range rejects the whole level, so a returned list has one value per leg,
        // in the legs' order.
        if (!value) return std::nullopt;
        // Each value must also hold its leg's whole quantity.
        if (!value->checked_mul(Decimal::from_int(leg.qty))) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// A level at which the options' payoff meets the settlement cash.
struct Candidates {
    // Parallel to solved: add appends to both or to neither, so one index serves both.
    std::vector<SettlementCandidate> levels;
    std::vector<bool> solved;  // from a sloping stretch; else an end of a flat one

    void add(const Decimal& level, bool from_slope, std::span<const OptionLeg> legs) {
        auto values = unit_values_at(level, legs);
        // A level whose values leave the decimal range is dropped without a word; if no other is
        // found, the options stay open.
        if (!values) return;
        levels.push_back(SettlementCandidate{level, std::move(*values)});
        solved.push_back(from_slope);
    }
};

// The level of the sloping stretch from a to b (payoffs pa and pb) whose
// payoff is the cash; none when it lies outside the stretch (above b is
// inside for the top stretch) or the figures leave the decimal range.
std::optional<Decimal> solve_stretch(const Decimal& a, const Decimal& b, const Decimal& pa,
                                     const Decimal& pb, const Decimal& cash, bool top) {
    // Linear interpolation: with a 23500, b 24000, payoffs 0 and 37500 and cash 15000, the step is
    // 15000 * 500 / 37500 = 200 and the level 23700. The caller passes only stretches whose
    // payoffs differ, so the slope is not zero.
    auto rise = cash.checked_sub(pa);
    auto width = b.checked_sub(a);
    auto slope = pb.checked_sub(pa);
    if (!rise || !width || !slope) return std::nullopt;
    auto scaled = rise->checked_mul(*width);
    if (!scaled) return std::nullopt;
    auto step = scaled->checked_div(*slope);
    if (!step) return std::nullopt;
    auto level = a.checked_add(*step);
    // Both ends belong to the stretch, so a level right on a strike can be found from either side;
    // the repeat does no harm, as it carries the same values.
    if (!level || *level < a || (!top && *level > b)) return std::nullopt;
    return level;
}

// Lists the levels that explain the cash, walking from zero through the strikes in ascending order
// to a point above the highest. Strikes 23500 and 24000 give the bounds 0, 23500, 24000 and 48001.
Candidates find_candidates(std::span<const OptionLeg> legs, const Decimal& cash,
                           const Decimal& tolerance) {
    std::set<Decimal> strikes;
    for (const OptionLeg& leg : legs) strikes.insert(leg.strike);
    std::vector<Decimal> levels{Decimal()};
    levels.insert(levels.end(), strikes.begin(), strikes.end());
    Candidates found;
    // Needs at least one leg, as the last element of an empty set is read here; the caller ensures
    // it by requiring exactly one index name. Adding 1 keeps the top bound above the highest
    // strike even if that is zero.
    const auto doubled = strikes.rbegin()->checked_mul(Decimal::from_int(2));
    const auto top = doubled ? doubled->checked_add(Decimal::from_int(1)) : std::nullopt;
    if (!top) return found;
    levels.push_back(*top);

    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const Decimal& a = levels[i];
        const Decimal& b = levels[i + 1];
        const auto pa = option_payoff_at_level(a, legs);
        const auto pb = option_payoff_at_level(b, legs);
        if (!pa || !pb) continue;
        // On a slope at most one level gives exactly the cash, so it is solved for and the
        // tolerance is not used.
        if (*pa != *pb) {
            const bool top_stretch = i + 2 == levels.size();
            if (auto level = solve_stretch(a, b, *pa, *pb, cash, top_stretch)) {
                found.add(*level, true, legs);
            }
            continue;
        }
        const auto miss = pa->checked_sub(cash);
        // On a flat stretch every level pays the same, so both ends are entered to show how far
        // the single legs' values can move. Long 75 of a 24000 call against short 75 of a 24500
        // call pays 37500 at 24500 and at 49001 alike, yet the units are worth 500 and 0 at the
        // first, 25001 and 24501 at the second.
        if (miss && miss->abs() <= tolerance) {
            found.add(a, false, legs);
            found.add(b, false, legs);
        }
    }
    return found;
}

// Whether some leg's value at a candidate differs from its value at the
// first candidate by more than the tolerance.
bool candidates_disagree(const Candidates& found, std::span<const OptionLeg> legs,
                         const Decimal& tolerance) {
    const std::vector<Decimal>& first = found.levels.front().payoffs;
    for (const SettlementCandidate& candidate : found.levels) {
        for (size_t i = 0; i < legs.size(); ++i) {
            auto gap = candidate.payoffs[i].checked_sub(first[i]);
            // Compared in rupees for the whole leg, as the tolerance is: a gap of 0.50 on 75 units
            // is 37.50 and passes under a tolerance of 50.
            auto money = gap ? gap->checked_mul(Decimal::from_int(legs[i].qty)) : std::nullopt;
            // A figure beyond the decimal range counts as disagreement, which leads to the
            // ambiguous result and not to a level stated as certain.
            if (!money || money->abs() > tolerance) return true;
        }
    }
    return false;
}

// The level the options are settled at, and how sure it is.
struct Settlement {
    std::vector<Decimal> unit_values;  // per option; empty when all expire worthless
    Decimal level;
    // Several levels fit and value the options differently; exact stays false in that case.
    bool ambiguous = false;
    // The level was solved on a slope, so the messages may name it.
    bool exact = false;
};

std::optional<Settlement> choose_settlement(const Candidates& found,
                                            std::span<const OptionLeg> legs,
                                            const Decimal& tolerance) {
    // Also guards candidates_disagree, which reads the first candidate unasked.
    if (found.levels.empty()) return std::nullopt;
    size_t chosen = 0;
    Settlement settlement;
    if (candidates_disagree(found, legs, tolerance)) {
        const auto lowest = lowest_settlement_candidate(found.levels, legs);
        if (!lowest) return std::nullopt;
        chosen = *lowest;
        settlement.ambiguous = true;
    } else {
        // The candidates agree within the tolerance here, so the choice hardly moves the values.
        // The end of a flat stretch is preferred because a whole range of levels then fits, and
        // exact must be false so that no single level is reported.
        for (size_t i = 0; i < found.levels.size(); ++i) {
            if (!found.solved[i]) {
                chosen = i;
                break;
            }
        }
        settlement.exact = found.solved[chosen];
    }
    settlement.unit_values = found.levels[chosen].payoffs;
    settlement.level = found.levels[chosen].level;
    return settlement;
}

}  // namespace

Decimal index_settlement_tolerance(const Decimal& settlement_cash) {
    // The two figures meet at a cash of 25000: 10000 gives a share of 20 and so the floor of 50,
    // while 100000 gives 200.
    static const Decimal rate = *Decimal::parse(".002");
    static const Decimal floor = Decimal::from_int(50);
    const auto share = settlement_cash.abs().checked_mul(rate);
    // A product beyond the decimal range is larger than any floor.
    if (!share) return settlement_cash.abs();
    return *share > floor ? *share : floor;
}

Result<std::vector<NoteTrade>> infer_index_expiry_settlement(
    RebuildContext& context, int64_t broker_account_id, Segment segment, Date date,
    std::span<const ExpiringIndexOption> options, Paise net, bool ledger_found, Paise ledger_amount,
    bool futures_open) {
    const std::string day = format_date(date, "%d-%m-%Y");
    // Turns a reason into the issue and the empty result; only a failure to store the issue makes
    // it an error.
    auto leave_open = [&](std::string_view reason) -> Result<std::vector<NoteTrade>> {
        const std::string text =
            fmt::format("Expiry {}: {} left open: {}.", day, option_list_text(options), reason);
        if (auto done = info_issue(context, date, text); !done) return fail(done.error());
        return std::vector<NoteTrade>{};
    };
    // Must precede the cash figure below, which takes a missing ledger line as an obligation of
    // zero. That holds only for a day the ledger covers.
    if (!ledger_date_range_of(context, broker_account_id, date)) {
        return leave_open("no broker ledger for that day");
    }
    if (futures_open) {
        return leave_open("futures were open that day, and their MTM shares the ledger line");
    }

    // Two 64-bit amounts apart fit the decimal's 96 bits, and so does their
    // exact hundredth.
    const Decimal paise =
        *Decimal::from_int(ledger_found ? ledger_amount : 0).checked_sub(Decimal::from_int(net));
    // In rupees, positive when received: a ledger amount of 1850000 paise with 350000 already
    // explained leaves 15000.00.
    const Decimal cash = *paise.checked_div(Decimal::from_int(100));
    const Decimal tolerance = index_settlement_tolerance(cash);
    auto with_cash = [&](std::string_view why) {
        return fmt::format("{} (settlement cash {})", why, format_inr(to_paise(cash)));
    };
    constexpr std::string_view NO_LEVEL = "no index level gives the ledger's settlement";

    std::set<std::string_view> indices;
    for (const ExpiringIndexOption& option : options) indices.insert(option.index_name);
    Settlement settlement;  // no unit values: every option expires worthless
    if (indices.size() != 1) {
        // Without a single index no level can be solved for. If the cash is within the tolerance
        // of zero, the options are still closed, all as worthless.
        if (cash.abs() > tolerance) {
            return leave_open(
                with_cash(indices.size() >= 2 ? "several indices expired that day" : NO_LEVEL));
        }
    } else {
        std::vector<OptionLeg> legs;
        legs.reserve(options.size());
        for (const ExpiringIndexOption& option : options) {
            // The quantity keeps its sign, so a short leg lowers the total payoff.
            legs.push_back(OptionLeg{option.strike, option.is_call, option.net_qty});
        }
        const auto chosen =
            choose_settlement(find_candidates(legs, cash, tolerance), legs, tolerance);
        if (!chosen) return leave_open(with_cash(NO_LEVEL));
        settlement = *chosen;
    }

    std::vector<NoteTrade> trades;
    trades.reserve(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
        const ExpiringIndexOption& option = options[i];
        const Decimal unit = settlement.unit_values.empty() ? Decimal() : settlement.unit_values[i];
        const int64_t size = option.net_qty > 0 ? option.net_qty : -option.net_qty;
        const auto worth = unit.checked_mul(Decimal::from_int(size));
        // The fallback to zero is not reached for a chosen level, since unit_values_at has already
        // checked this product, and a zero unit cannot overflow.
        const Paise value = worth ? to_paise(*worth) : 0;

        NoteTrade trade;
        trade.symbol = option.symbol;
        trade.qty = size;
        // A long position is sold at its value, a short one bought back.
        trade.side = option.net_qty > 0 ? 'S' : 'B';
        // Signed as cash to the account: long 75 at 200 gives 1500000 paise, short 50 at 10 gives
        // -50000.
        trade.net_total = option.net_qty > 0 ? value : -value;
        trade.segment = segment;
        trades.push_back(std::move(trade));

        std::string outcome = "expired worthless";
        // A worthless option still has its closing trade, at zero. When the level comes from a
        // flat stretch and the values agree, the clause stays empty and only the unit value is
        // told.
        if (!unit.is_zero()) {
            std::string clause;
            if (settlement.ambiguous) {
                clause =
                    fmt::format(" (several {} levels fit the ledger; the lowest values are used)",
                                option.index_name);
            } else if (settlement.exact) {
                clause = fmt::format(", {} at {} per the ledger", option.index_name,
                                     level_text(settlement.level));
            }
            outcome = fmt::format("settled at {} a unit{}: {} {}", level_text(unit), clause,
                                  option.net_qty > 0 ? "received" : "paid", format_inr(value));
        }
        const std::string text = fmt::format("Expiry {}: {} {} {} {}.", day, option.symbol,
                                             option.net_qty > 0 ? "long" : "short", size, outcome);
        // A failed insert drops the trades built so far; the caller gets the error alone.
        if (auto done = info_issue(context, date, text); !done) return fail(done.error());
    }
    return trades;
}

}  // namespace qm
