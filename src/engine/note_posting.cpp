// Sections:
//   1. legs: a note's cash trades folded per security
//   2. charges: each charge line split over the legs
//   3. the legs' lines, lots and P&L events
//   4. post_note
#include "engine/note_posting.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "db/book.h"
#include "engine/derivative_notes.h"
#include "engine/engine_postings.h"
#include "engine/lots.h"
#include "engine/other_notes.h"
#include "engine/rebuild_context.h"
#include "engine/stable_sort_small.h"
#include "engine/statutory_rates.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. Legs
// ---------------------------------------------------------------------------

struct KeyTotals {
    // Views into the note's own trades, so the totals must not outlive the note. The legs made
    // from them copy the text.
    std::string_view key;
    std::string_view symbol;
    int64_t buy_qty = 0;
    Paise buy_value = 0;
    Decimal buy_brokerage;
    int64_t sell_qty = 0;
    Paise sell_value = 0;
    Decimal sell_brokerage;
};

// A sum the decimal cannot hold leaves the first operand as it was. The brokerage summed this way
// serves as a weight when charges are split, so the charge amounts themselves still come from the
// note.
Decimal add(const Decimal& a, const Decimal& b) { return a.checked_add(b).value_or(a); }

// A product out of range becomes zero, which gives the leg no weight in the split.
Decimal mul(const Decimal& a, const Decimal& b) { return a.checked_mul(b).value_or(Decimal()); }

// brokerage x part / whole, exactly as far as the decimal reaches.
Decimal prorate_decimal(const Decimal& value, int64_t part, int64_t whole) {
    if (whole == 0) return Decimal();
    // Multiplying before dividing leaves a single rounding at the end: 10 x 1 / 4 goes through 10
    // and gives 2.5. A step that cannot be represented yields zero instead of failing the note.
    auto scaled = value.checked_mul(Decimal::from_int(part));
    if (!scaled) return Decimal();
    return scaled->checked_div(Decimal::from_int(whole)).value_or(Decimal());
}

// Trades with the same ISIN fold together even when their symbols differ; the symbol serves only
// when there is no ISIN. The view points into the trade.
std::string_view key_of(const NoteTrade& trade) {
    return trade.isin.empty() ? std::string_view(trade.symbol) : std::string_view(trade.isin);
}

// The cash trades per key (the ISIN, else the symbol), keys in byte order,
// each split into an intraday leg of the quantity bought and sold, and a
// delivery buy or sale of the rest.
void cash_legs(const TradeNote& note, std::vector<NoteLeg>& legs) {
    legs.clear();
    // The trades by key, each key's in note order; kept from note to note
    // for its room.
    static thread_local std::vector<const NoteTrade*> trades;
    trades.clear();
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment == Segment::Cash) trades.push_back(&trade);
    }
    // The loop below finds a key's trades by walking neighbours, so equal keys must lie side by
    // side. Stability matters too: the symbol of a key is that of its last trade in note order.
    stable_sort_small(trades.begin(), trades.end(), [](const NoteTrade* a, const NoteTrade* b) {
        return key_of(*a) < key_of(*b);
    });

    for (size_t first = 0; first < trades.size();) {
        KeyTotals t;
        t.key = key_of(*trades[first]);
        size_t next = first;
        for (; next < trades.size() && key_of(*trades[next]) == t.key; ++next) {
            const NoteTrade& trade = *trades[next];
            t.symbol = trade.symbol;
            // The sign of net_total is dropped because the side already decides which total the
            // value joins. Any side other than 'B' counts as a sale.
            const Paise value = trade.net_total < 0 ? -trade.net_total : trade.net_total;
            if (trade.side == 'B') {
                t.buy_qty += trade.qty;
                t.buy_value += value;
                t.buy_brokerage = add(t.buy_brokerage, trade.brokerage);
            } else {
                t.sell_qty += trade.qty;
                t.sell_value += value;
                t.sell_brokerage = add(t.sell_brokerage, trade.brokerage);
            }
        }
        first = next;

        // The smaller of the two quantities was both bought and sold within the note. With 100
        // bought for 10,000 and 60 sold for 6,600, m is 60: the intraday leg has a buy value of
        // 6,000 and a sell value of 6,600, and a delivery buy of 40 for 4,000 remains.
        const int64_t m = std::min(t.buy_qty, t.sell_qty);
        Paise intraday_buy = 0;
        Paise intraday_sell = 0;
        Decimal intraday_buy_brokerage;
        Decimal intraday_sell_brokerage;
        if (m > 0) {
            intraday_buy = prorate_paise(t.buy_value, m, t.buy_qty);
            intraday_sell = prorate_paise(t.sell_value, m, t.sell_qty);
            intraday_buy_brokerage = prorate_decimal(t.buy_brokerage, m, t.buy_qty);
            intraday_sell_brokerage = prorate_decimal(t.sell_brokerage, m, t.sell_qty);
            legs.push_back(NoteLeg{
                std::string(t.key), std::string(t.symbol), m, intraday_buy, intraday_sell,
                add(intraday_buy_brokerage, intraday_sell_brokerage), 0, LegKind::Intraday});
        }
        // m equals one of the two quantities, so at most one of the delivery legs below is made
        // for a key. Its value is the total less the intraday part, not a second proration, so
        // both parts add up to the note's value whatever was rounded. Without an intraday leg the
        // subtracted parts are zero and the delivery leg takes everything.
        if (m < t.buy_qty) {
            legs.push_back(
                NoteLeg{std::string(t.key), std::string(t.symbol), t.buy_qty - m,
                        t.buy_value - intraday_buy, 0,
                        t.buy_brokerage.checked_sub(intraday_buy_brokerage).value_or(Decimal()), 0,
                        LegKind::DeliveryBuy});
        }
        if (m < t.sell_qty) {
            legs.push_back(
                NoteLeg{std::string(t.key), std::string(t.symbol), t.sell_qty - m, 0,
                        t.sell_value - intraday_sell,
                        t.sell_brokerage.checked_sub(intraday_sell_brokerage).value_or(Decimal()),
                        0, LegKind::DeliverySell});
        }
    }
}

