// The charge split with its per-part shares in fixed arrays and its
// statutory rates parsed once, against the ordered maps and the rates
// parsed at every weight it used before (kept here as the reference), over
// generated notes: cash days squared off in part, derivative and fund
// trades, every head of charge, brokerages with long fractions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/charge_split.h"
#include "engine/fifo_lots.h"
#include "gsec/tbill.h"

namespace qm {
namespace {
namespace before {

// ---------------------------------------------------------------------------
// 1. References and small figures
// ---------------------------------------------------------------------------

// The source_ref of the voucher that posts the note: the contract-note id,
// the trade-book day with the kind's suffix, nothing for a bid note.
std::string note_reference(const TradeNote& note) {
    const std::string day = fmt::format("{}|{}", note.broker_account_id, iso_date(note.trade_date));
    switch (note.kind) {
        case NoteKind::ContractNote:
            return std::to_string(note.source_id);
        case NoteKind::TradeBook:
            return day;
        case NoteKind::OffMarket:
            return day + "|X";
        case NoteKind::MutualFunds:
            return day + "|MF";
        case NoteKind::TbillBid:
            break;
    }
    return {};
}

std::string note_source(NoteKind kind) {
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

Decimal rate(const char* text) { return *Decimal::parse(text); }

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

using Shares = std::map<ChargeHead, Paise>;

// The share of each cash trade that was squared off the same day: per
// instrument (the ISIN, else the symbol), min(bought, sold) over the
// quantity of the trade's own side. 0 in every other segment.
std::vector<Decimal> intraday_fractions(const TradeNote& note, const std::vector<size_t>& trades,
                                        Segment segment) {
    std::vector<Decimal> fractions(trades.size());
    if (segment != Segment::Cash) return fractions;
    auto key_of = [&](size_t i) -> const std::string& {
        const NoteTrade& t = note.trades[i];
        return t.isin.empty() ? t.symbol : t.isin;
    };
    std::map<std::string, std::pair<Int128, Int128>> totals;  // key -> (bought, sold)
    for (size_t i : trades) {
        auto& [bought, sold] = totals[key_of(i)];
        (note.trades[i].side == 'B' ? bought : sold) += note.trades[i].qty;
    }
    for (size_t k = 0; k < trades.size(); ++k) {
        const auto& [bought, sold] = totals[key_of(trades[k])];
        const Int128 own = std::max<Int128>(1, note.trades[trades[k]].side == 'B' ? bought : sold);
        const Int128 matched = std::min(bought, sold);
        const auto numerator =
            Decimal::from_parts(static_cast<UInt128>(std::max<Int128>(0, matched)), false, 0);
        const auto denominator = Decimal::from_parts(static_cast<UInt128>(own), false, 0);
        if (!numerator || !denominator) continue;
        fractions[k] = numerator->checked_div(*denominator).value_or(Decimal());
    }
    return fractions;
}

// The parts of the segment's trades in trade order: an intraday part when
// some of the trade was squared off the same day, a delivery part for what
// was not.
std::vector<Part> trade_parts(const TradeNote& note, const std::vector<size_t>& trades,
                              Segment segment) {
    const std::vector<Decimal> fractions = intraday_fractions(note, trades, segment);
    const Decimal one = Decimal::from_int(1);
    std::vector<Part> parts;
    for (size_t k = 0; k < trades.size(); ++k) {
        const NoteTrade& trade = note.trades[trades[k]];
        const Decimal value = rupees_of(trade.net_total).abs();
        const Decimal& f = fractions[k];
        const Decimal rest = one.checked_sub(f).value_or(Decimal());
        if (!f.is_zero()) {
            parts.push_back(Part{trades[k], mul(value, f), true, mul(trade.brokerage, f)});
        }
        if (!rest.is_zero()) {
            parts.push_back(Part{trades[k], mul(value, rest), false, mul(trade.brokerage, rest)});
        }
    }
    return parts;
}

// ---------------------------------------------------------------------------
// 3. Weights
// ---------------------------------------------------------------------------

// The note's charges of the segment as amounts the client paid (positive),
// in note order with the GST lines after all others: GST follows the
// shares of the heads it is charged on.
std::vector<std::pair<ChargeHead, Paise>> charges_to_split(const TradeNote& note, Segment segment) {
    std::vector<std::pair<ChargeHead, Paise>> charges;
    for (const NoteCharge& charge : note.charges) {
        const int code = static_cast<int>(charge.head);
        if (charge.segment != segment || code < 1 || code > 11) continue;
        charges.emplace_back(charge.head, clamp_paise(-static_cast<Int128>(charge.amount)));
    }
    std::stable_partition(charges.begin(), charges.end(),
                          [](const auto& charge) { return !is_gst(charge.first); });
    return charges;
}

// What the statutory rates would levy on the part: STT on sales (and on
// delivery purchases of shares), none on government securities.
Decimal stt_weight(const Part& part, const NoteTrade& trade) {
    if (is_government_security(trade.symbol, trade.isin)) return Decimal();
    const bool sale = trade.side != 'B';
    if (part.intraday) return sale ? mul(part.value, rate("0.00025")) : Decimal();
    if (is_fund_units(trade)) return sale ? mul(part.value, rate("0.00001")) : Decimal();
    return mul(part.value, rate("0.001"));
}

// Stamp duty falls on purchases only.
Decimal stamp_weight(const Part& part, const NoteTrade& trade) {
    if (trade.side != 'B') return Decimal();
    if (part.intraday) return mul(part.value, rate("0.00003"));
    return mul(part.value, rate(is_fund_units(trade) ? "0.00005" : "0.00015"));
}

Paise share_of(const Shares& shares, ChargeHead head) {
    auto it = shares.find(head);
    return it == shares.end() ? 0 : it->second;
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

// The weights of one charge over the parts; the parts' values when the
// head's own weights are all zero.
std::vector<Decimal> charge_weights(ChargeHead head, Segment segment, const TradeNote& note,
                                    const std::vector<Part>& parts,
                                    const std::vector<Shares>& shares) {
    std::vector<Decimal> weights;
    weights.reserve(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        weights.push_back(
            part_weight(head, segment, parts[p], note.trades[parts[p].trade], shares[p]));
    }
    if (std::all_of(weights.begin(), weights.end(), [](const Decimal& w) { return w.is_zero(); })) {
        for (size_t p = 0; p < parts.size(); ++p) weights[p] = parts[p].value;
    }
    return weights;
}

// ---------------------------------------------------------------------------
// 4. split_note_charges
// ---------------------------------------------------------------------------

void append_segment_fills(const TradeNote& note, Segment segment, const std::string& reference,
                          const std::string& source, std::vector<TripFill>& fills) {
    std::vector<size_t> trades;
    for (size_t i = 0; i < note.trades.size(); ++i) {
        if (note.trades[i].segment == segment) trades.push_back(i);
    }
    const std::vector<Part> parts = trade_parts(note, trades, segment);
    std::vector<Shares> shares(parts.size());
    if (!parts.empty()) {
        for (const auto& [head, total] : charges_to_split(note, segment)) {
            const std::vector<Decimal> weights = charge_weights(head, segment, note, parts, shares);
            const std::vector<Paise> split = apportion_paise(total, weights);
            for (size_t p = 0; p < parts.size(); ++p) {
                Paise& share = shares[p][head];
                share = clamp_paise(static_cast<Int128>(share) + split[p]);
            }
        }
    }

    // The parts come in trade order, each trade's together: one walk over
    // them alongside the trades finds each trade's own.
    size_t p = 0;
    for (size_t index : trades) {
        const NoteTrade& trade = note.trades[index];
        Int128 charges = 0;
        Int128 intraday = 0;
        for (; p < parts.size() && parts[p].trade == index; ++p) {
            for (const auto& [head, amount] : shares[p]) {
                charges += amount;
                if (parts[p].intraday) intraday += amount;
            }
        }
        TripFill fill;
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
        fills.push_back(std::move(fill));
    }
}

std::vector<TripFill> split_note_charges_before(const std::vector<TradeNote>& notes) {
    std::vector<TripFill> fills;
    for (const TradeNote& note : notes) {
        const std::string reference = note_reference(note);
        const std::string source = note_source(note.kind);
        std::set<Segment> segments;
        for (const NoteTrade& trade : note.trades) segments.insert(trade.segment);
        for (Segment segment : segments) {
            append_segment_fills(note, segment, reference, source, fills);
        }
    }
    return fills;
}

}  // namespace before

std::string fill_text(const TripFill& f) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", f.broker, f.time, f.symbol,
                       f.isin, f.ref_id, f.ref_source, f.broker_account_id, f.qty, f.value,
                       f.charges, f.intraday_charges, f.side, iso_date(f.date), f.off_market,
                       f.segment ? segment_code(*f.segment) : "-");
}

TEST(FastPathsEqual, ChargeSplitSharesAsTheMapsShared) {
    std::mt19937_64 random(4242);
    const std::string isins[] = {"INE009A01021", "INF204KB14I2", "", "IN0020230085"};
    const std::string symbols[] = {"INFY", "NIFTYBEES", "SBIN", "364D110925", "NIFTY24JUNFUT"};
    const Segment segments[] = {Segment::Cash, Segment::Cash, Segment::Fno, Segment::Mf};
    const NoteKind kinds[] = {NoteKind::ContractNote, NoteKind::TradeBook, NoteKind::OffMarket,
                              NoteKind::MutualFunds};
    std::vector<TradeNote> notes(400);
    for (size_t n = 0; n < notes.size(); ++n) {
        TradeNote& note = notes[n];
        note.broker_label = "ZERODHA AB1234";
        note.broker_account_id = 1 + static_cast<int64_t>(n % 2);
        note.source_id = static_cast<int64_t>(n);
        note.kind = kinds[random() % 4];
        note.trade_date = add_days(make_date(2024, 4, 1), static_cast<int>(n / 3));
        const size_t trades = random() % 12;
        for (size_t t = 0; t < trades; ++t) {
            NoteTrade trade;
            const size_t pick = random() % 4;
            trade.isin = isins[pick];
            trade.symbol = symbols[random() % 5];
            trade.trade_time = fmt::format("10:{:02}:00", t);
            trade.qty = 1 + static_cast<int64_t>(random() % 300);
            trade.side = random() % 2 == 0 ? 'B' : 'S';
            trade.segment = segments[random() % 4];
            const Paise value = 1 + static_cast<Paise>(random() % 50'000'000);
            trade.net_total = trade.side == 'B' ? -value : value;
            // Brokerage as the estimate leaves it: a rate of the value, at
            // times of a part squared off the same day.
            trade.brokerage =
                rupees_of(value)
                    .checked_mul(*Decimal::parse("0.0003"))
                    .value()
                    .checked_mul(Decimal::from_int(1 + static_cast<int64_t>(random() % 7)))
                    .value()
                    .checked_div(Decimal::from_int(1 + static_cast<int64_t>(random() % 9)))
                    .value();
            note.trades.push_back(trade);
        }
        const size_t charges = random() % 14;
        for (size_t c = 0; c < charges; ++c) {
            note.charges.push_back(NoteCharge{
                segments[random() % 4], static_cast<ChargeHead>(random() % 13),
                -static_cast<Paise>(random() % 5'000'000) + (random() % 10 == 0 ? 700 : 0)});
        }
    }
    std::vector<std::string> wanted;
    std::vector<std::string> got;
    for (const TripFill& f : before::split_note_charges_before(notes))
        wanted.push_back(fill_text(f));
    for (const TripFill& f : split_note_charges(notes)) got.push_back(fill_text(f));
    EXPECT_GT(wanted.size(), 1500u);
    EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace qm
