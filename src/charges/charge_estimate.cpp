#include "charges/charge_estimate.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "charges/charge_overrides.h"
#include "charges/charge_rate_lookup.h"

namespace qm {

namespace {

constexpr std::string_view GST_HEAD = "GST";

// Heads whose amounts GST is charged on.
bool is_gst_base_head(ChargeHead head) {
    return head == ChargeHead::Brokerage || head == ChargeHead::Exch ||
           head == ChargeHead::Clearing || head == ChargeHead::Sebi;
}

// value x pct / 100, or none when it overflows.
std::optional<Decimal> percent_of(const Decimal& value, const Decimal& pct) {
    auto product = value.checked_mul(pct);
    if (!product) return std::nullopt;
    return product->checked_div(Decimal::from_int(100));
}

// The rows the fills of one note take under one head. Fills that differ
// only in order and value take the same row, so each distinct segment,
// exchange, product and side is looked up once (the first few of them; any
// more are looked up every time). Keeps views of the fills' texts.
class HeadRates {
  public:
    HeadRates(const ChargeRateIndex& index, std::string_view head, std::string_view broker,
              Date trade_date)
        : index_(index), head_(head), broker_(broker), trade_date_(trade_date) {}

    const ChargeRate* find(const ChargeFill& fill) {
        for (const Seen& seen : seen_) {
            if (seen.segment == fill.segment && seen.side == fill.side &&
                seen.exchange == fill.exchange && seen.product == fill.product) {
                return seen.rate;
            }
        }
        const ChargeRate* rate = find_charge_rate(index_, head_, broker_, trade_date_, fill);
        if (seen_.size() < MAX_SEEN) {
            seen_.push_back({fill.exchange, fill.product, fill.segment, fill.side, rate});
        }
        return rate;
    }