// ---------------------------------------------------------------------------
// 2. Charges
// ---------------------------------------------------------------------------

bool is_gst(ChargeHead head) {
    return head == ChargeHead::Cgst || head == ChargeHead::Sgst || head == ChargeHead::Igst;
}

// A delivery leg has only one of the two values set, while an intraday leg is weighed by its
// purchase and sale together.
Decimal value_weight(const NoteLeg& leg) { return rupees_of(leg.buy_value + leg.sell_value).abs(); }

bool is_fund_key(const NoteLeg& leg) { return leg.key.starts_with("INF"); }

// The result only sets the proportions in which the note's own STT line is split; it never
// replaces the amount charged. Government securities weigh nothing, so they draw no part of the
// tax by weight.
Decimal stt_weight(const NoteLeg& leg) {
    if (is_government_security(leg.symbol, leg.key)) return Decimal();
    switch (leg.kind) {
        case LegKind::DeliveryBuy:
        case LegKind::DeliverySell:
            // A fund leg is weighed by its sale value alone, so a fund purchase, whose sale value
            // is 0, has no weight. Other delivery legs count on both sides.
            if (is_fund_key(leg)) return mul(rupees_of(leg.sell_value), statutory_rates().fund_stt);
            return mul(rupees_of(leg.buy_value + leg.sell_value), statutory_rates().delivery_stt);
        case LegKind::Intraday:
            break;
    }
    // Intraday legs reach this line and count only what was sold: a leg bought for 1,000 and sold
    // for 1,100 weighs 1,100 times the intraday rate.
    return mul(rupees_of(leg.sell_value), statutory_rates().intraday_stt);
}

// Stamp duty is weighed by purchases alone, so a delivery sale has no weight and an intraday leg
// counts only its buy value.
Decimal stamp_weight(const NoteLeg& leg) {
    switch (leg.kind) {
        case LegKind::DeliverySell:
            return Decimal();
        case LegKind::DeliveryBuy:
            return mul(rupees_of(leg.buy_value), is_fund_key(leg)
                                                     ? statutory_rates().fund_stamp
                                                     : statutory_rates().delivery_stamp);
        case LegKind::Intraday:
            break;
    }
    return mul(rupees_of(leg.buy_value), statutory_rates().intraday_stamp);
}

Paise share_of(const LegCharges& charges, ChargeHead head) {
    return charges[static_cast<size_t>(head)];
}

