// Sections:
//   1. references and small figures
//   2. parts: each trade of a segment cut into intraday and delivery pieces
//   3. weights: how each charge head is spread over the parts
//   4. split_note_charges
//
// A NoteSplitter keeps its working lists from one segment and note to the
// next and writes each note's fills in place in a list sized once for all
// trades; large books share the notes out among a few threads, each with
// its own splitter.
#include "engine/charge_split.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/fifo_lots.h"
#include "engine/parallel_for.h"
#include "engine/statutory_rates.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. References and small figures
// ---------------------------------------------------------------------------

// The source_ref of the voucher that posts the note: the contract-note id,
// the trade-book day with the kind's suffix, nothing for a bid note.
std::string note_reference(const TradeNote& note) {
    const auto day = [&](std::string_view suffix) {
        return fmt::format("{}|{}{}", note.broker_account_id, iso_date(note.trade_date), suffix);
    };
    switch (note.kind) {
        case NoteKind::ContractNote:
            return std::to_string(note.source_id);
        case NoteKind::TradeBook:
            return day("");
        case NoteKind::OffMarket:
            return day("|X");
        case NoteKind::MutualFunds:
            return day("|MF");
        case NoteKind::TbillBid:
            break;
    }
    return {};
}

std::string_view note_source(NoteKind kind) {
    switch (kind) {
        case NoteKind::ContractNote:
            return "CN";
        case NoteKind::TradeBook:
        case NoteKind::OffMarket:
        case NoteKind::MutualFunds:
            return "TB";
        case NoteKind::TbillBid:
            break;
    }
    return {};
}

// A wide sum brought back into paise, held at the range's ends instead of
// wrapping: the split cannot fail, and amounts that large fail the posting.
Paise clamp_paise(Int128 value) {
    constexpr Int128 low = std::numeric_limits<Paise>::min();
    constexpr Int128 high = std::numeric_limits<Paise>::max();
    return static_cast<Paise>(std::clamp(value, low, high));
}

Decimal mul(const Decimal& a, const Decimal& b) { return a.checked_mul(b).value_or(Decimal()); }

// mul(d, 1) without the multiplication: the same mantissa and scale, and a
// zero never negative.
Decimal times_one(const Decimal& d) { return d.is_zero() ? d.abs() : d; }

// The fraction is exactly 1 at scale 0, as n / n is.
bool is_exact_one(const Decimal& d) {
    return d.mantissa() == 1 && d.scale() == 0 && !d.is_negative();
}

bool is_gst(ChargeHead head) {
    return head == ChargeHead::Cgst || head == ChargeHead::Sgst || head == ChargeHead::Igst;
}

bool is_fund_units(const NoteTrade& trade) { return trade.isin.starts_with("INF"); }

// ---------------------------------------------------------------------------
// 2. Parts
// ---------------------------------------------------------------------------

// One piece of a trade: its intraday part or its delivery part.
struct Part {
    size_t trade = 0;  // index in the note's trades
    Decimal value;     // rupees
    bool intraday = false;
    Decimal brokerage;  // rupees
};

// A part's share of each charge head, by the head's code (0 for a head
// not spread over it).
using Shares = std::array<Paise, static_cast<size_t>(ChargeHead::Net) + 1>;

Paise share_of(const Shares& shares, ChargeHead head) { return shares[static_cast<size_t>(head)]; }

// ---------------------------------------------------------------------------
// 3. Weights
// ---------------------------------------------------------------------------

// What the statutory rates would levy on the part: STT on sales (and on
// delivery purchases of shares), none on government securities.
Decimal stt_weight(const Part& part, const NoteTrade& trade) {
    if (is_government_security(trade.symbol, trade.isin)) return Decimal();
    const bool sale = trade.side != 'B';
    const StatutoryRates& rates = statutory_rates();
    if (part.intraday) return sale ? mul(part.value, rates.intraday_stt) : Decimal();
    if (is_fund_units(trade)) return sale ? mul(part.value, rates.fund_stt) : Decimal();
    return mul(part.value, rates.delivery_stt);
}

