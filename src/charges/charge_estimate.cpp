#include "charges/charge_estimate.h"

#include <algorithm>
#include <cstdint>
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

    const ChargeRate* find(const ChargeFillView& fill) {
        for (const Seen& seen : seen_) {
            if (seen.segment == fill.segment && seen.side == fill.side &&
                seen.exchange == fill.exchange && seen.product == fill.product) {
                return seen.rate;
            }
        }
        const ChargeRate* rate = index_.find(head_, broker_, trade_date_, fill.segment,
                                             fill.exchange, fill.product, fill.side);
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

bool same_kind(const ChargeFillView& a, const ChargeFillView& b) {
    return a.segment == b.segment && a.side == b.side && a.exchange == b.exchange &&
           a.product == b.product;
}

// What one note's fills look like to every head: which of them share a
// segment, exchange, product and side (and so a rate row under any head),
// and the fills in the order of their order ids' texts, then their places.
struct NoteFills {
    std::span<const ChargeFillView> fills;
    std::vector<uint32_t> kinds;     // the first fill of each kind
    std::vector<uint32_t> kind_of;   // per fill
    std::vector<uint32_t> by_order;  // fill indexes by order id, then index
    // Where each run of one order id begins in by_order, and its end.
    std::vector<uint32_t> order_starts;
};

NoteFills sort_note_fills(std::span<const ChargeFillView> fills) {
    NoteFills out;
    out.fills = fills;
    out.kind_of.resize(fills.size());
    for (size_t i = 0; i < fills.size(); ++i) {
        const ChargeFillView& fill = fills[i];
        size_t k = 0;
        while (k < out.kinds.size() && !same_kind(fills[out.kinds[k]], fill)) ++k;
        if (k == out.kinds.size()) out.kinds.push_back(static_cast<uint32_t>(i));
        out.kind_of[i] = static_cast<uint32_t>(k);
    }
    out.by_order.resize(fills.size());
    for (size_t i = 0; i < fills.size(); ++i) out.by_order[i] = static_cast<uint32_t>(i);
    const auto by_text = [&](uint32_t a, uint32_t b) {
        return fills[a].order_id < fills[b].order_id;
    };
    if (!std::is_sorted(out.by_order.begin(), out.by_order.end(), by_text)) {
        std::stable_sort(out.by_order.begin(), out.by_order.end(), by_text);
    }
    for (size_t k = 0; k < out.by_order.size(); ++k) {
        if (k == 0 || fills[out.by_order[k - 1]].order_id != fills[out.by_order[k]].order_id) {
            out.order_starts.push_back(static_cast<uint32_t>(k));
        }
    }
    out.order_starts.push_back(static_cast<uint32_t>(fills.size()));
    return out;
}

// Buffers one note's heads share.
struct HeadScratch {
    std::vector<const ChargeRate*> kind_rates;
    struct Entry {
        size_t row;
        uint32_t fill;
    };
    std::vector<Entry> entries;
};

// The head's total in paise; 0 when nothing matched or the total is out of
// range. The fills of one order that one rate row prices form a group
// (keyed by the row's place in the list rather than its id, so rows of a
// list that does not come from a book, ids all 0, stay apart): its parts
// value x pct / 100 are summed in fill order, the row's per_order added once
// and the sum capped at max_per_order; the groups are totalled in the order
// of their order ids' texts, then rows' places.
Paise estimate_head(const ChargeRateIndex& index, std::string_view head, std::string_view broker,
                    Date trade_date, const NoteFills& note, HeadScratch& scratch) {
    const ChargeRate* first = index.rates().data();
    std::vector<const ChargeRate*>& kind_rates = scratch.kind_rates;
    kind_rates.resize(note.kinds.size());
    bool any_rate = false;
    bool round_to_rupee = false;
    for (size_t k = 0; k < note.kinds.size(); ++k) {
        const ChargeFillView& fill = note.fills[note.kinds[k]];
        const ChargeRate* rate = index.find(head, broker, trade_date, fill.segment, fill.exchange,
                                            fill.product, fill.side);
        kind_rates[k] = rate;
        if (rate == nullptr) continue;
        any_rate = true;
        // Every kind has a fill, so a kind's row is a row some fill uses.
        round_to_rupee = round_to_rupee || rate->rounding == ChargeRounding::RoundRupee;
    }
    if (!any_rate) return 0;

    Decimal total;
    std::vector<HeadScratch::Entry>& entries = scratch.entries;
    for (size_t run = 0; run + 1 < note.order_starts.size(); ++run) {
        // The fills of one order in fill order, then by their rows' places.
        entries.clear();
        bool one_row = true;
        for (uint32_t k = note.order_starts[run]; k < note.order_starts[run + 1]; ++k) {
            const uint32_t fill = note.by_order[k];
            const ChargeRate* rate = kind_rates[note.kind_of[fill]];
            if (rate == nullptr) continue;
            const auto row = static_cast<size_t>(rate - first);
            one_row = one_row && (entries.empty() || entries.front().row == row);
            entries.push_back({row, fill});
        }
        if (!one_row) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto& a, const auto& b) { return a.row < b.row; });
        }
        for (size_t begin = 0; begin < entries.size();) {
            size_t end = begin + 1;
            while (end < entries.size() && entries[end].row == entries[begin].row) ++end;
            const ChargeRate& rate = first[entries[begin].row];
            Decimal sum;
            for (size_t e = begin; e < end; ++e) {
                auto part = percent_of(note.fills[entries[e].fill].value, rate.pct);
                auto next = part ? sum.checked_add(*part) : std::nullopt;
                if (!next) return 0;
                sum = *next;
            }
            auto amount = sum.checked_add(rate.per_order);
            if (!amount) return 0;
            if (rate.max_per_order && *rate.max_per_order < *amount) amount = *rate.max_per_order;
            auto next = total.checked_add(*amount);
            if (!next) return 0;
            total = *next;
            begin = end;
        }
    }
    if (round_to_rupee) total = total.round_dp(0, RoundingMode::HalfAwayFromZero);
    return to_paise(total);
}