  private:
    static constexpr size_t MAX_SEEN = 16;
    struct Seen {
        std::string_view exchange;
        std::string_view product;
        Segment segment;
        char side;
        const ChargeRate* rate;
    };
    const ChargeRateIndex& index_;
    std::string_view head_;
    std::string_view broker_;
    Date trade_date_;
    std::vector<Seen> seen_;
};

// What the fills of one order matched by one rate row add up to.
struct OrderGroup {
    const ChargeRate* rate = nullptr;
    Decimal sum;
};

// The head's total in paise; 0 when nothing matched or the total is out of
// range.
Paise estimate_head(const ChargeRateIndex& index, std::string_view head, std::string_view broker,
                    Date trade_date, std::span<const ChargeFill> fills) {
    const ChargeRate* first = index.rates().data();
    // Keyed by the row's place in the list rather than its id, so rows of a
    // list that does not come from a book (ids all 0) stay apart.
    std::map<std::pair<std::string_view, size_t>, OrderGroup> groups;
    bool round_to_rupee = false;
    bool in_range = true;
    HeadRates head_rates(index, head, broker, trade_date);
    for (const ChargeFill& fill : fills) {
        const ChargeRate* rate = head_rates.find(fill);
        if (rate == nullptr) continue;
        round_to_rupee = round_to_rupee || rate->rounding == ChargeRounding::RoundRupee;
        OrderGroup& group = groups[{fill.order_id, static_cast<size_t>(rate - first)}];
        group.rate = rate;
        auto part = percent_of(fill.value, rate->pct);
        auto sum = part ? group.sum.checked_add(*part) : std::nullopt;
        if (!sum) {
            in_range = false;
            continue;
        }
        group.sum = *sum;
    }

    Decimal total;
    for (const auto& [key, group] : groups) {
        auto amount = group.sum.checked_add(group.rate->per_order);
        if (!amount) {
            in_range = false;
            break;
        }
        if (group.rate->max_per_order && *group.rate->max_per_order < *amount) {
            amount = *group.rate->max_per_order;
        }
        auto next = total.checked_add(*amount);
        if (!next) {
            in_range = false;
            break;
        }
        total = *next;
    }
    if (!in_range) return 0;
    if (round_to_rupee) total = total.round_dp(0, RoundingMode::HalfAwayFromZero);
    return to_paise(total);
}

}  // namespace

const ChargeRate* find_charge_rate(std::span<const ChargeRate> rates, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   const ChargeFill& fill) {
    return find_charge_rate(rates, head, broker, trade_date, fill.segment, fill.exchange,
                            fill.product, fill.side);
}

const ChargeRate* find_charge_rate(const ChargeRateIndex& index, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   const ChargeFill& fill) {
    return index.find(head, broker, trade_date, fill.segment, fill.exchange, fill.product,
                      fill.side);
}

std::vector<EstimatedCharge> estimate_note_charges(std::span<const ChargeRate> rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFill> fills) {
    return estimate_note_charges(ChargeRateIndex(rates), broker, trade_date, fills);
}

std::vector<EstimatedCharge> estimate_note_charges(const ChargeRateIndex& rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFill> fills) {
    std::vector<EstimatedCharge> charges;
    // In paise; each amount fits in 64 bits and the decimal holds far more.
    Decimal gst_base_paise;
    for (std::string_view head_text : CHARGE_RATE_HEADS) {
        if (head_text == GST_HEAD) continue;
        const Paise amount = estimate_head(rates, head_text, broker, trade_date, fills);
        // The head table holds only heads that parse.
        const ChargeHead head = *parse_charge_head(head_text);
        if (is_gst_base_head(head)) {
            gst_base_paise = *gst_base_paise.checked_add(Decimal::from_int(amount));
        }
        if (amount != 0) charges.push_back({head, amount});
    }

    if (fills.empty()) return charges;
    ChargeFill probe{fills.front().order_id, "*", "*",
                     fills.front().value,    '*', fills.front().segment};
    const ChargeRate* gst = find_charge_rate(rates, GST_HEAD, broker, trade_date, probe);
    if (gst == nullptr) return charges;
    auto base = gst_base_paise.checked_div(Decimal::from_int(100));
    auto tax = base ? percent_of(*base, gst->pct) : std::nullopt;
    const Paise amount = tax ? to_paise(*tax) : 0;
    if (amount != 0) charges.push_back({ChargeHead::Igst, amount});
    return charges;
}

std::vector<NoteTrade> estimate_trade_brokerage(
    std::span<const TradebookTrade> trades, std::span<const std::vector<ChargeFill>> fill_groups,
    TradeIndexRange range, std::span<const ChargeRate> rates, std::string_view broker,
    Date trade_date) {
    return estimate_trade_brokerage(trades, fill_groups, range, ChargeRateIndex(rates), broker,
                                    trade_date);
}

std::vector<NoteTrade> estimate_trade_brokerage(
    std::span<const TradebookTrade> trades, std::span<const std::vector<ChargeFill>> fill_groups,
    TradeIndexRange range, const ChargeRateIndex& rates, std::string_view broker, Date trade_date) {
    std::vector<NoteTrade> lines;
    HeadRates brokerage_rates(rates, "BROKERAGE", broker, trade_date);
    const size_t end = std::min(range.end, trades.size());
    for (size_t k = range.begin; k < end; ++k) {
        Decimal brokerage;
        if (k < fill_groups.size()) {
            for (const ChargeFill& fill : fill_groups[k]) {
                const ChargeRate* rate = brokerage_rates.find(fill);
                if (rate == nullptr) continue;
                auto part = percent_of(fill.value, rate->pct);
                auto sum = part ? brokerage.checked_add(*part) : std::nullopt;
                if (sum) brokerage = *sum;
            }
        }
        lines.push_back(build_trade_value_line(trades[k], brokerage));
    }
    return lines;
}

std::vector<ChargeRate> collect_mf_gst_rates(std::span<const ChargeRate> rates) {
    std::vector<ChargeRate> taken;
    ChargeRateCursor cursor{rates};
    while (auto rate = next_mf_or_gst_rate(cursor)) taken.push_back(std::move(*rate));
    return taken;
}

}  // namespace qm