// Stamp duty falls on purchases only.
Decimal stamp_weight(const Part& part, const NoteTrade& trade) {
    if (trade.side != 'B') return Decimal();
    const StatutoryRates& rates = statutory_rates();
    if (part.intraday) return mul(part.value, rates.intraday_stamp);
    return mul(part.value, is_fund_units(trade) ? rates.fund_stamp : rates.delivery_stamp);
}

Decimal part_weight(ChargeHead head, Segment segment, const Part& part, const NoteTrade& trade,
                    const Shares& shares) {
    const bool cash = segment == Segment::Cash;
    switch (head) {
        case ChargeHead::Brokerage:
            return part.brokerage;
        case ChargeHead::Stt:
            return cash ? stt_weight(part, trade) : part.value;
        case ChargeHead::Stamp:
            return cash ? stamp_weight(part, trade) : part.value;
        case ChargeHead::Cgst:
        case ChargeHead::Sgst:
        case ChargeHead::Igst:
            return rupees_of(clamp_paise(
                static_cast<Int128>(share_of(shares, ChargeHead::Brokerage)) +
                share_of(shares, ChargeHead::Exch) + share_of(shares, ChargeHead::Sebi) +
                share_of(shares, ChargeHead::Clearing)));
        default:
            break;
    }
    return part.value;
}

// ---------------------------------------------------------------------------
// 4. split_note_charges
// ---------------------------------------------------------------------------

// Splits one segment of a note at a time into fills; its lists keep their
// room from one segment to the next.
// Below this many trades the split runs on the calling thread alone; above
// it on up to this many threads.
constexpr size_t PARALLEL_SPLIT_TRADES = 20'000;
constexpr size_t PARALLEL_SPLIT_WORKERS = 8;

class NoteSplitter {
  public:
    // Writes the segment's fills from `out` on, one per trade, and returns
    // where the next go.
    TripFill* append_segment_fills(const TradeNote& note, Segment segment,
                                   const std::string& reference, std::string_view source,
                                   TripFill* out) {
        trades_.clear();
        for (size_t i = 0; i < note.trades.size(); ++i) {
            if (note.trades[i].segment == segment) trades_.push_back(i);
        }
        cut_parts(note, segment);
        share_charges(note, segment);
        return add_fills(note, reference, source, out);
    }

  private:
    // The share of each cash trade that was squared off the same day: per
    // instrument (the ISIN, else the symbol), min(bought, sold) over the
    // quantity of the trade's own side. 0 in every other segment.
    void intraday_fractions(const TradeNote& note, Segment segment) {
        fractions_.assign(trades_.size(), Decimal());
        if (segment != Segment::Cash) return;
        keyed_.clear();
        for (size_t k = 0; k < trades_.size(); ++k) {
            const NoteTrade& t = note.trades[trades_[k]];
            keyed_.emplace_back(
                t.isin.empty() ? std::string_view(t.symbol) : std::string_view(t.isin), k);
        }
        std::sort(keyed_.begin(), keyed_.end());
        for (size_t first = 0; first < keyed_.size();) {
            size_t last = first + 1;
            while (last < keyed_.size() && keyed_[last].first == keyed_[first].first) ++last;
            Int128 bought = 0;
            Int128 sold = 0;
            for (size_t g = first; g < last; ++g) {
                const NoteTrade& t = note.trades[trades_[keyed_[g].second]];
                (t.side == 'B' ? bought : sold) += t.qty;
            }
            const Int128 matched = std::min(bought, sold);
            // 0 / own is the zero every fraction starts as.
            if (matched > 0) {
                std::optional<Decimal> buy_fraction;
                std::optional<Decimal> sell_fraction;
                for (size_t g = first; g < last; ++g) {
                    const size_t k = keyed_[g].second;
                    const bool buy = note.trades[trades_[k]].side == 'B';
                    std::optional<Decimal>& fraction = buy ? buy_fraction : sell_fraction;
                    if (!fraction) fraction = fraction_of(matched, buy ? bought : sold);
                    fractions_[k] = *fraction;
                }
            }
            first = last;
        }
    }