std::vector<ChargeFillView> views_of(std::span<const ChargeFill> fills) {
    std::vector<ChargeFillView> views;
    views.reserve(fills.size());
    for (const ChargeFill& fill : fills) views.push_back(view_of(fill));
    return views;
}

}  // namespace

ChargeFillView view_of(const ChargeFill& fill) {
    return {fill.order_id, fill.exchange, fill.product, fill.value, fill.side, fill.segment};
}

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
    return estimate_note_charges(ChargeRateIndex(rates), broker, trade_date, views_of(fills));
}

std::vector<EstimatedCharge> estimate_note_charges(const ChargeRateIndex& rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFill> fills) {
    return estimate_note_charges(rates, broker, trade_date, views_of(fills));
}

std::vector<EstimatedCharge> estimate_note_charges(const ChargeRateIndex& rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFillView> fills) {
    std::vector<EstimatedCharge> charges;
    // In paise; each amount fits in 64 bits and the decimal holds far more.
    Decimal gst_base_paise;
    const NoteFills note = sort_note_fills(fills);
    HeadScratch scratch;
    for (std::string_view head_text : CHARGE_RATE_HEADS) {
        if (head_text == GST_HEAD) continue;
        const Paise amount = estimate_head(rates, head_text, broker, trade_date, note, scratch);
        // The head table holds only heads that parse.
        const ChargeHead head = *parse_charge_head(head_text);
        if (is_gst_base_head(head)) {
            gst_base_paise = *gst_base_paise.checked_add(Decimal::from_int(amount));
        }
        if (amount != 0) charges.push_back({head, amount});
    }

    if (fills.empty()) return charges;
    const ChargeRate* gst =
        rates.find(GST_HEAD, broker, trade_date, fills.front().segment, "*", "*", '*');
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
    const size_t end = std::min(range.end, trades.size());
    if (range.begin >= end) return {};
    std::vector<ChargeFillView> fills;
    std::vector<size_t> starts = {0};
    for (size_t k = range.begin; k < end; ++k) {
        if (k < fill_groups.size()) {
            for (const ChargeFill& fill : fill_groups[k]) fills.push_back(view_of(fill));
        }
        starts.push_back(fills.size());
    }
    return estimate_trade_brokerage(trades.subspan(range.begin, end - range.begin), fills, starts,
                                    rates, broker, trade_date);
}

std::vector<NoteTrade> estimate_trade_brokerage(std::span<const TradebookTrade> trades,
                                                std::span<const ChargeFillView> fills,
                                                std::span<const size_t> fill_starts,
                                                const ChargeRateIndex& rates,
                                                std::string_view broker, Date trade_date) {
    std::vector<NoteTrade> lines;
    lines.reserve(trades.size());
    HeadRates brokerage_rates(rates, "BROKERAGE", broker, trade_date);
    for (size_t k = 0; k < trades.size(); ++k) {
        Decimal brokerage;
        for (size_t f = fill_starts[k]; f < fill_starts[k + 1]; ++f) {
            const ChargeFillView& fill = fills[f];
            const ChargeRate* rate = brokerage_rates.find(fill);
            if (rate == nullptr) continue;
            auto part = percent_of(fill.value, rate->pct);
            auto sum = part ? brokerage.checked_add(*part) : std::nullopt;
            if (sum) brokerage = *sum;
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