// The weights that split one charge line of the head over the legs.
void charge_weights(ChargeHead head, const std::vector<NoteLeg>& legs,
                    const std::vector<LegCharges>& shares, std::vector<Decimal>& weights) {
    // The weights end up in leg order, one for each leg, because the caller pairs the parts with
    // the legs by index. The shares passed in must already hold the non-GST charge lines, or the
    // GST branch would see incomplete bases.
    weights.clear();
    for (size_t i = 0; i < legs.size(); ++i) {
        const NoteLeg& leg = legs[i];
        switch (head) {
            case ChargeHead::Brokerage:
                weights.push_back(leg.brokerage);
                break;
            case ChargeHead::Stt:
                weights.push_back(stt_weight(leg));
                break;
            case ChargeHead::Stamp:
                weights.push_back(stamp_weight(leg));
                break;
            case ChargeHead::Cgst:
            case ChargeHead::Sgst:
            case ChargeHead::Igst: {
                // GST is charged on these heads, so it follows their shares.
                const Paise base = share_of(shares[i], ChargeHead::Brokerage) +
                                   share_of(shares[i], ChargeHead::Exch) +
                                   share_of(shares[i], ChargeHead::Sebi) +
                                   share_of(shares[i], ChargeHead::Clearing);
                weights.push_back(rupees_of(base));
                break;
            }
            default:
                weights.push_back(value_weight(leg));
                break;
        }
    }
    // A note can carry a brokerage line while its trades show no brokerage, and GST then may have
    // no base either. Splitting by trade value keeps such a line spread over the legs.
    const bool falls_back_to_value = head == ChargeHead::Brokerage || is_gst(head);
    const bool all_zero =
        std::all_of(weights.begin(), weights.end(), [](const Decimal& w) { return w.is_zero(); });
    if (falls_back_to_value && all_zero) {
        for (size_t i = 0; i < legs.size(); ++i) weights[i] = value_weight(legs[i]);
    }
}

// The cash charge lines (PAYIN and NET are totals, not charges), in note
// order with the GST lines moved after all others: GST is split by the
// shares of the heads it is charged on.
void cash_charge_lines(const TradeNote& note, std::vector<const NoteCharge*>& charges) {
    // The list holds pointers into note.charges, so it is usable only while the note is alive and
    // unchanged.
    charges.clear();
    for (const NoteCharge& charge : note.charges) {
        if (charge.segment != Segment::Cash || charge.head == ChargeHead::Payin ||
            charge.head == ChargeHead::Net || is_gst(charge.head)) {
            continue;
        }
        charges.push_back(&charge);
    }
    for (const NoteCharge& charge : note.charges) {
        if (charge.segment == Segment::Cash && is_gst(charge.head)) charges.push_back(&charge);
    }
}

// ---------------------------------------------------------------------------
// 3. The legs' lines, lots and P&L events
// ---------------------------------------------------------------------------

// What the client paid for the leg's charges (positive); none when the
// sum leaves the 64-bit range.
std::optional<Paise> paid_charges(const LegCharges& charges) {
    // Charges the client pays are negative in the note, so subtracting them gives a positive cost:
    // -2,000 and -150 give 2,150. The wide total lets the sum run past 64 bits and be checked once
    // at the end.
    Int128 total = 0;
    for (const Paise amount : charges) total -= amount;
    return narrow_paise(total);
}

std::string cost_out_of_range(const TradeNote& note, const NoteLeg& leg) {
    return fmt::format("{}: the cost of {} is out of range", note.note_number, leg.symbol);
}

Status post_intraday_leg(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                         const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    // Positive amounts are debits in these lines and negative ones credits. A leg bought for 1,000
    // and sold for 1,100 puts -100 on SPEC, a gain, while the P&L event below records the same
    // result as +100. The charges go to their expense accounts, so neither figure includes them.
    // No lot is opened or used.
    push_voucher_line(lines, mapped_account_id(context, "SPEC"), leg.buy_value - leg.sell_value,
                      "INTRADAY", fmt::format(FMT_COMPILE("{} x{}"), leg.symbol, leg.qty));
    charges_for_head(context, charges, leg, lines, "INTRADAY");
    return context.posting_rows.insert_pnl_event(
        context.book, PnlEventRow{note.trade_date, "INTRADAY", leg.symbol, leg.qty, leg.buy_value,
                                  leg.sell_value, leg.sell_value - leg.buy_value});
}

