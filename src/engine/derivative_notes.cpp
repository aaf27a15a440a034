// Sections:
//   1. the segment's money figures: charges, pay-in and net
//   2. one contract: its trades against its open parts
//   3. post_derivative_segment
#include "engine/derivative_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/derivative_positions.h"
#include "engine/engine_postings.h"
#include "engine/fifo_lots.h"
#include "engine/ledger_loading.h"
#include "engine/note_posting.h"
#include "engine/rebuild_context.h"
#include "engine/stable_sort_small.h"
#include "import/option_symbol.h"

namespace qm {

namespace {

constexpr std::string_view MTM_MEMO = "futures MTM / settlement difference";
constexpr std::string_view NO_PAYIN_MEMO = "MTM settled on days whose notes show no pay-in";
constexpr std::string_view NET_MEMO = "net as per contract note";
constexpr std::string_view NO_PAYIN_NET_MEMO =
    "net: charges + P&L realised (note has no pay-in figure)";

// What one segment posting needs at every step.
struct SegmentPosting {
    RebuildContext& context;
    const TradeNote& note;
    Segment segment;
    std::string_view label;
    std::vector<VoucherLineDraft>& lines;
    // P: the premiums paid (negative) or received on options and the P&L
    // realised on futures.
    Int128 realised_and_premium = 0;

    Status out_of_range() const {
        return fail(fmt::format("{}: {} amounts are out of range", note.note_number, label));
    }
};

// ---------------------------------------------------------------------------
// 1. The segment's money figures
// ---------------------------------------------------------------------------

// The charges' sums per expense account, in ascending account id. The heads
// map to three accounts at most.
class AccountSums {
  public:
    void add(int64_t account, Int128 amount) {
        size_t i = 0;
        while (i < count_ && sums_[i].first < account) ++i;
        if (i == count_ || sums_[i].first != account) {
            std::move_backward(sums_.begin() + static_cast<std::ptrdiff_t>(i),
                               sums_.begin() + static_cast<std::ptrdiff_t>(count_),
                               sums_.begin() + static_cast<std::ptrdiff_t>(count_ + 1));
            sums_[i] = {account, 0};
            ++count_;
        }
        sums_[i].second += amount;
    }
    const std::pair<int64_t, Int128>* begin() const { return sums_.data(); }
    const std::pair<int64_t, Int128>* end() const { return sums_.data() + count_; }