    static Decimal fraction_of(Int128 matched, Int128 side_total) {
        const Int128 own = std::max<Int128>(1, side_total);
        const auto numerator = Decimal::from_parts(static_cast<UInt128>(matched), false, 0);
        const auto denominator = Decimal::from_parts(static_cast<UInt128>(own), false, 0);
        if (!numerator || !denominator) return Decimal();
        return numerator->checked_div(*denominator).value_or(Decimal());
    }

    // The parts of the segment's trades in trade order: an intraday part
    // when some of the trade was squared off the same day, a delivery part
    // for what was not.
    void cut_parts(const TradeNote& note, Segment segment) {
        intraday_fractions(note, segment);
        const Decimal one = Decimal::from_int(1);
        parts_.clear();
        for (size_t k = 0; k < trades_.size(); ++k) {
            const NoteTrade& trade = note.trades[trades_[k]];
            const Decimal value = rupees_of(trade.net_total).abs();
            const Decimal& f = fractions_[k];
            if (f.is_zero() && f.scale() == 0) {
                parts_.push_back(
                    Part{trades_[k], times_one(value), false, times_one(trade.brokerage)});
                continue;
            }
            if (is_exact_one(f)) {
                parts_.push_back(
                    Part{trades_[k], times_one(value), true, times_one(trade.brokerage)});
                continue;
            }
            const Decimal rest = one.checked_sub(f).value_or(Decimal());
            if (!f.is_zero()) {
                parts_.push_back(Part{trades_[k], mul(value, f), true, mul(trade.brokerage, f)});
            }
            if (!rest.is_zero()) {
                parts_.push_back(
                    Part{trades_[k], mul(value, rest), false, mul(trade.brokerage, rest)});
            }
        }
    }

    // The note's charges of the segment as amounts the client paid
    // (positive), in note order with the GST lines after all others: GST
    // follows the shares of the heads it is charged on.
    void charges_to_split(const TradeNote& note, Segment segment) {
        charges_.clear();
        for (const NoteCharge& charge : note.charges) {
            const int code = static_cast<int>(charge.head);
            if (charge.segment != segment || code < 1 || code > 11) continue;
            charges_.emplace_back(charge.head, clamp_paise(-static_cast<Int128>(charge.amount)));
        }
        std::stable_partition(charges_.begin(), charges_.end(),
                              [](const auto& charge) { return !is_gst(charge.first); });
    }

    // Each charge over the parts, by the head's own weights, or by the
    // parts' values when those are all zero.
    void share_charges(const TradeNote& note, Segment segment) {
        shares_.assign(parts_.size(), Shares{});
        if (parts_.empty()) return;
        charges_to_split(note, segment);
        for (const auto& [head, total] : charges_) {
            // A charge of nothing adds nothing to any share.
            if (total == 0) continue;
            weights_.clear();
            bool all_zero = true;
            for (size_t p = 0; p < parts_.size(); ++p) {
                weights_.push_back(part_weight(head, segment, parts_[p],
                                               note.trades[parts_[p].trade], shares_[p]));
                all_zero = all_zero && weights_.back().is_zero();
            }
            if (all_zero) {
                for (size_t p = 0; p < parts_.size(); ++p) weights_[p] = parts_[p].value;
            }
            split_.resize(parts_.size());
            apportion_paise_into(total, weights_, split_);
            for (size_t p = 0; p < parts_.size(); ++p) {
                Paise& share = shares_[p][static_cast<size_t>(head)];
                share = clamp_paise(static_cast<Int128>(share) + split_[p]);
            }
        }
    }