Status post_delivery_buy(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                         const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    const bool gsec = is_government_security(leg.symbol, leg.key);
    // The purchase starts at its bare trade value with no STT. For a trader it stays so, because
    // the charges are expensed at once; otherwise the charges become part of the cost below.
    DeliveringBuy buy{lot_queue_key(note.broker_account_id, leg.key),
                      leg.key,
                      leg.symbol,
                      leg.qty,
                      leg.buy_value,
                      0,
                      gsec};
    if (context.trader) {
        charges_for_head(context, charges, leg, lines, "DELIVERY");
    } else {
        const std::optional<Paise> paid = paid_charges(charges);
        // A leg bought for 100,000 with charges of -250, of which -100 is STT, gets a cost of
        // 100,250 and an STT of 100. The STT is carried separately but is also contained in the
        // cost.
        const std::optional<Paise> cost =
            paid ? narrow_paise(Int128{leg.buy_value} + *paid) : std::nullopt;
        const std::optional<Paise> stt = narrow_paise(-Int128{share_of(charges, ChargeHead::Stt)});
        if (!cost || !stt) return fail(cost_out_of_range(note, leg));
        buy.cost = *cost;
        buy.stt = *stt;
    }
    // The lots are rekeyed before anything uses the queue under this leg's key, so that the
    // delivery of earlier sales and the new lot both work on the rekeyed queue.
    if (auto rekeyed = rekey_lots_to_isin(context, note.broker_account_id, leg.symbol, leg.key);
        !rekeyed) {
        return rekeyed;
    }
    // Sales that went beyond the holdings are served first. What they take lowers buy, and only
    // the rest becomes a new lot.
    if (auto delivered = deliver_unheld_sales(context, note, buy, lines); !delivered) {
        return delivered;
    }
    // A purchase used up by earlier sales needs neither an investment line nor a lot.
    if (buy.qty <= 0) return {};

    // The trade value of the quantity left, used to tell value from charges in the memo. If 70 of
    // 100 shares bought for 10,000 remain, the value is 7,000, and a remaining cost of 7,035 shows
    // charges of 35. When the two agree, the memo leaves the charges out.
    const Paise value = prorate_paise(leg.buy_value, buy.qty, leg.qty);
    std::string memo = buy.cost == value
                           ? fmt::format(FMT_COMPILE("{} +{} · value {}"), leg.symbol, buy.qty,
                                         format_inr(buy.cost))
                           : fmt::format(FMT_COMPILE("{} +{} · value {} + charges {}"), leg.symbol,
                                         buy.qty, format_inr(value), format_inr(buy.cost - value));
    push_voucher_line_taking_memo(lines, mapped_account_id(context, gsec ? "INV_GSEC" : "INV_EQ"),
                                  buy.cost, "DELIVERY", std::move(memo));
    // The row is inserted before the lot is queued because the queued lot carries its id. Row and
    // queued lot must start with the same quantity, cost and STT, and the voucher line above
    // carries that same cost.
    auto lot_id = context.posting_rows.insert_lot(
        context.book, LotRow{leg.key, leg.symbol, note.trade_date, buy.qty, buy.cost, buy.stt, "",
                             "CN", note.broker_label});
    if (!lot_id) return fail(std::move(lot_id).error());
    context.lot_queues[buy.queue_key].push_back(
        Lot{*lot_id, leg.symbol, note.trade_date, buy.qty, buy.cost, buy.stt});
    return {};
}

Status post_delivery_sale(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                          const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    // Stays 0 for a trader, whose charges are expensed right here; passing them on as well would
    // count them twice. For others no expense line is made and the sum goes to sell_from_lots. The
    // STT is handed over in both cases.
    Paise sale_charges = 0;
    if (context.trader) {
        charges_for_head(context, charges, leg, lines, "DELIVERY");
    } else {
        const std::optional<Paise> paid = paid_charges(charges);
        if (!paid) return fail(cost_out_of_range(note, leg));
        sale_charges = *paid;
    }
    const std::optional<Paise> stt = narrow_paise(-Int128{share_of(charges, ChargeHead::Stt)});
    if (!stt) return fail(cost_out_of_range(note, leg));
    return sell_from_lots(context, note, leg, sale_charges, *stt, lines);
}