  private:
    std::array<std::pair<int64_t, Int128>, 3> sums_{};
    size_t count_ = 0;
};

struct SegmentFigures {
    AccountSums charges_per_account;  // expense account id -> sum
    Int128 charges = 0;               // C: heads 1 to 11, negative when paid
    Int128 payin = 0;
    Int128 net = 0;
    bool has_payin_figure = false;  // a PAYIN or NET line exists
};

SegmentFigures segment_figures(const SegmentPosting& s) {
    SegmentFigures figures;
    for (const NoteCharge& charge : s.note.charges) {
        if (charge.segment != s.segment) continue;
        switch (charge.head) {
            case ChargeHead::Payin:
                figures.payin += charge.amount;
                figures.has_payin_figure = true;
                break;
            case ChargeHead::Net:
                figures.net += charge.amount;
                figures.has_payin_figure = true;
                break;
            default:
                figures.charges_per_account.add(
                    mapped_account_id(s.context, charge_expense_code(charge.head)), charge.amount);
                figures.charges += charge.amount;
                break;
        }
    }
    return figures;
}

// Pushes a wide amount as a line; false when it does not fit a line.
[[nodiscard]] bool push_wide(SegmentPosting& s, int64_t account_id, Int128 amount,
                             std::string_view memo) {
    const std::optional<Paise> fitted = narrow_paise(amount);
    if (!fitted) return false;
    push_voucher_line(s.lines, account_id, *fitted, s.label, memo);
    return true;
}

// ---------------------------------------------------------------------------
// 2. One contract
// ---------------------------------------------------------------------------

// What the note's trades of one contract closed of its open parts.
struct Closing {
    Decimal realised;
    Decimal buy_value;
    Decimal sell_value;
    int64_t qty = 0;
};

// Closes c units of the front part against a trade at the price, the long
// side's price being the buy price. False on decimal overflow.
[[nodiscard]] bool close_units(Closing& closing, const PositionPart& front, const Decimal& price,
                               int64_t c) {
    const Decimal& buy = front.qty > 0 ? front.price : price;
    const Decimal& sell = front.qty > 0 ? price : front.price;
    const Decimal units = Decimal::from_int(c);
    auto gain =
        sell.checked_sub(buy).and_then([&](const Decimal& d) { return d.checked_mul(units); });
    auto bought = buy.checked_mul(units);
    auto sold = sell.checked_mul(units);
    if (!gain || !bought || !sold) return false;
    auto realised = closing.realised.checked_add(*gain);
    auto buy_value = closing.buy_value.checked_add(*bought);
    auto sell_value = closing.sell_value.checked_add(*sold);
    if (!realised || !buy_value || !sell_value || closing.qty > INT64_MAX - c) return false;
    closing.realised = *realised;
    closing.buy_value = *buy_value;
    closing.sell_value = *sell_value;
    closing.qty += c;
    return true;
}

// The price per unit of a trade's value: |value| rupees / units, as the
// decimal division gives it. A value of whole paise per unit is that many
// paise at scale 2, as the division leaves an exact quotient; the others
// are divided.
std::optional<Decimal> unit_price(Paise value, int64_t units) {
    if (units > 0) {
        const auto magnitude = static_cast<uint64_t>(value < 0 ? 0 - static_cast<uint64_t>(value)
                                                               : static_cast<uint64_t>(value));
        const auto divisor = static_cast<uint64_t>(units);
        if (magnitude % divisor == 0) return Decimal::from_parts(magnitude / divisor, false, 2);
    }
    return rupees_of(value).abs().checked_div(Decimal::from_int(units));
}

// Matches the trades against the contract's queue, oldest part first; what
// is left of a trade opens a part at its price. False on overflow.
[[nodiscard]] bool match_trades(std::deque<PositionPart>& queue,
                                std::span<const NoteTrade* const> trades, Closing& closing) {
    for (const NoteTrade* trade : trades) {
        if (trade->qty == INT64_MIN) return false;
        const int64_t units = trade->qty < 0 ? -trade->qty : trade->qty;
        const std::optional<Decimal> price = unit_price(trade->net_total, units);
        if (!price) return false;
        int64_t q = trade->side == 'B' ? trade->qty : -trade->qty;
        while (q != 0 && !queue.empty() && (queue.front().qty > 0) != (q > 0)) {
            PositionPart& front = queue.front();
            const int64_t front_units = front.qty < 0 ? -front.qty : front.qty;
            const int64_t c = std::min(front_units, q < 0 ? -q : q);
            if (!close_units(closing, front, *price, c)) return false;
            front.qty += front.qty > 0 ? -c : c;
            q += q > 0 ? -c : c;
            if (front.qty == 0) queue.pop_front();
        }
        if (q != 0) queue.push_back(PositionPart{q, *price});
    }
    return true;
}

// The contract's entries in the context's maps, made where it has none, and
// whether its key is new to open_positions.
std::pair<RebuildContext::ContractEntries, bool> contract_entries(RebuildContext& context,
                                                                  int64_t broker_account_id,
                                                                  Segment segment,
                                                                  std::string_view symbol) {
    const ContractKeyView view{broker_account_id, segment, symbol};
    if (auto found = context.contract_entries.find(view); found != context.contract_entries.end()) {
        return {found->second, false};
    }
    DerivativePositionKey key{broker_account_id, segment, std::string(symbol)};
    const auto [entry, added] = context.open_positions.try_emplace(key);
    RebuildContext::ContractEntries entries{
        &entry->first, &entry->second, &context.position_carry[key], &context.last_traded[key]};
    context.contract_entries.emplace(
        ContractKeyView{broker_account_id, segment, entry->first.symbol}, entries);
    return {entries, added};
}

Status post_contract(SegmentPosting& s, std::string_view symbol,
                     std::span<const NoteTrade* const> trades) {
    RebuildContext& context = s.context;

    Int128 values = 0;
    for (const NoteTrade* trade : trades) values += trade->net_total;
    const std::optional<Paise> cost = narrow_paise(-values);  // cn: positive for a net buy
    if (!cost) return s.out_of_range();

    const bool indexed = open_position_index_in_step(context);
    const auto [entries, added] =
        contract_entries(context, s.note.broker_account_id, s.segment, symbol);
    std::deque<PositionPart>& queue = *entries.parts;
    const bool held = !queue.empty();
    Closing closing;
    const bool matched = match_trades(queue, trades, closing);
    // A kept index changes only with a new key or a queue that opened or
    // went flat.
    if (added || held == queue.empty()) {
        track_open_queue(context, *entries.key, !queue.empty(), indexed);
    }
    if (!matched) return s.out_of_range();

    const bool option = is_option_symbol(symbol);
    const int64_t position_account = mapped_account_id(context, option ? "FNO_POS" : "FNO_MTM");
    push_voucher_line(s.lines, position_account, *cost, s.label, symbol);
    if (option) {
        s.realised_and_premium -= *cost;
    } else {
        context.futures_mtm.push_back(
            LedgerMtmEntry{s.note.broker_account_id, s.note.trade_date, *cost});
    }
    *entries.last_traded = s.note.trade_date;
    Paise& carry = *entries.carry;
    const std::optional<Paise> carried = narrow_paise(Int128{carry} + *cost);
    if (!carried) return s.out_of_range();
    carry = *carried;

    if (closing.qty == 0) return {};
    // A position that went flat releases everything it ever cost, past MTM
    // and rounding included.
    const std::optional<Paise> realised = queue.empty()
                                              ? narrow_paise(-Int128{carry})
                                              : std::optional<Paise>(to_paise(closing.realised));
    if (!realised) return s.out_of_range();
    const std::optional<Paise> carried_on = narrow_paise(Int128{carry} + *realised);
    if (!carried_on) return s.out_of_range();
    carry = *carried_on;
    push_voucher_line(s.lines, position_account, *realised, s.label, symbol);
    if (!push_wide(s, mapped_account_id(context, derivative_pnl_code(s.segment)),
                   -Int128{*realised}, symbol)) {
        return s.out_of_range();
    }
    if (!option) {
        context.futures_mtm.push_back(
            LedgerMtmEntry{s.note.broker_account_id, s.note.trade_date, *realised});
        s.realised_and_premium += *realised;
    }
    return context.posting_rows.insert_pnl_event(
        context.book,
        PnlEventRow{s.note.trade_date, std::string(s.label), std::string(symbol), closing.qty,
                    to_paise(closing.buy_value), to_paise(closing.sell_value), *realised});
}

}  // namespace

bool has_open_part(const RebuildContext& context, int64_t broker_account_id, Segment segment) {
    const DerivativePositionKey first{broker_account_id, segment, std::string()};
    if (open_position_index_in_step(context)) {
        // The index holds just the keys with a part, ordered as the map.
        const auto indexed = context.open_position_index.find(broker_account_id);
        if (indexed == context.open_position_index.end()) return false;
        const auto it = indexed->second.lower_bound(first);
        return it != indexed->second.end() && it->segment == segment;
    }
    for (auto it = context.open_positions.lower_bound(first);
         it != context.open_positions.end() && it->first.broker_account_id == broker_account_id &&
         it->first.segment == segment;
         ++it) {
        if (!it->second.empty()) return true;
    }
    return false;
}

std::string_view derivative_pnl_code(Segment segment) {
    return segment == Segment::Comm ? "COMM_PNL" : "FNO_PNL";
}

// ---------------------------------------------------------------------------
// 3. post_derivative_segment
// ---------------------------------------------------------------------------

Status post_derivative_segment(RebuildContext& context, const TradeNote& note, Segment segment,
                               std::vector<VoucherLineDraft>& lines) {
    SegmentPosting s{context, note, segment, segment_code(segment), lines};
    const int64_t broker = note.broker_account_id;
    const Date date = note.trade_date;

    // Charges, one debit per expense account in ascending account id.
    const SegmentFigures figures = segment_figures(s);
    for (const auto& [account, sum] : figures.charges_per_account) {
        if (!push_wide(s, account, -sum, "charges")) return s.out_of_range();
    }

    // Turnover and value sum over every trade; the contracts from the trades
    // with a quantity.
    Int128 turnover = 0;
    Int128 value_sum = 0;
    // The trades by contract symbol in byte order, each contract's in note
    // order; kept from segment to segment for its room.
    static thread_local std::vector<const NoteTrade*> contracts;
    contracts.clear();
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment != segment) continue;
        turnover += trade.net_total < 0 ? -Int128{trade.net_total} : Int128{trade.net_total};
        value_sum += trade.net_total;
        if (trade.qty != 0) contracts.push_back(&trade);
    }
    stable_sort_small(contracts.begin(), contracts.end(),
                      [](const NoteTrade* a, const NoteTrade* b) { return a->symbol < b->symbol; });
    const std::optional<Paise> turnover_paise = narrow_paise(turnover);
    if (!turnover_paise) return s.out_of_range();
    context.derivative_days.push_back(DerivativeDay{broker, date, *turnover_paise});

    for (size_t first = 0; first < contracts.size();) {
        const std::string_view symbol = contracts[first]->symbol;
        size_t last = first + 1;
        while (last < contracts.size() && contracts[last]->symbol == symbol) ++last;
        const std::span<const NoteTrade* const> trades(contracts.data() + first, last - first);
        if (auto posted = post_contract(s, symbol, trades); !posted) return posted;
        first = last;
    }

    // The difference between the trade values and the day's pay-in. Without
    // a pay-in figure on a day the ledger covers, the whole settlement stays
    // on Futures MTM for the ledger's MTM lines to match.
    Int128 mtm = 0;
    if (figures.has_payin_figure) {
        mtm = value_sum - figures.payin;
    } else {
        if (ledger_date_range_of(context, broker, date)) s.realised_and_premium = -figures.charges;
        mtm = value_sum - s.realised_and_premium;
    }
    const std::optional<Paise> mtm_paise = narrow_paise(mtm);
    if (!mtm_paise) return s.out_of_range();
    const int64_t futures_mtm = mapped_account_id(context, "FNO_MTM");
    push_voucher_line(lines, futures_mtm, *mtm_paise, s.label, MTM_MEMO);
    context.futures_mtm.push_back(LedgerMtmEntry{broker, date, *mtm_paise});

    // With nothing left open and no ledger to settle against, the MTM
    // gathered over days without a pay-in figure is settled with the broker.
    Paise& gathered = context.segment_mtm[{broker, segment}];
    const std::optional<Paise> sum = narrow_paise(Int128{gathered} + *mtm_paise);
    if (!sum) return s.out_of_range();
    gathered = *sum;
    if (gathered != 0 && !has_open_part(context, broker, segment) &&
        !context.ledger_date_ranges.contains(broker)) {
        push_voucher_line(lines, futures_mtm, -gathered, s.label, NO_PAYIN_MEMO);
        push_voucher_line(lines, note.ledger_account_id, gathered, s.label, NO_PAYIN_MEMO);
        context.futures_mtm.push_back(LedgerMtmEntry{broker, date, -gathered});
        gathered = 0;
    }

    const bool pushed =
        figures.has_payin_figure
            ? push_wide(s, note.ledger_account_id, figures.net, NET_MEMO)
            : push_wide(s, note.ledger_account_id, figures.charges + s.realised_and_premium,
                        NO_PAYIN_NET_MEMO);
    if (!pushed) return s.out_of_range();
    return {};
}

}  // namespace qm
