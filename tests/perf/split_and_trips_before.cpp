// The reference copies; see split_and_trips_before.h. Every split goes
// through apportion_paise_decimal, the split the faster ones stand in for.
#include "perf/split_and_trips_before.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "db/book.h"
#include "db/column_reader.h"
#include "db/row_collectors.h"
#include "engine/contract_notes.h"
#include "engine/fifo_lots.h"
#include "gsec/tbill.h"
#include "perf/flat_day_charges.h"
#include "perf/round_trip_rebuild.h"

namespace qm::before {

// ---------------------------------------------------------------------------
// The contract-note loader

namespace {

constexpr std::string_view NOTES_SQL =
    "SELECT cn.id, cn.broker_account_id, ba.account_id, cn.cn_no, cn.trade_date, "
    "ba.broker||' '||ba.client_code FROM contract_notes cn\n"
    "JOIN broker_accounts ba ON ba.id=cn.broker_account_id ORDER BY cn.trade_date, cn.id";

// Every charge and trade row in one ordered scan each, the note id after
// the columns the row mappers read: by note id, charges in stored order.
// Trades come by note id along its index, with what orders them within a
// note, which is done in memory: a sort by the database of all trades by
// note, time and id costs far more, most of all for a note of many trades.
constexpr std::string_view CHARGES_SQL =
    "SELECT segment, ctype, amount, cn_id FROM cn_charges ORDER BY cn_id, rowid";
constexpr int CHARGE_CN_ID_COLUMN = 3;

constexpr std::string_view TRADES_SQL =
    "SELECT segment, symbol, isin, side, qty, brokerage, net_total, IFNULL(trade_time,''), cn_id, "
    "CASE typeof(trade_time) WHEN 'null' THEN 0 WHEN 'blob' THEN 2 ELSE 1 END, id\n"
    "FROM trades ORDER BY cn_id";
constexpr int TRADE_CN_ID_COLUMN = 8;
constexpr int TRADE_TIME_CLASS_COLUMN = 9;
constexpr int TRADE_ID_COLUMN = 10;

// Where a trade sorts within its note, as "ORDER BY trade_time, id" puts
// it: no time first, then times as text, then as blobs, each compared byte
// by byte (what std::string's ordering does), then by id.
struct TradeOrder {
    int64_t time_class = 0;
    std::string time;
    int64_t id = 0;
    auto operator<=>(const TradeOrder&) const = default;
};

constexpr ChargeHead CHARGE_HEADS[] = {
    ChargeHead::Payin, ChargeHead::Brokerage, ChargeHead::Exch,  ChargeHead::Clearing,
    ChargeHead::Cgst,  ChargeHead::Sgst,      ChargeHead::Igst,  ChargeHead::Stt,
    ChargeHead::Ctt,   ChargeHead::Sebi,      ChargeHead::Stamp, ChargeHead::Other,
    ChargeHead::Net,
};

struct NoteRow {
    int64_t id = 0;
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string cn_no;
    std::string trade_date;
    std::string broker_label;
};

}  // namespace

Result<CnChargeRow> old_map_cn_charge_row(Statement& row) {
    ColumnReader col(row);
    CnChargeRow raw{col.text(0), col.text(1), col.int64(2)};
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::optional<NoteCharge> old_parse_cn_charge_row(const CnChargeRow& raw) {
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return std::nullopt;
    for (ChargeHead head : CHARGE_HEADS) {
        if (charge_head_name(head) == raw.ctype) return NoteCharge{*segment, head, raw.amount};
    }
    return std::nullopt;
}

Result<CnTradeRow> old_map_cn_trade_row(Statement& row) {
    ColumnReader col(row);
    CnTradeRow raw{col.text(0),  col.text(1), col.text(2),  col.text(3),
                   col.int64(4), col.text(5), col.int64(6), col.text(7)};
    if (!col.ok()) return fail(col.error());
    return raw;
}

std::optional<NoteTrade> old_build_cn_note_trade(const RebuildContext& context,
                                                 const CnTradeRow& raw) {
    std::string isin = raw.isin;
    if (isin.empty() && parse_tbill_symbol(raw.symbol)) {
        isin = isin_or_symbol_for_gsec(context, raw.symbol);
    }
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return std::nullopt;
    if (raw.side.empty()) return std::nullopt;
    NoteTrade trade;
    trade.symbol = normalise_gsec_symbol(raw.symbol);
    trade.isin = std::move(isin);
    trade.trade_time = raw.trade_time;
    trade.qty = raw.qty;
    trade.brokerage = Decimal::parse(raw.brokerage).value_or(Decimal());
    trade.net_total = raw.net_total;
    trade.side = raw.side.front();
    trade.segment = *segment;
    return trade;
}

Result<std::vector<TradeNote>> old_load_contract_notes(RebuildContext& context) {
    Database& db = context.book.db;
    std::vector<TradeNote> notes;
    {
        auto st = db.prepare_cached(NOTES_SQL);
        if (!st) return fail(std::move(st).error());
        while (st->step()) {
            ColumnReader col(*st);
            NoteRow row{col.int64(0), col.int64(1), col.int64(2),
                        col.text(3),  col.text(4),  col.text(5)};
            if (!col.ok()) return fail(col.error());
            auto date = parse_iso_date(row.trade_date);
            if (!date) return fail(bad_cn_date_error());
            TradeNote note;
            note.broker_label = std::move(row.broker_label);
            note.note_number = std::move(row.cn_no);
            note.source_id = row.id;
            note.broker_account_id = row.broker_account_id;
            note.ledger_account_id = row.ledger_account_id;
            note.trade_date = *date;
            note.kind = NoteKind::ContractNote;
            notes.push_back(std::move(note));
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }

    // The notes by id, to merge with the rows, which come by note id.
    std::vector<std::pair<int64_t, size_t>> by_id;
    by_id.reserve(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) by_id.emplace_back(notes[i].source_id, i);
    std::sort(by_id.begin(), by_id.end());
    // Walks the rows of one ordered scan alongside by_id, handing each row
    // to `add` with the note it belongs to; rows of no loaded note are
    // passed over.
    auto merge_rows = [&](std::string_view sql, int cn_id_column, auto add) -> Status {
        auto st = db.prepare_cached(sql);
        if (!st) return fail(std::move(st).error());
        size_t cursor = 0;
        while (st->step()) {
            ColumnReader col(*st);
            const int64_t cn_id = col.int64(cn_id_column);
            if (!col.ok()) continue;
            while (cursor < by_id.size() && by_id[cursor].first < cn_id) ++cursor;
            if (cursor == by_id.size()) break;
            if (by_id[cursor].first != cn_id) continue;
            add(*st, notes[by_id[cursor].second]);
        }
        return st->status();
    };

    auto charges =
        merge_rows(CHARGES_SQL, CHARGE_CN_ID_COLUMN, [](Statement& row, TradeNote& note) {
            auto raw = old_map_cn_charge_row(row);
            if (!raw) return;
            if (auto charge = old_parse_cn_charge_row(*raw)) note.charges.push_back(*charge);
        });
    if (!charges) return fail(std::move(charges).error());

    // One note's trades at a time, put in order when the next note's come.
    TradeNote* filling = nullptr;
    std::vector<std::pair<TradeOrder, NoteTrade>> pending;
    auto flush = [&] {
        if (filling == nullptr) return;
        std::sort(pending.begin(), pending.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, trade] : pending) filling->trades.push_back(std::move(trade));
        pending.clear();
    };
    auto trades = merge_rows(TRADES_SQL, TRADE_CN_ID_COLUMN, [&](Statement& row, TradeNote& note) {
        if (&note != filling) {
            flush();
            filling = &note;
        }
        auto raw = old_map_cn_trade_row(row);
        if (!raw) return;
        ColumnReader col(row);
        TradeOrder order{col.int64(TRADE_TIME_CLASS_COLUMN), raw->trade_time,
                         col.int64(TRADE_ID_COLUMN)};
        if (!col.ok()) return;
        if (auto trade = old_build_cn_note_trade(context, *raw)) {
            pending.emplace_back(std::move(order), std::move(*trade));
        }
    });
    if (!trades) return fail(std::move(trades).error());
    flush();
    return notes;
}

// ---------------------------------------------------------------------------
// The charge split

namespace {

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

// The statutory rates the STT and stamp-duty weights are figured at,
// parsed once.
struct StatutoryRates {
    Decimal intraday_stt = *Decimal::parse("0.00025");
    Decimal fund_stt = *Decimal::parse("0.00001");
    Decimal delivery_stt = *Decimal::parse("0.001");
    Decimal intraday_stamp = *Decimal::parse("0.00003");
    Decimal fund_stamp = *Decimal::parse("0.00005");
    Decimal delivery_stamp = *Decimal::parse("0.00015");
};

const StatutoryRates& statutory_rates() {
    static const StatutoryRates rates;
    return rates;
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

Paise share_of(const Shares& shares, ChargeHead head) { return shares[static_cast<size_t>(head)]; }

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
// 4. old_split_note_charges
// ---------------------------------------------------------------------------

void append_segment_fills(const TradeNote& note, Segment segment, const std::string& reference,
                          const std::string& source, std::vector<TripFill>& fills) {
    std::vector<size_t> trades;
    for (size_t i = 0; i < note.trades.size(); ++i) {
        if (note.trades[i].segment == segment) trades.push_back(i);
    }
    const std::vector<Part> parts = trade_parts(note, trades, segment);
    std::vector<Shares> shares(parts.size(), Shares{});
    if (!parts.empty()) {
        for (const auto& [head, total] : charges_to_split(note, segment)) {
            const std::vector<Decimal> weights = charge_weights(head, segment, note, parts, shares);
            const std::vector<Paise> split = apportion_paise_decimal(total, weights);
            for (size_t p = 0; p < parts.size(); ++p) {
                Paise& share = shares[p][static_cast<size_t>(head)];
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
            for (const Paise amount : shares[p]) {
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

}  // namespace

std::vector<TripFill> old_split_note_charges(const std::vector<TradeNote>& notes) {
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

// ---------------------------------------------------------------------------
// The round-trip replay
namespace {

// |v| for a position size; positions never reach INT64_MIN.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

std::string old_fill_ref(const TripFill& fill) {
    if (fill.ref_source.empty()) return {};
    return fmt::format("{}:{}", fill.ref_source, fill.ref_id);
}

FillAmounts old_split_fill_amounts(const FillAmounts& amounts, int64_t take) {
    if (take == amounts.qty || amounts.qty == 0) {
        FillAmounts whole = amounts;
        whole.qty = take;
        return whole;
    }
    const std::array<Decimal, 2> weights = {Decimal::from_int(take),
                                            Decimal::from_int(amounts.qty - take)};
    return {take, apportion_paise_decimal(amounts.value, weights)[0],
            apportion_paise_decimal(amounts.charges, weights)[0]};
}

void old_apply_fill_to_trip(TripReplayState& state, const PositionKey& key, const TripFill& fill,
                            const FillAmounts& amounts, std::string_view product, bool derivative) {
    const bool buy = fill.side == 'B';
    // A fill that crosses zero closes the trip and applies what is left as a
    // new trip the other way, entered on the same fill: hence the loop.
    FillAmounts left = amounts;
    while (left.qty != 0) {
        const int64_t signed_qty = buy ? left.qty : -left.qty;
        auto found = state.open.find(key);

        if (!derivative && found != state.open.end() && found->second.open_qty < 0 &&
            found->second.entry_date &&
            days_between(*found->second.entry_date, fill.date) >= UNKNOWN_ENTRY_AGE_DAYS) {
            RoundTrip stale = std::move(found->second);
            state.open.erase(found);
            mark_trip_unknown_entry(stale);
            state.closed.push_back(std::move(stale));
            found = state.open.end();
        }

        const bool has_position = found != state.open.end() && found->second.open_qty != 0;
        if (has_position && (found->second.open_qty > 0) != buy) {
            RoundTrip trip = std::move(found->second);
            state.open.erase(found);
            const int64_t take = std::min(magnitude(trip.open_qty), left.qty);
            const FillAmounts part = old_split_fill_amounts(left, take);
            const FillAmounts rest = {left.qty - take, left.value - part.value,
                                      left.charges - part.charges};
            add_fill_to_trip(trip, fill, part);
            trip.open_qty += trip.open_qty > 0 ? -take : take;
            if (trip.open_qty != 0) {
                state.open.emplace(key, std::move(trip));
            } else {
                trip.exit_date = fill.date;
                trip.exit_time = fill.time;
                trip.exit_ref = old_fill_ref(fill);
                state.closed.push_back(std::move(trip));
            }
            if (rest.qty <= 0) return;
            left = rest;
            continue;
        }

        RoundTrip trip;
        if (has_position) {
            trip = std::move(found->second);
            state.open.erase(found);
        } else {
            trip = new_trip_from_fill(fill, key.broker_account_id, key.segment, product);
            trip.is_long = buy;
        }
        add_fill_to_trip(trip, fill, left);
        trip.open_qty += signed_qty;
        trip.max_qty = std::max(trip.max_qty, magnitude(trip.open_qty));
        state.open.insert_or_assign(key, std::move(trip));
        return;
    }
}

void old_sort_round_trips(std::vector<RoundTrip>& trips) {
    // std::optional orders an empty value before any value, as wanted.
    std::stable_sort(trips.begin(), trips.end(), [](const RoundTrip& a, const RoundTrip& b) {
        return std::tie(a.exit_date, a.exit_time, a.entry_date, a.symbol) <
               std::tie(b.exit_date, b.exit_time, b.entry_date, b.symbol);
    });
}

// ---------------------------------------------------------------------------
// The flat-day charges

namespace {

constexpr std::string_view FLAT_DAY_CHARGES_SQL =
    "SELECT v.source_ref, l.segment, SUM(l.amount) FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id JOIN groups g ON "
    "g.id=a.group_id "
    "WHERE v.source='MTM' AND v.source_ref LIKE 'flat:%' AND g.name='Trading Expenses' "
    "GROUP BY v.source_ref, l.segment";

// A whole number: an optional sign and decimal digits, within 64 bits.
std::optional<int64_t> parse_whole_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed with its sign so that the lowest 64-bit value is accepted too.
    std::string digits;
    if (negative) digits.push_back('-');
    digits.append(text);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_at_colons(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

using FlatDayItem = std::pair<Date, Paise>;

void attribute_flat_day_charges(const FlatDayKey& key, std::vector<FlatDayItem> items,
                                std::vector<RoundTrip>& trips) {
    std::sort(items.begin(), items.end());
    std::vector<RoundTrip*> candidates;
    for (RoundTrip& trip : trips) {
        if (is_flat_charge_candidate(key, trip)) candidates.push_back(&trip);
    }
    if (candidates.empty()) return;

    std::optional<Date> previous;
    for (const auto& [date, amount] : items) {
        std::vector<RoundTrip*> selected;
        size_t cursor = 0;
        while (RoundTrip* trip = next_trip_closed_in_window(candidates, cursor, date, previous)) {
            selected.push_back(trip);
        }
        if (selected.empty()) {
            // Nothing closed since the last flat day: the charges belong to
            // the trip that closed last by this day (the later one in the
            // list among equal exits).
            RoundTrip* latest = nullptr;
            for (RoundTrip* trip : candidates) {
                if (*trip->exit_date <= date &&
                    (!latest || *trip->exit_date >= *latest->exit_date)) {
                    latest = trip;
                }
            }
            if (latest) selected.push_back(latest);
        }
        previous = date;
        if (selected.empty()) continue;

        std::vector<Decimal> weights;
        weights.reserve(selected.size());
        for (const RoundTrip* trip : selected) {
            weights.push_back(Decimal::from_int(trip->buy_value + trip->sell_value).abs());
        }
        const std::vector<Paise> shares = apportion_paise_decimal(amount, weights);
        for (size_t i = 0; i < selected.size(); ++i) selected[i]->charges += shares[i];
    }
}

}  // namespace

Status old_load_flat_day_charges(Book& book, std::vector<RoundTrip>& trips) {
    auto statement = book.db.prepare_cached(FLAT_DAY_CHARGES_SQL);
    if (!statement) return fail(std::move(statement).error());
    auto rows = statement->collect_with(map_text_text_amount_row);
    if (!rows) return fail(std::move(rows).error());

    // Ordered by key so that the walk is the same on every rebuild.
    std::map<FlatDayKey, std::vector<FlatDayItem>> by_key;
    for (const auto& [source_ref, segment, amount] : *rows) {
        const std::vector<std::string_view> pieces = split_at_colons(source_ref);
        if (pieces.size() < 3 || amount == 0) continue;
        const std::optional<int64_t> account = parse_whole_number(pieces[1]);
        const std::optional<Date> day = parse_iso_date(pieces[2]);
        if (!account || !day) continue;
        by_key[FlatDayKey{*account, segment}].emplace_back(*day, amount);
    }
    for (auto& [key, items] : by_key) attribute_flat_day_charges(key, std::move(items), trips);
    return {};
}

// ---------------------------------------------------------------------------
// The round-trip rebuild

namespace {

constexpr std::string_view OPENING_LOTS_SQL =
    "SELECT IFNULL((SELECT b.id FROM broker_accounts b WHERE b.client_code=o.client_code AND "
    "o.client_code<>'' LIMIT 1),0), "
    "IFNULL((SELECT b.broker||' '||b.client_code FROM broker_accounts b WHERE "
    "b.client_code=o.client_code AND o.client_code<>'' LIMIT 1),''), "
    "o.isin, o.symbol, o.qty, o.acq_date, o.cost "
    "FROM opening_lots o ORDER BY o.acq_date, o.id";

constexpr std::string_view INSERT_ROUND_TRIP_HEAD =
    "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,side,entry_date,"
    "entry_time,exit_date,exit_time,"
    "max_qty,buy_qty,buy_value,sell_qty,sell_value,charges,excluded,entry_ref,exit_ref,fills)";
constexpr size_t ROUND_TRIP_COLUMNS = 21;
// Trips written a statement.
constexpr size_t ROUND_TRIP_BATCH = 16;

constexpr std::string_view OPENING_ENTRY_REF = "OPENING:";

bool is_derivative_segment(std::optional<Segment> segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

// The earlier of two entry dates, an unknown date counting as the earliest.
std::optional<Date> earlier_entry(std::optional<Date> a, std::optional<Date> b) {
    if (!a || !b) return std::nullopt;
    return std::min(*a, *b);
}

std::string segment_text(std::optional<Segment> segment) {
    return segment ? std::string(segment_code(*segment)) : std::string();
}

std::string date_text(const std::optional<Date>& date) { return date ? iso_date(*date) : ""; }

Status open_opening_holdings(Book& book, TripReplayState& state) {
    auto statement = book.db.prepare_cached(OPENING_LOTS_SQL);
    if (!statement) return fail(std::move(statement).error());
    auto rows = statement->collect_with(map_opening_lot_trip_row);
    if (!rows) return fail(std::move(rows).error());
    for (const OpeningLotTripRow& lot : *rows) {
        PositionKey key{lot.broker_account_id, Segment::Cash,
                        instrument_identity(lot.isin, lot.symbol)};
        auto found = state.open.find(key);
        if (found == state.open.end()) {
            RoundTrip trip;
            trip.broker = lot.broker;
            trip.symbol = lot.symbol;
            trip.entry_ref = std::string(OPENING_ENTRY_REF);
            trip.product = std::string(PRODUCT_DELIVERY);
            trip.broker_account_id = lot.broker_account_id;
            trip.entry_date = parse_iso_date(lot.acq_date);
            trip.is_long = true;
            trip.segment = Segment::Cash;
            found = state.open.emplace(std::move(key), std::move(trip)).first;
        }
        RoundTrip& trip = found->second;
        trip.open_qty += lot.qty;
        trip.buy_qty += lot.qty;
        trip.buy_value += lot.cost;
        trip.fills += 1;
        trip.max_qty = std::max(trip.max_qty, trip.open_qty);
    }
    return {};
}

// The part of one cash or fund fill that goes to the day's intraday trip or
// to the delivery position.
struct FillPart {
    const TripFill* fill = nullptr;
    FillAmounts amounts;
};

// The cash and fund fills of one day under one position key, in day order.
struct DayGroup {
    PositionKey key;
    std::vector<const TripFill*> fills;
};

void reshare_part_charges(std::vector<FillPart>& parts, Paise total) {
    if (parts.empty()) return;
    std::vector<Decimal> weights;
    weights.reserve(parts.size());
    for (const FillPart& part : parts)
        weights.push_back(Decimal::from_int(part.amounts.value).abs());
    const std::vector<Paise> shares = apportion_paise_decimal(total, weights);
    for (size_t i = 0; i < parts.size(); ++i) parts[i].amounts.charges = shares[i];
}

// Opening holdings of no known account pass to the first account that sells
// more than it holds of them.
void hand_over_unowned_holdings(TripReplayState& state, const DayGroup& group,
                                const FillPart& part) {
    const PositionKey& key = group.key;
    if (part.fill->side != 'S' || key.broker_account_id == 0) return;
    auto here = state.open.find(key);
    const int64_t held = here == state.open.end() ? 0 : here->second.open_qty;
    if (held >= part.amounts.qty) return;
    auto unowned = state.open.find(PositionKey{0, key.segment, key.instrument});
    if (unowned == state.open.end() || unowned->second.open_qty <= 0) return;

    RoundTrip taken = std::move(unowned->second);
    state.open.erase(unowned);
    if (here == state.open.end() || here->second.open_qty < 1) {
        taken.broker = part.fill->broker;
        taken.broker_account_id = key.broker_account_id;
        state.open.insert_or_assign(key, std::move(taken));
        return;
    }
    RoundTrip& trip = here->second;
    trip.open_qty += taken.open_qty;
    trip.buy_qty += taken.buy_qty;
    trip.buy_value += taken.buy_value;
    trip.charges += taken.charges;
    trip.max_qty = std::max(trip.max_qty, trip.open_qty);
    trip.entry_date = earlier_entry(trip.entry_date, taken.entry_date);
}

// Separates the group's same-day round trips (the smaller of what it bought
// and sold, in the cash segment) into an intraday trip and replays the rest
// against the delivery position.
void replay_cash_group(TripReplayState& state, const DayGroup& group, Date day) {
    int64_t bought = 0;
    int64_t sold = 0;
    for (const TripFill* fill : group.fills) {
        if (fill->off_market) continue;
        if (fill->side == 'B') bought += fill->qty;
        if (fill->side == 'S') sold += fill->qty;
    }
    const int64_t intraday_qty = group.key.segment == Segment::Cash ? std::min(bought, sold) : 0;

    std::vector<FillPart> intraday;
    std::vector<FillPart> delivery;
    int64_t buy_budget = intraday_qty;
    int64_t sell_budget = intraday_qty;
    for (const TripFill* fill : group.fills) {
        int64_t take = 0;
        if (!fill->off_market) {
            int64_t& budget = fill->side == 'B' ? buy_budget : sell_budget;
            take = std::min(fill->qty, budget);
            budget -= take;
        }
        const FillAmounts whole = fill_amounts(*fill);
        FillAmounts same_day;
        if (take > 0) {
            same_day = old_split_fill_amounts(whole, take);
            intraday.push_back({fill, same_day});
        }
        if (fill->qty - take > 0) {
            delivery.push_back({fill, FillAmounts{fill->qty - take, whole.value - same_day.value,
                                                  whole.charges - same_day.charges}});
        }
    }

    if (!intraday.empty()) {
        // The note charged the intraday portion at its own rates: share those
        // charges over the intraday parts and the rest over the delivery parts.
        Paise intraday_charges = 0;
        Paise delivery_charges = 0;
        for (const TripFill* fill : group.fills) {
            intraday_charges += fill->intraday_charges;
            delivery_charges += fill->charges - fill->intraday_charges;
        }
        reshare_part_charges(intraday, intraday_charges);
        reshare_part_charges(delivery, delivery_charges);

        const TripFill& first = *intraday.front().fill;
        const TripFill& last = *intraday.back().fill;
        RoundTrip trip = new_trip_from_fill(first, group.key.broker_account_id, group.key.segment,
                                            PRODUCT_INTRADAY);
        trip.is_long = first.side == 'B';
        for (const FillPart& part : intraday) add_fill_to_trip(trip, *part.fill, part.amounts);
        trip.max_qty = intraday_qty;
        trip.exit_date = day;
        trip.exit_time = last.time;
        trip.exit_ref = old_fill_ref(last);
        state.closed.push_back(std::move(trip));
    }

    for (const FillPart& part : delivery) {
        const std::string_view product =
            product_label(group.key.segment, part.fill->symbol, part.fill->isin);
        hand_over_unowned_holdings(state, group, part);
        old_apply_fill_to_trip(state, group.key, *part.fill, part.amounts, product, false);
    }
}

void replay_day(TripReplayState& state, std::span<const TripFill> day_fills, Date day) {
    std::vector<DayGroup> groups;
    std::map<PositionKey, size_t> group_of_key;
    for (const TripFill& fill : day_fills) {
        if (is_derivative_segment(fill.segment)) continue;
        PositionKey key{fill.broker_account_id, fill.segment,
                        instrument_identity(fill.isin, fill.symbol)};
        auto [slot, added] = group_of_key.try_emplace(key, groups.size());
        if (added) groups.push_back(DayGroup{std::move(key), {}});
        groups[slot->second].fills.push_back(&fill);
    }
    for (const DayGroup& group : groups) replay_cash_group(state, group, day);

    for (const TripFill& fill : day_fills) {
        if (!is_derivative_segment(fill.segment)) continue;
        old_apply_fill_to_trip(
            state, PositionKey{fill.broker_account_id, fill.segment, fill.symbol}, fill,
            fill_amounts(fill), product_label(fill.segment, fill.symbol, fill.isin), true);
    }
}

}  // namespace

namespace {
// The texts of a trip's row that the trip does not hold itself, kept until
// its statement has run.
struct TripTexts {
    std::string key;
    std::string segment;
    std::string entry_date;
    std::string exit_date;
    std::string excluded;
};
}  // namespace

Status old_store_round_trips(Book& book, const std::vector<RoundTrip>& trips) {
    // Numbered per prefix in the sorted order, so that the same data gives
    // the same keys on every rebuild.
    std::map<std::string, int64_t> trip_counter;
    static const std::string batch_sql =
        multi_row_insert_sql(INSERT_ROUND_TRIP_HEAD, ROUND_TRIP_COLUMNS, ROUND_TRIP_BATCH);
    static const std::string single_sql =
        multi_row_insert_sql(INSERT_ROUND_TRIP_HEAD, ROUND_TRIP_COLUMNS, 1);
    std::vector<TripTexts> texts(ROUND_TRIP_BATCH);
    size_t next = 0;
    while (next < trips.size()) {
        // Whole batches, then the rest one by one, each through its cached
        // statement; the rows go in the sorted order, so the ids are too.
        const size_t rows = trips.size() - next >= ROUND_TRIP_BATCH ? ROUND_TRIP_BATCH : 1;
        auto insert = book.db.prepare_cached(rows == ROUND_TRIP_BATCH ? batch_sql : single_sql);
        if (!insert) return fail(std::move(insert).error());
        for (size_t row = 0; row < rows; ++row) {
            const RoundTrip& trip = trips[next + row];
            TripTexts& text = texts[row];
            text.segment = segment_text(trip.segment);
            text.entry_date = date_text(trip.entry_date);
            text.exit_date = date_text(trip.exit_date);
            std::string prefix = fmt::format("{}|{}|{}|{}", trip.broker_account_id, text.segment,
                                             trip.symbol, text.entry_date);
            const int64_t number = ++trip_counter[prefix];
            text.key = fmt::format("{}|{}", prefix, number);
            text.excluded = fmt::format("{}", fmt::join(trip.reasons, "; "));
            const int first = static_cast<int>(row * ROUND_TRIP_COLUMNS) + 1;
            insert->bind(first, TextRef{text.key})
                .bind(first + 1, trip.broker_account_id)
                .bind(first + 2, TextRef{trip.broker})
                .bind(first + 3, TextRef{text.segment})
                .bind(first + 4, TextRef{trip.product})
                .bind(first + 5, TextRef{trip.symbol})
                .bind(first + 6, TextRef{trip.is_long ? "L" : "S"})
                .bind(first + 7, TextRef{text.entry_date})
                .bind(first + 8, TextRef{trip.entry_time})
                .bind(first + 9, TextRef{text.exit_date})
                .bind(first + 10, TextRef{trip.exit_time})
                .bind(first + 11, trip.max_qty)
                .bind(first + 12, trip.buy_qty)
                .bind(first + 13, trip.buy_value)
                .bind(first + 14, trip.sell_qty)
                .bind(first + 15, trip.sell_value)
                .bind(first + 16, trip.charges)
                .bind(first + 17, TextRef{text.excluded})
                .bind(first + 18, TextRef{trip.entry_ref})
                .bind(first + 19, TextRef{trip.exit_ref})
                .bind(first + 20, trip.fills);
        }
        if (auto written = insert->run(); !written) return fail(std::move(written).error());
        next += rows;
    }
    return {};
}

Status old_rebuild_round_trips(Book& book, const std::vector<TripFill>& fills) {
    if (auto wiped = book.db.exec("DELETE FROM round_trips"); !wiped) return wiped;

    // Mergers name only the symbol they merge into; the fills know its ISIN.
    std::map<std::string, std::string> isin_by_symbol;
    for (const TripFill& fill : fills) {
        if (!fill.isin.empty()) isin_by_symbol.insert_or_assign(fill.symbol, fill.isin);
    }

    TripReplayState state;
    if (auto opened = open_opening_holdings(book, state); !opened) return opened;

    auto actions = load_corporate_actions(book);
    if (!actions) return fail(std::move(actions).error());
    size_t next_action = 0;

    const std::span<const TripFill> all(fills);
    for (size_t start = 0; start < all.size();) {
        const Date day = all[start].date;
        size_t end = start + 1;
        while (end < all.size() && all[end].date == day) ++end;

        for (; next_action < actions->size() && (*actions)[next_action].ex_date <= day;
             ++next_action) {
            const CorporateAction& action = (*actions)[next_action];
            // Actions up to the start of the books are already in the
            // opening holdings.
            if (action.ex_date > book.books_from) {
                apply_corporate_action_to_trips(state, action, isin_by_symbol);
            }
        }
        replay_day(state, all.subspan(start, end - start), day);
        start = end;
    }

    std::vector<RoundTrip> closed = std::move(state.closed);
    extend_with_unknown_entry_trips(closed, take_open_short_trips(state));
    if (auto charged = old_load_flat_day_charges(book, closed); !charged) return charged;
    old_sort_round_trips(closed);
    return old_store_round_trips(book, closed);
}

}  // namespace qm::before