// The cash segment: the net line, the charges split over the legs and each
// leg's lines.
Status post_cash_segment(RebuildContext& context, const TradeNote& note,
                         std::vector<VoucherLineDraft>& lines) {
    // The net line is the counterpart of all other cash lines. For a purchase of 100,000 with
    // charges of -250 the note's net is -100,250, which credits the broker's ledger account, and
    // the investment line of +100,250 balances it.
    Paise net_total = 0;
    for (const NoteCharge& charge : note.charges) {
        if (charge.segment == Segment::Cash && charge.head == ChargeHead::Net) {
            net_total += charge.amount;
        }
    }
    push_voucher_line(lines, note.ledger_account_id, net_total, "CASH", "net as per contract note");

    // Kept from note to note for their room.
    static thread_local std::vector<NoteLeg> legs;
    static thread_local std::vector<const NoteCharge*> charge_lines;
    static thread_local std::vector<LegCharges> shares;
    static thread_local std::vector<Decimal> weights;
    static thread_local std::vector<Paise> parts;
    // The buffers still hold the previous note's contents, including pointers into it, until these
    // two calls clear and refill them. As they are shared by every call on the thread, this
    // function must not be entered again while it is walking them.
    cash_legs(note, legs);
    cash_charge_lines(note, charge_lines);
    // With no cash trade there is no leg to bear the charges, so each line goes straight to its
    // expense account. A charge of -500 becomes a debit of 500.
    if (legs.empty()) {
        for (const NoteCharge* charge : charge_lines) {
            push_voucher_line(lines, mapped_account_id(context, charge_expense_code(charge->head)),
                              -charge->amount, "CASH", "charges");
        }
        return {};
    }

    // The shares are added up with +=, so they must start from zero; otherwise the last note's
    // charges would leak into this one.
    shares.assign(legs.size(), LegCharges{});
    parts.resize(legs.size());
    for (const NoteCharge* charge : charge_lines) {
        const auto head = static_cast<size_t>(charge->head);
        if (legs.size() == 1) {
            // One leg takes the whole line, whatever its weight.
            shares[0][head] += charge->amount;
            continue;
        }
        // The weights are worked out anew for every line, since those of a GST line depend on the
        // shares gathered from the lines before it.
        charge_weights(charge->head, legs, shares, weights);
        apportion_paise_into(charge->amount, weights, parts);
        // Added rather than assigned, because a note may have several lines of the same head.
        for (size_t i = 0; i < legs.size(); ++i) shares[i][head] += parts[i];
    }

    // This waits until every charge line is split, since a leg's cost and expense lines need its
    // complete shares. The first failure ends the note.
    for (size_t i = 0; i < legs.size(); ++i) {
        Status posted;
        switch (legs[i].kind) {
            case LegKind::Intraday:
                posted = post_intraday_leg(context, note, legs[i], shares[i], lines);
                break;
            case LegKind::DeliveryBuy:
                posted = post_delivery_buy(context, note, legs[i], shares[i], lines);
                break;
            case LegKind::DeliverySell:
                posted = post_delivery_sale(context, note, legs[i], shares[i], lines);
                break;
        }
        if (!posted) return posted;
    }
    return {};
}

}  // namespace

// Must agree with the slots in charges_for_head, which sorts the heads into the same three
// accounts. Everything but CTT and STT, such as GST and stamp duty, lands in EXP_BROKERAGE.
std::string_view charge_expense_code(ChargeHead head) {
    if (head == ChargeHead::Ctt) return "EXP_CTT";
    if (head == ChargeHead::Stt) return "EXP_STT";
    return "EXP_BROKERAGE";
}

