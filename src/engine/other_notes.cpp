// Sections:
//   1. shared steps: trade values, lots, the narration's elements
//   2. off-market transfers
//   3. mutual-fund trades and their broker-ledger settlement
//   4. treasury-bill allotments
//   5. post_other_note
#include "engine/other_notes.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/fifo_lots.h"
#include "engine/lots.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"
#include "money/money.h"

namespace qm {

namespace {

// A mutual-fund ledger entry settles a note when it falls this many days
// after the note at most and lies within this many paise of its net.
constexpr int MF_LEDGER_DAYS = 4;
// The limit is inclusive: a gap of exactly 100 still matches.
constexpr Int128 MF_LEDGER_TOLERANCE = 100;
// Ledger differences up to this many paise are rounding; larger ones are
// charges the estimate missed.
constexpr Int128 MF_ROUNDING_LIMIT = 10;

constexpr std::string_view MF_SETTLEMENT_MEMO = "StAR MF settlement per broker ledger";
// Memo of the line that takes up the gap, whether it lands on ROUND or on CHG_DIFF.
constexpr std::string_view MF_DIFFERENCE_MEMO = "ledger vs trade-book estimate";

// The common failure of the range checks in all three posting functions, naming the note
// concerned.
Status out_of_range(const TradeNote& note) {
    return fail(fmt::format("{}: amounts are out of range", note.note_number));
}

// ---------------------------------------------------------------------------
// 1. Shared steps
// ---------------------------------------------------------------------------

// |value| of a trade; none for the one value without a positive counterpart.
std::optional<Paise> trade_value(const NoteTrade& trade) {
    // Widened before the sign is dropped, so that even the lowest 64-bit value can be negated. The
    // direction of the trade is taken from its side, not from this sign.
    const Int128 value = trade.net_total;
    return narrow_paise(value < 0 ? -value : value);
}

// "{symbol} {+|-}{quantity}", the trade's element of the narration.
std::string narration_element(const NoteTrade& trade, std::string_view qty_text) {
    // The quantity comes in as text because mutual-fund units need scaling while other quantities
    // print as they are. Any side other than 'B' shows as a minus.
    return fmt::format("{} {}{}", trade.symbol, trade.side == 'B' ? "+" : "-", qty_text);
}

// Account 7 on 3 May 2024 with suffix MF gives "7|2024-05-03|MF". The suffix keeps the vouchers of
// different note kinds apart when account and day are the same.
std::string source_ref(const TradeNote& note, std::string_view suffix) {
    return fmt::format("{}|{}|{}", note.broker_account_id, iso_date(note.trade_date), suffix);
}

// Opens a lot of the trade at the back of its queue.
Status open_lot(RebuildContext& context, const TradeNote& note, const NoteTrade& trade, Paise cost,
                std::string_view source) {
    // The row goes in first because the queued lot needs its id; if the insert fails, the queue is
    // left as it was. Callers pass the cost they post to the investment account, so that lot and
    // voucher agree.
    auto lot_id = context.posting_rows.insert_lot(
        context.book, LotRow{trade.isin, trade.symbol, note.trade_date, trade.qty, cost, 0, "",
                             std::string(source), note.broker_label});
    if (!lot_id) return fail(std::move(lot_id).error());
    context.lot_queues[lot_queue_key(note.broker_account_id, trade.isin)].push_back(
        Lot{*lot_id, trade.symbol, note.trade_date, trade.qty, cost, 0});
    return {};
}

// The sale request of a delivery out or a redemption.
NoteLeg sale_of(const NoteTrade& trade, Paise gross, bool mutual_fund) {
    // Funds and other securities both go out as a delivery sale and differ only in the flag. The
    // gross is the unsigned trade value; charges are not part of it and go to sell_from_lots as a
    // separate argument.
    return NoteLeg{trade.isin,
                   trade.symbol,
                   trade.qty,
                   0,
                   gross,
                   Decimal(),
                   static_cast<uint8_t>(mutual_fund ? 1 : 0),
                   LegKind::DeliverySell};
}

// ---------------------------------------------------------------------------
// 2. Off-market transfers
// ---------------------------------------------------------------------------

Status post_off_market(RebuildContext& context, const TradeNote& note) {
    // All trades of the note share these lines and end in one voucher. No line touches the
    // broker's ledger account: purchases are balanced by CAPITAL and sales by DRAWINGS, since the
    // money moved elsewhere.
    std::vector<VoucherLineDraft> lines;
    std::vector<std::string> elements;
    for (const NoteTrade& trade : note.trades) {
        elements.push_back(narration_element(trade, std::to_string(trade.qty)));
        // Only a warning: the trade is still posted, and its lot or sale uses the queue key built
        // from an empty ISIN. The note fails here only if the warning itself cannot be recorded.
        if (trade.isin.empty()) {
            auto warned = warn_issue(context, note.trade_date,
                                     fmt::format("Off-market {} has no ISIN and no other trade "
                                                 "gives one; its lot will not match later sales.",
                                                 trade.symbol));
            if (!warned) return warned;
        }
        const std::optional<Paise> value = trade_value(trade);
        if (!value) return out_of_range(note);

        if (trade.side == 'B') {
            // The same test as for the opening holdings, so a security stays on one investment
            // account whichever way it came in.
            const bool gsec = is_government_security(trade.symbol, trade.isin);
            push_voucher_line(lines, mapped_account_id(context, gsec ? "INV_GSEC" : "INV_EQ"),
                              *value, "DELIVERY",
                              fmt::format("{} +{} · off-market", trade.symbol, trade.qty));
            push_voucher_line(lines, mapped_account_id(context, "CAPITAL"), -*value, "",
                              fmt::format("{} allotment", trade.symbol));
            // Opened at once rather than after the loop, so the lot is already queued if a later
            // trade of this note sells the same security. The order of the trades therefore
            // matters.
            if (auto opened = open_lot(context, note, trade, *value, "IPO"); !opened) {
                return opened;
            }
        } else {
            // sell_from_lots receives the shared line list for the sale's own lines, with no
            // charges; the DRAWINGS line below then takes the full value.
            if (auto sold =
                    sell_from_lots(context, note, sale_of(trade, *value, false), 0, 0, lines);
                !sold) {
                return sold;
            }
            push_voucher_line(lines, mapped_account_id(context, "DRAWINGS"), *value, "",
                              fmt::format("{} off-market sale", trade.symbol));
        }
    }
    return post_engine_voucher(context, note.trade_date, VTYPE_JOURNAL,
                               fmt::format("Off-market: {} (trade book, paid outside the broker)",
                                           fmt::join(elements, ", ")),
                               "TB", source_ref(note, "X"), std::move(lines));
}

// ---------------------------------------------------------------------------
// 3. Mutual-fund trades
// ---------------------------------------------------------------------------

Int128 abs_wide(Int128 value) { return value < 0 ? -value : value; }

// The unused mutual-fund entry of the broker account that settles a note
// of the date and net: dated 0 to 4 days after it and within 100 paise. The
// nearest day wins, then the nearest amount, then the earlier entry.
const MfLedgerEntry* find_mf_ledger_entry(const RebuildContext& context, const TradeNote& note,
                                          Paise net) {
    auto account = context.mf_ledger_entries.find(note.broker_account_id);
    if (account == context.mf_ledger_entries.end()) return nullptr;
    const MfLedgerEntry* chosen = nullptr;
    int chosen_days = 0;
    Int128 chosen_gap = 0;
    for (const MfLedgerEntry& entry : account->second) {
        // An entry settles one note only. Without this check, two equal purchases within a few
        // days could both claim the same payment.
        if (context.mf_ledger_lines_used.contains(entry.line_id)) continue;
        // Negative when the entry is dated before the note, which rules it out below.
        const int days = days_between(note.trade_date, entry.date);
        // Both amounts are signed, positive when the client receives, so a payment never matches a
        // redemption of similar size unless both lie close to 0. A net of -500000 and an entry of
        // -500040 leave a gap of 40.
        const Int128 gap = abs_wide(Int128{entry.amount} - net);
        if (days < 0 || days > MF_LEDGER_DAYS || gap > MF_LEDGER_TOLERANCE) continue;
        // An entry one day later with a gap of 60 beats one two days later with a gap of 0. The
        // strict comparisons leave the first entry chosen on a full tie, so the result depends on
        // the order of the list.
        if (chosen == nullptr || days < chosen_days || (days == chosen_days && gap < chosen_gap)) {
            chosen = &entry;
            chosen_days = days;
            chosen_gap = gap;
        }
    }
    // Points into the context's own list and is not yet marked as used; the caller has to do that.
    return chosen;
}

// Each trade's share of the note's charges (positive when paid), split by
// the trades' values.
std::optional<std::vector<Paise>> mf_charge_shares(const TradeNote& note,
                                                   const std::vector<Paise>& values) {
    // Each charge is split on its own and the parts are then added up per trade, so the shares
    // follow the rounding of each single charge. With values in the ratio 1 to 2, a charge of -30
    // paise adds 10 and 20.
    std::vector<Decimal> weights;
    weights.reserve(values.size());
    for (Paise value : values) weights.push_back(rupees_of(value));
    std::vector<Int128> sums(values.size(), 0);
    for (const NoteCharge& charge : note.charges) {
        // Charges are stored negative when paid, so the sign is turned here, in 128 bits to let
        // the lowest value be negated and then refused.
        const std::optional<Paise> paid = narrow_paise(-Int128{charge.amount});
        if (!paid) return std::nullopt;
        const std::vector<Paise> parts = apportion_paise(*paid, weights);
        for (size_t i = 0; i < parts.size(); ++i) sums[i] += parts[i];
    }
    std::vector<Paise> shares;
    shares.reserve(sums.size());
    for (Int128 sum : sums) {
        const std::optional<Paise> share = narrow_paise(sum);
        if (!share) return std::nullopt;
        shares.push_back(*share);
    }
    return shares;
}

// Works in a fixed order: values, charge shares, net, ledger match, then the lines. The match
// needs the net of the whole note, and the lines need the match: without an entry each trade is
// balanced by CAPITAL or DRAWINGS, with one a single broker line after the loop serves all trades.
Status post_mutual_funds(RebuildContext& context, const TradeNote& note) {
    std::vector<Paise> values;
    values.reserve(note.trades.size());
    for (const NoteTrade& trade : note.trades) {
        const std::optional<Paise> value = trade_value(trade);
        if (!value) return out_of_range(note);
        values.push_back(*value);
    }
    const std::optional<std::vector<Paise>> shares = mf_charge_shares(note, values);
    if (!shares) return out_of_range(note);

    // N: what the note moves at the broker, positive when the client receives.
    Int128 wide_net = 0;
    // Charges raise what a purchase costs and lower what a redemption brings. A purchase of 100000
    // with a share of 5 and a redemption of 40000 with a share of 2 give -100005 + 39998 = -60007.
    for (size_t i = 0; i < note.trades.size(); ++i) {
        const Int128 value = values[i];
        const Int128 share = (*shares)[i];
        wide_net += note.trades[i].side == 'B' ? -(value + share) : value - share;
    }
    const std::optional<Paise> net = narrow_paise(wide_net);
    if (!net) return out_of_range(note);

    const MfLedgerEntry* entry = find_mf_ledger_entry(context, note, *net);
    // Marked before anything is posted, so that the next note's search passes over it.
    if (entry != nullptr) context.mf_ledger_lines_used.insert(entry->line_id);
    const bool outside = entry == nullptr;

    std::vector<VoucherLineDraft> lines;
    std::vector<std::string> elements;
    for (size_t i = 0; i < note.trades.size(); ++i) {
        const NoteTrade& trade = note.trades[i];
        const Paise value = values[i];
        const Paise share = (*shares)[i];
        // Fund quantities count thousandths of a unit: 12500 stands for 12.5 units.
        const std::string qty_text = format_scaled_qty(trade.qty, 1000);
        elements.push_back(narration_element(trade, qty_text));
        if (trade.isin.empty()) {
            auto warned =
                warn_issue(context, note.trade_date,
                           fmt::format("Mutual fund {} has no ISIN; its units will not match later "
                                       "redemptions.",
                                       trade.symbol));
            if (!warned) return warned;
        }

        if (trade.side == 'B') {
            // The charges become part of the units' cost, both on INV_MF and in the lot: 100000
            // with a share of 5 is carried at 100005.
            const std::optional<Paise> cost = narrow_paise(Int128{value} + share);
            if (!cost) return out_of_range(note);
            const std::string memo =
                share != 0 ? fmt::format("{} +{} units · {} + charges {}", trade.symbol, qty_text,
                                         format_inr(value), format_inr(share))
                           : fmt::format("{} +{} units", trade.symbol, qty_text);
            push_voucher_line(lines, mapped_account_id(context, "INV_MF"), *cost, "MF", memo);
            // Only for money that bypassed the broker. With a ledger entry, this line would count
            // the payment a second time beside the settlement line below.
            if (outside) {
                push_voucher_line(lines, mapped_account_id(context, "CAPITAL"), -*cost, "",
                                  fmt::format("{} purchase", trade.symbol));
            }
            if (auto opened = open_lot(context, note, trade, *cost, "MF"); !opened) return opened;
        } else {
            // The share is handed over positive, as a charge paid, apart from the gross value.
            if (auto sold =
                    sell_from_lots(context, note, sale_of(trade, value, true), share, 0, lines);
                !sold) {
                return sold;
            }
            // Takes the proceeds after charges, the same figure this trade added to the net.
            if (outside) {
                push_voucher_line(lines, mapped_account_id(context, "DRAWINGS"), value - share, "",
                                  fmt::format("{} redemption", trade.symbol));
            }
        }
    }

    if (!outside) {
        // Posts what the ledger really shows, not the computed net, so the broker's account agrees
        // with its own entry.
        push_voucher_line(lines, note.ledger_account_id, entry->amount, "MF", MF_SETTLEMENT_MEMO);
        // Within 100 paise of the net, so the difference is small.
        const Paise difference = entry->amount - *net;
        // With a net of -60007 and an entry of -60000 the difference is 7, so ROUND gets -7 and
        // the two lines together come back to -60007. A difference of 10 still counts as rounding;
        // 11 goes to CHG_DIFF.
        const bool rounding = abs_wide(difference) <= MF_ROUNDING_LIMIT;
        push_voucher_line(lines, mapped_account_id(context, rounding ? "ROUND" : "CHG_DIFF"),
                          -difference, "MF", MF_DIFFERENCE_MEMO);
    }
    // Dated on the trade date even when the matching ledger entry falls some days later.
    return post_engine_voucher(
        context, note.trade_date, VTYPE_JOURNAL,
        fmt::format("Mutual funds: {} (trade book, {})", fmt::join(elements, ", "),
                    outside ? "paid outside the broker" : "paid from the broker ledger"),
        "TB", source_ref(note, "MF"), std::move(lines));
}

// ---------------------------------------------------------------------------
// 4. Treasury-bill allotments
// ---------------------------------------------------------------------------

// Rupees per bill to 4 places, halves to even; 0 below one bill.
Decimal allotment_price(Paise value, int64_t qty) {
    // Keeps the division away from a zero quantity. The price appears only in the narration, so a
    // 0 here or after a failed division changes no posted amount. A value of 9850000 paise for
    // 1000 bills gives 98.5 rupees.
    if (qty < 1) return Decimal();
    auto price = rupees_of(value).checked_div(Decimal::from_int(qty));
    return price ? price->round_dp(4, RoundingMode::HalfEven) : Decimal();
}

// Unlike the two functions above, this one posts a voucher per trade. Each trade is taken as an
// allotment received, whatever its side, and is balanced by APP_MONEY instead of the broker's
// ledger account.
Status post_tbill_allotment(RebuildContext& context, const TradeNote& note) {
    Int128 wide_charges = 0;  // C: negative when paid
    // The signs are kept, so a credit among the charges lowers the total.
    for (const NoteCharge& charge : note.charges) wide_charges += charge.amount;
    const std::optional<Paise> charges = narrow_paise(wide_charges);
    if (!charges) return out_of_range(note);

    // Values and weights are filled together and share the index of the trades, as do the charge
    // parts below.
    std::vector<Paise> values;
    std::vector<Decimal> weights;
    for (const NoteTrade& trade : note.trades) {
        const std::optional<Paise> value = trade_value(trade);
        if (!value) return out_of_range(note);
        values.push_back(*value);
        weights.push_back(rupees_of(*value));
    }
    // A bid note holds one allotment, which bears all of C; were there more,
    // each would bear its share by value rather than C again.
    const std::vector<Paise> charge_parts = apportion_paise(*charges, weights);

    for (size_t i = 0; i < note.trades.size(); ++i) {
        const NoteTrade& trade = note.trades[i];
        const Paise value = values[i];
        // A paid charge is negative, so subtracting it raises the cost: 9850000 less -1500 is
        // 9851500. The positive 1500 on the next line serves only the memo.
        const std::optional<Paise> cost = narrow_paise(Int128{value} - charge_parts[i]);
        const std::optional<Paise> paid = narrow_paise(-Int128{charge_parts[i]});
        if (!cost || !paid) return out_of_range(note);

        std::vector<VoucherLineDraft> lines;
        push_voucher_line(lines, mapped_account_id(context, "INV_GSEC"), *cost, "DELIVERY",
                          fmt::format("{} +{} · price {} + charges {}", trade.symbol, trade.qty,
                                      format_inr(value), format_inr(*paid)));
        push_voucher_line(lines, mapped_account_id(context, "APP_MONEY"), -*cost, "",
                          fmt::format("{} allotment", trade.symbol));
        if (auto opened = open_lot(context, note, trade, *cost, "GSEC"); !opened) return opened;
        // The symbol in the reference tells apart the vouchers of one note that holds several
        // bills.
        auto posted = post_engine_voucher(
            context, note.trade_date, VTYPE_JOURNAL,
            fmt::format("T-bill allotment: {} {} @ {} (bid paid from the broker ledger)",
                        trade.symbol, trade.qty, allotment_price(value, trade.qty).to_string()),
            "TB", source_ref(note, fmt::format("GS|{}", trade.symbol)), std::move(lines));
        if (!posted) return posted;
    }
    // Also reached by a note without trades, which succeeds and posts nothing.
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. post_other_note
// ---------------------------------------------------------------------------

Status post_other_note(RebuildContext& context, const TradeNote& note) {
    switch (note.kind) {
        case NoteKind::OffMarket:
            return post_off_market(context, note);
        case NoteKind::MutualFunds:
            return post_mutual_funds(context, note);
        case NoteKind::TbillBid:
            return post_tbill_allotment(context, note);
        // These kinds are not posted here. They return success, so the caller cannot tell from the
        // status that nothing was written and has to route them elsewhere itself.
        case NoteKind::ContractNote:
        case NoteKind::TradeBook:
            break;
    }
    return {};
}

}  // namespace qm