    // The parts come in trade order, each trade's together: one walk over
    // them alongside the trades finds each trade's own.
    TripFill* add_fills(const TradeNote& note, const std::string& reference,
                        std::string_view source, TripFill* out) const {
        size_t p = 0;
        for (size_t index : trades_) {
            const NoteTrade& trade = note.trades[index];
            Int128 charges = 0;
            Int128 intraday = 0;
            for (; p < parts_.size() && parts_[p].trade == index; ++p) {
                for (const Paise amount : shares_[p]) {
                    charges += amount;
                    if (parts_[p].intraday) intraday += amount;
                }
            }
            TripFill& fill = *out++;
            fill.broker = note.broker_label;
            fill.time = trade.trade_time;
            fill.symbol = trade.symbol;
            fill.isin = trade.isin;
            fill.ref_id = reference;
            fill.ref_source = source;
            fill.broker_account_id = note.broker_account_id;
            fill.qty = trade.qty;
            fill.value = clamp_paise(trade.net_total < 0 ? -static_cast<Int128>(trade.net_total)
                                                         : static_cast<Int128>(trade.net_total));
            fill.charges = clamp_paise(charges);
            fill.intraday_charges = clamp_paise(intraday);
            fill.side = trade.side == 'B' ? 'B' : 'S';
            fill.date = note.trade_date;
            fill.off_market = note.kind == NoteKind::OffMarket;
            fill.segment = trade.segment;
        }
        return out;
    }

    std::vector<size_t> trades_;
    std::vector<std::pair<std::string_view, size_t>> keyed_;
    std::vector<Decimal> fractions_;
    std::vector<Part> parts_;
    std::vector<std::pair<ChargeHead, Paise>> charges_;
    std::vector<Shares> shares_;
    std::vector<Decimal> weights_;
    std::vector<Paise> split_;
};

}  // namespace

std::vector<TripFill> split_note_charges_in_parallel(const std::vector<TradeNote>& notes,
                                                     size_t workers) {
    // Each note's fills have their places fixed beforehand, so that the
    // ranges can be split apart and the list is the same for any number of
    // workers.
    std::vector<size_t> first_fill(notes.size() + 1, 0);
    for (size_t i = 0; i < notes.size(); ++i) {
        first_fill[i + 1] = first_fill[i] + notes[i].trades.size();
    }
    std::vector<TripFill> fills(first_fill.back());
    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(1, notes.size()));
    // Each worker keeps its own lists from note to note.
    struct Scratch {
        NoteSplitter splitter;
        std::vector<Segment> segments;
    };
    std::vector<Scratch> scratch(workers);
    parallel_for(notes.size(), workers, [&](size_t i, size_t worker) {
        const TradeNote& note = notes[i];
        if (note.trades.empty()) return;
        Scratch& own = scratch[worker];
        const std::string reference = note_reference(note);
        const std::string_view source = note_source(note.kind);
        // The note's segments in order, each once.
        own.segments.clear();
        for (const NoteTrade& trade : note.trades) own.segments.push_back(trade.segment);
        std::sort(own.segments.begin(), own.segments.end());
        own.segments.erase(std::unique(own.segments.begin(), own.segments.end()),
                           own.segments.end());
        TripFill* out = fills.data() + first_fill[i];
        for (Segment segment : own.segments) {
            out = own.splitter.append_segment_fills(note, segment, reference, source, out);
        }
    });
    return fills;
}

std::vector<TripFill> split_note_charges(const std::vector<TradeNote>& notes) {
    size_t trades = 0;
    for (const TradeNote& note : notes) trades += note.trades.size();
    const size_t workers =
        trades < PARALLEL_SPLIT_TRADES
            ? 1
            : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, PARALLEL_SPLIT_WORKERS);
    return split_note_charges_in_parallel(notes, workers);
}

}  // namespace qm