void charges_for_head(const RebuildContext& context, const LegCharges& charges, const NoteLeg& leg,
                      std::vector<VoucherLineDraft>& lines, std::string_view segment) {
    // Three accounts take every head: each head's share is added to its
    // account's, the accounts kept in ascending id.
    const std::array<int64_t, 3> accounts = {mapped_account_id(context, "EXP_BROKERAGE"),
                                             mapped_account_id(context, "EXP_STT"),
                                             mapped_account_id(context, "EXP_CTT")};
    // Indexed by slot in the order of the accounts above: 0 brokerage, 1 STT, 2 CTT.
    std::array<Paise, 3> sums{};
    for (size_t head = 0; head < charges.size(); ++head) {
        const auto charge_head = static_cast<ChargeHead>(head);
        const size_t slot = charge_head == ChargeHead::Stt   ? 1
                            : charge_head == ChargeHead::Ctt ? 2
                                                             : 0;
        sums[slot] += charges[head];
    }
    std::array<size_t, 3> order = {0, 1, 2};
    // Slots are sorted, not the ids, so that each sum can still be found by its slot. Ids 40, 12
    // and 30 give the order 1, 2, 0. Sorting also puts equal ids next to each other, which the
    // duplicate check below relies on.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return accounts[a] < accounts[b]; });
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t slot = order[k];
        // Accounts mapped twice sum into one line, as one entry of a map.
        if (k > 0 && accounts[order[k - 1]] == accounts[slot]) continue;
        // Gathers every slot that shares the account. With accounts 7, 7 and 9 and sums of -100,
        // -50 and -20, account 7 gets one line of 150 and account 9 one of 20.
        Paise amount = 0;
        for (size_t same = 0; same < accounts.size(); ++same) {
            if (accounts[same] == accounts[slot]) amount += sums[same];
        }
        push_voucher_line(lines, accounts[slot], -amount, segment, leg.symbol);
    }
}

// Writes through the book's connection directly, whereas the intraday legs above hand their events
// to context.posting_rows.
Status insert_pnl_event(Book& book, Date date, std::string_view kind, std::string_view symbol,
                        int64_t qty, Paise buy_value, Paise sell_value, Paise pnl) {
    auto inserted = book.db.execute(
        "INSERT INTO pnl_events(date,kind,symbol,qty,buy_value,sell_value,pnl) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
        iso_date(date), kind, symbol, qty, buy_value, sell_value, pnl);
    if (!inserted) return fail(std::move(inserted).error());
    return {};
}

// ---------------------------------------------------------------------------
// 4. post_note
// ---------------------------------------------------------------------------

Status post_note(RebuildContext& context, const TradeNote& note) {
    // These kinds are posted entirely by post_other_note and use none of the leg handling here.
    if (note.kind == NoteKind::OffMarket || note.kind == NoteKind::MutualFunds ||
        note.kind == NoteKind::TbillBid) {
        return post_other_note(context, note);
    }

    // The segments the note names, in the enum's order.
    std::array<bool, static_cast<size_t>(Segment::Mf) + 1> named{};
    // A segment counts as named by a charge alone, so one without trades still has its charges and
    // net posted.
    for (const NoteCharge& charge : note.charges) named[static_cast<size_t>(charge.segment)] = true;
    for (const NoteTrade& trade : note.trades) named[static_cast<size_t>(trade.segment)] = true;

    // Room for the lines of most notes at once.
    std::vector<VoucherLineDraft> lines;
    lines.reserve(32);
    std::string labels;
    // All segments add to the same lines, so a note over several segments still makes one voucher,
    // with the segment codes joined by '+' in its narration. A failing segment returns before that
    // voucher is posted.
    for (size_t value = 0; value < named.size(); ++value) {
        if (!named[value]) continue;
        const auto segment = static_cast<Segment>(value);
        if (!labels.empty()) labels += '+';
        labels += segment_code(segment);
        Status posted = segment == Segment::Cash
                            ? post_cash_segment(context, note, lines)
                            : post_derivative_segment(context, note, segment, lines);
        if (!posted) return posted;
    }

    // A trade-book note is identified by broker account and day, for example "3|2024-05-06", and
    // its narration says that the charges are estimates. Other notes use their source_id as the
    // reference.
    if (note.kind == NoteKind::TradeBook) {
        return post_engine_voucher(
            context, note.trade_date, VTYPE_JOURNAL,
            fmt::format(FMT_COMPILE("{} (charges estimated from rates)"), note.note_number), "TB",
            fmt::format(FMT_COMPILE("{}|{}"), note.broker_account_id, iso_date(note.trade_date)),
            std::move(lines));
    }
    return post_engine_voucher(
        context, note.trade_date, VTYPE_JOURNAL,
        fmt::format(FMT_COMPILE("Contract note {} ({})"), note.note_number, labels), "CN",
        std::to_string(note.source_id), std::move(lines));
}

}  // namespace qm
