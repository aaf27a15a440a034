/*
 * Matches sales with lots in first-in, first-out order and settles sales beyond the holdings once
 * a purchase arrives. A sale first draws in lots left under another ISIN, then drains the queues,
 * splits its money over what it took, and writes voucher lines and lot_sales rows. A shortfall
 * goes onto context.unheld_sales, where a purchase with the same queue key works it off, lowering
 * the record and itself alike. Both sides change the same context, so the order in which notes are
 * handled decides which lots and records each one finds. Voucher lines are only appended; posting
 * them is left to the caller.
 */
#include "engine/fifo_lots.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "db/book.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/engine_postings.h"
#include "engine/lots.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// Holds the product of two 64-bit values exactly, so a proration cannot overflow before its
// division.
__extension__ typedef __int128 Wide;

// What one sale took from one lot, or, without a lot, what it could not
// take from any.
struct LotTake {
    std::optional<Lot> lot;  // as it stood before the take
    int64_t qty = 0;
    Paise cost = 0;
    Paise stt = 0;
};

// Both views point at string literals, so a SaleTerm may be copied and kept freely.
struct SaleTerm {
    std::string_view term;
    std::string_view account;  // account code of the gain
};

// The order of the tests matters: fund units keep their own terms even for a trader, and a
// trader's other sales are BUS however long they were held. A trader's government securities
// differ only in the gain account.
SaleTerm sale_term(bool trader, bool mf, bool gsec, bool long_term) {
    if (mf) return long_term ? SaleTerm{"MF_LT", "MF_GAIN_LT"} : SaleTerm{"MF_ST", "MF_GAIN_ST"};
    if (trader) return {"BUS", gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    if (gsec)
        return long_term ? SaleTerm{"GS_LT", "GSEC_GAIN_LT"} : SaleTerm{"GS_ST", "GSEC_GAIN_ST"};
    return long_term ? SaleTerm{"LT", "GAIN_LT"} : SaleTerm{"ST", "GAIN_ST"};
}

// A key is the account part, a bar and the ISIN, so "7|X" gives "7"; a key without a bar comes
// back whole.
std::string_view broker_part(std::string_view key) { return key.substr(0, key.find('|')); }

std::string_view isin_part(std::string_view key) {
    const size_t bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
}

// The issuer part of an ISIN: its first 7 characters; none when shorter.
std::optional<std::string_view> issuer_prefix(std::string_view isin) {
    if (isin.size() < 7) return std::nullopt;
    return isin.substr(0, 7);
}

// Looks the key up with find, so merely counting does not add an empty queue to the map.
int64_t queued_quantity(const RebuildContext& context, const std::string& key) {
    auto it = context.lot_queues.find(key);
    return it == context.lot_queues.end() ? 0 : it->second.quantity();
}

// Keeps the order of first insertion, which for a sale is the order in which its queues are
// drained.
void append_key_once(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// Keys of the queues of sibling ISINs (another ISIN of the same issue, the
// front lot of the symbol), first those of the note's broker account, then
// those of unknown accounts, each pass in byte order.
std::vector<std::string> sibling_keys(const RebuildContext& context, int64_t broker_account_id,
                                      std::string_view isin, std::string_view symbol) {
    std::vector<std::string> found;
    std::vector<int64_t> passes{broker_account_id};
    if (broker_account_id != 0) passes.push_back(0);
    for (int64_t account : passes) {
        // Siblings must share nine characters, a narrower test than the seven that
        // rekey_lots_to_isin compares.
        const SiblingSale sale{account, isin, isin.substr(0, 9), symbol};
        // Every candidate key begins with the account part, the bar and the
        // nine characters: in a map ordered by key bytes they stand together,
        // already sorted, and no other queue needs a look.
        const std::string family = lot_queue_key(account, sale.isin_prefix);
        for (auto it = context.lot_queues.lower_bound(family);
             it != context.lot_queues.end() && it->first.starts_with(family); ++it) {
            if (is_sibling_isin_lot_queue(sale, it->first, it->second)) found.push_back(it->first);
        }
    }
    return found;
}

// Gross per unit (per whole fund unit), to 4 places; 0 below one unit.
Decimal sale_rate(const NoteLeg& sale) {
    if (sale.qty < 1) return Decimal();
    Decimal gross = rupees_of(sale.sell_value);
    // Fund quantities are in thousandths, so the gross is scaled up first: 300 rupees for 1500
    // thousandths is 300 x 1000 / 1500 = 200 per unit. A multiplication or division that fails
    // gives a rate of 0, not an error.
    if (sale.mf) gross = gross.checked_mul(Decimal::from_int(1000)).value_or(Decimal());
    auto rate = gross.checked_div(Decimal::from_int(sale.qty));
    return rate ? rate->round_dp(4, RoundingMode::HalfEven) : Decimal();
}

// The pending unheld sales of the queue for a purchase dated `date`, with
// the index brought up to the list; none when the queue has none.
std::vector<size_t>* pending_unheld_sales(RebuildContext& context, std::string_view queue_key,
                                          Date date) {
    UnheldSaleIndex& index = context.unheld_sale_index;
    const std::vector<UnheldSale>& sales = context.unheld_sales;
    // The index starts over when the list has become shorter or the purchases step back in date.
    // deliver_unheld_sales drops records too old for the purchase at hand, and an earlier purchase
    // may still reach those.
    if (sales.size() < index.filed || (index.latest_purchase && date < *index.latest_purchase)) {
        index = UnheldSaleIndex{};
    }
    index.latest_purchase = date;
    // Files only what was added since the last call; `filed` is the count of list positions
    // already seen. The index stores positions, not pointers, so growth of the list does not
    // disturb it.
    for (; index.filed < sales.size(); ++index.filed) {
        const UnheldSale& sale = sales[index.filed];
        if (sale.qty != 0) index.pending[sale.queue_key].push_back(index.filed);
    }
    auto found = index.pending.find(queue_key);
    if (found == index.pending.end()) return nullptr;
    if (found->second.empty()) {
        index.pending.erase(found);
        return nullptr;
    }
    // The pointer leads into the index and holds only until this entry is erased or the index is
    // replaced.
    return &found->second;
}

}  // namespace

Date holding_threshold(Date acquired, int months) {
    const std::chrono::year_month month =
        std::chrono::year_month(acquired.year(), acquired.month()) + std::chrono::months(months);
    const Date same_day{month.year(), month.month(), acquired.day()};
    // The day can only be missing from the target month; with 12 or 24 months that happens just
    // for 29 February.
    if (same_day.ok()) return same_day;
    return Date{
        std::chrono::year_month_day_last(month.year(), std::chrono::month_day_last(month.month()))};
}

bool is_long_term_sale(Date acquired, Date sold, int months) {
    // A lot without a valid acquisition date counts as short term. Acquired on 10 April 2023 with
    // 12 months, a sale on 10 April 2024 is still short term and one on 11 April is long term.
    if (!acquired.ok()) return false;
    const Date threshold = holding_threshold(acquired, months);
    return threshold.ok() && sold > threshold;
}

Paise prorate_paise(Paise value, int64_t part, int64_t whole) {
    const Wide numerator = static_cast<Wide>(value) * part;
    const Wide denominator = whole < 0 ? -static_cast<Wide>(whole) : static_cast<Wide>(whole);
    // Rounding works on magnitudes and the sign is put back last, which makes halves go away from
    // zero: 1001 x 1 / 2 gives 501, and -1001 x 1 / 2 gives -501.
    const Wide magnitude = numerator < 0 ? -numerator : numerator;
    Wide quotient = magnitude / denominator;
    if ((magnitude % denominator) * 2 >= denominator) ++quotient;
    const bool negative = (numerator < 0) != (whole < 0);
    return static_cast<Paise>(negative ? -quotient : quotient);
}

Decimal rupees_of(Paise amount) {
    const bool negative = amount < 0;
    // Widened before it is negated, since the lowest 64-bit value has no positive counterpart in
    // 64 bits. An amount of -1250 becomes -12.50.
    const UInt128 magnitude =
        negative ? static_cast<UInt128>(-static_cast<Wide>(amount)) : static_cast<UInt128>(amount);
    return *Decimal::from_parts(magnitude, negative, 2);
}

Status rekey_lots_to_isin(RebuildContext& context, int64_t broker_account_id,
                          std::string_view symbol, std::string_view isin) {
    // Only a corporate action files lots under another ISIN.
    if (context.symbol_queue_index.empty()) return {};
    std::vector<std::string> keys;
    append_key_once(keys, lot_queue_key(broker_account_id, isin));
    append_key_once(keys, fmt::format("*|{}", isin));
    // The same work is done for the account's own queue and for the "*" queue, each with its own
    // index entry.
    for (const std::string& key : keys) {
        auto entry = context.symbol_queue_index.find(
            std::pair{std::string(broker_part(key)), std::string(symbol)});
        if (entry == context.symbol_queue_index.end()) continue;
        // Copied out, because erasing the entry destroys the string it holds.
        const std::string filed_under = entry->second;
        context.symbol_queue_index.erase(entry);
        if (filed_under == key) continue;
        // The symbol now belongs to another issuer's ISIN: its lots stay where they are and the
        // entry goes back into the index for a later call.
        if (issuer_prefix(isin_part(filed_under)) != issuer_prefix(isin)) {
            context.symbol_queue_index.emplace(
                std::pair{std::string(broker_part(key)), std::string(symbol)}, filed_under);
            continue;
        }
        // Extracting takes the whole queue out of the map, so the lots can be read while another
        // queue is created or extended. The handle is empty when no queue stood under that key.
        auto moved = context.lot_queues.extract(filed_under);
        if (moved.empty()) continue;
        for (const Lot& lot : moved.mapped()) {
            auto updated = context.posting_rows.set_lot_isin(context.book, lot.lot_id, isin);
            if (!updated) return updated;
        }
        // Merging by acquisition date keeps the oldest lot in front, which the first-in, first-out
        // sale relies on.
        context.lot_queues[key].append_by_acquisition(moved.mapped());
    }
    return {};
}

// Works in four steps: choose the queues, take lots, split gross, charges and STT over the takes
// by quantity, then write the results. The appended lines add up to minus the net proceeds of the
// takes: with gross 1000, charges 10 and cost 700, the gain line is -290 and the inventory line
// -700, together -990. The opposite side is left to the caller.
Status sell_from_lots(RebuildContext& context, const TradeNote& note, const NoteLeg& sale,
                      Paise charges, Paise stt, std::vector<VoucherLineDraft>& lines) {
    const std::string& isin = sale.key;
    // Must run before the queues are counted, or lots still filed under an older ISIN would look
    // like missing holdings.
    if (auto rekeyed = rekey_lots_to_isin(context, note.broker_account_id, sale.symbol, isin);
        !rekeyed) {
        return rekeyed;
    }

    // Without a broker account the note's own key is the "*" key itself;
    // each queue is counted and sold from once.
    const std::string own_key = lot_queue_key(note.broker_account_id, isin);
    // Kept from sale to sale for their room; a sale never starts another.
    static thread_local std::vector<std::string> keys;
    static thread_local std::vector<LotTake> takes;
    static thread_local std::vector<uint64_t> weights;
    static thread_local std::vector<Paise> gross_parts;
    static thread_local std::vector<Paise> charge_parts;
    static thread_local std::vector<Paise> stt_parts;
    // These vectors outlive the call, so what the previous sale left must go first; the three
    // lists of parts are reset by assign further down.
    keys.clear();
    takes.clear();
    weights.clear();
    append_key_once(keys, own_key);
    append_key_once(keys, fmt::format(FMT_COMPILE("*|{}"), isin));
    int64_t available = 0;
    for (const std::string& key : keys) available += queued_quantity(context, key);

    // Siblings are consulted only when the note's own queue and the "*" queue fall short. Their
    // keys go to the end of the list, so they are drained last.
    if (available < sale.qty && isin.size() == 12) {
        std::vector<std::string> siblings =
            sibling_keys(context, note.broker_account_id, isin, sale.symbol);
        if (!siblings.empty()) {
            std::vector<std::string_view> sibling_isins;
            for (const std::string& key : siblings) {
                sibling_isins.push_back(isin_part(key));
                append_key_once(keys, key);
            }
            auto noted = warn_issue(
                context, note.trade_date,
                fmt::format("{} sold {} of {} under ISIN {}, which holds too few; sold from the "
                            "holdings under {} (same issuer, the ISIN the share had at another "
                            "time). A split, bonus or ISIN change may be missing (the shares were "
                            "taken one for one): enter it on Corporate actions and rebuild.",
                            note.note_number, sale.qty, sale.symbol, isin,
                            fmt::join(sibling_isins, ", ")));
            if (!noted) return noted;
        }
    }

    int64_t remaining = sale.qty;
    for (const std::string& key : keys) {
        // Creates an empty queue for a key that had none; the inner loop then passes over it.
        LotQueue& queue = context.lot_queues[key];
        while (remaining > 0 && !queue.empty()) {
            const Lot& lot = queue.front();
            const int64_t taken = std::min(lot.qty, remaining);
            // The lot is copied because `lot` refers to the front of the queue, which
            // take_from_front changes. A lot taken whole hands over its full cost and STT, so no
            // rounding remainder is left behind.
            LotTake take{lot, taken, lot.cost, lot.stt};
            if (lot.qty > remaining) {
                // Selling 3 of 10 units that cost 10001 paise takes 3000.3, rounded to 3000.
                take.cost = prorate_paise(lot.cost, taken, lot.qty);
                take.stt = prorate_paise(lot.stt, taken, lot.qty);
            }
            // Settled before the take, while `lot` still shows the quantity from before it.
            const bool last_unit = taken == lot.qty;
            queue.take_from_front(taken, take.cost, take.stt);
            remaining -= taken;
            if (last_unit) {
                auto marked = context.posting_rows.set_lot_sold_out(context.book, take.lot->lot_id,
                                                                    note.trade_date);
                if (!marked) return marked;
            } else {
                context.posting_rows.note_lot_part_sold(take.lot->lot_id, note.trade_date);
            }
            takes.push_back(std::move(take));
        }
    }
    // The shortfall joins the split as a take without a lot: selling 10 with 6 held gives takes of
    // 6 and 4, and the 4 carry their share of gross and charges. A sale quantity of zero or less
    // produces no takes, and then no lines or rows.
    if (remaining > 0) takes.push_back(LotTake{std::nullopt, remaining, 0, 0});

    // The split takes the quantities' magnitudes, whole weights.
    for (const LotTake& take : takes) {
        const auto units = static_cast<uint64_t>(take.qty);
        // Subtracting from 0 in unsigned arithmetic gives the magnitude even for the lowest 64-bit
        // value.
        weights.push_back(take.qty < 0 ? 0 - units : units);
    }
    gross_parts.assign(takes.size(), 0);
    charge_parts.assign(takes.size(), 0);
    stt_parts.assign(takes.size(), 0);
    apportion_whole_paise_into(sale.sell_value, weights, gross_parts);
    apportion_whole_paise_into(charges, weights, charge_parts);
    apportion_whole_paise_into(stt, weights, stt_parts);

    // One rate for the whole sale, so each lot_sales row it writes shows the same figure.
    const Decimal rate_value = sale_rate(sale);
    const std::string rate = rate_value.to_string();
    const bool mf = sale.mf != 0;
    const bool gsec = !mf && is_government_security(sale.symbol, isin);
    const int64_t qty_scale = mf ? 1000 : 1;
    Paise cost_total = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const LotTake& take = takes[i];
        const Paise net = gross_parts[i] - charge_parts[i];
        const std::string qty_text = format_scaled_qty(take.qty, qty_scale);
        if (!take.lot) {
            // The net proceeds are credited to Suspense until a purchase releases them; no gain is
            // booked, as the cost is not known yet.
            push_voucher_line(
                lines, mapped_account_id(context, "SUSPENSE"), -net, "DELIVERY",
                fmt::format(FMT_COMPILE("{} x{} sold without holdings"), sale.symbol, qty_text));
            if (mf) {
                auto warned = warn_issue(
                    context, note.trade_date,
                    fmt::format("{} sold {} of {} ({}) but no holdings were on record. Proceeds "
                                "{} are in Suspense; import opening holdings and rebuild.",
                                note.note_number, qty_text, sale.symbol, isin, format_inr(net)));
                if (!warned) return warned;
            } else {
                // Filed under own_key, since a purchase looks its records up by queue key. The
                // exact parts are kept so that the release can match what was credited here. Fund
                // units get only the warning above and are never delivered later.
                context.unheld_sales.push_back(UnheldSale{
                    own_key, note.note_number, sale.symbol, isin, take.qty, gross_parts[i],
                    charge_parts[i], stt_parts[i], rate_value, note.trade_date});
            }
            continue;
        }

        // Judged lot by lot, so one sale can book both short-term and long-term gains.
        const bool long_term = is_long_term_sale(take.lot->acquired, note.trade_date,
                                                 mf ? MF_LONG_TERM_MONTHS : LONG_TERM_MONTHS);
        const SaleTerm term = sale_term(context.trader, mf, gsec, long_term);
        // The STT parts are not subtracted here; they are only recorded in the lot_sales row.
        const Paise gain = net - take.cost;
        std::string memo =
            charge_parts[i] != 0
                ? fmt::format(FMT_COMPILE("{} x{} ({}) · sale {} − charges {} − cost {}"),
                              sale.symbol, qty_text, term.term, format_inr(gross_parts[i]),
                              format_inr(charge_parts[i]), format_inr(take.cost))
                : fmt::format(FMT_COMPILE("{} x{} ({}) · sale {} − cost {}"), sale.symbol, qty_text,
                              term.term, format_inr(gross_parts[i]), format_inr(take.cost));
        // Negated because credits are negative: a gain of 290 is booked as -290, and a loss
        // becomes a debit.
        push_voucher_line_taking_memo(lines, mapped_account_id(context, term.account), -gain,
                                      "DELIVERY", std::move(memo));
        cost_total += take.cost;
        auto recorded = context.posting_rows.insert_lot_sale(
            context.book,
            LotSaleRow{take.lot->lot_id, note.trade_date, take.qty, gross_parts[i], charge_parts[i],
                       stt_parts[i], take.cost, take.stt, std::string(term.term), gain, rate});
        if (!recorded) return recorded;
    }

    const std::string_view inventory = mf ? "INV_MF" : gsec ? "INV_GSEC" : "INV_EQ";
    // One line takes the cost of all lots sold out of inventory. If no lot was found the cost is
    // zero and push_voucher_line drops it.
    push_voucher_line(
        lines, mapped_account_id(context, inventory), -cost_total, mf ? "MF" : "DELIVERY",
        fmt::format(FMT_COMPILE("{} -{}"), sale.symbol, format_scaled_qty(sale.qty, qty_scale)));
    return {};
}

// Each delivery appends the release and the gain, which together come to the cost of the delivered
// units: proceeds of 99000 and a cost of 98000 give 99000 and -1000, in sum 98000. These units
// never reach inventory, so that debit stands in for their purchase.
Status deliver_unheld_sales(RebuildContext& context, const TradeNote& note, DeliveringBuy& buy,
                            std::vector<VoucherLineDraft>& lines) {
    // No holding period is tested, because the purchase never precedes the sale it delivers. A
    // trader's gain differs in its term but not in its account.
    const SaleTerm term{context.trader ? "BUS"
                        : buy.gsec     ? "GS_ST"
                                       : "ST",
                        buy.gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    std::vector<size_t>* pending = pending_unheld_sales(context, buy.queue_key, note.trade_date);
    if (pending == nullptr) return {};
    // Walks the queue's records in list order, keeping those a later
    // purchase may still deliver.
    size_t kept = 0;
    // Entries before `kept` stay pending, and `next` is the one being read; `kept` never overtakes
    // `next`, so the list can be compacted in place.
    size_t next = 0;
    // A failure leaves the walk half compacted: the next call files afresh.
    auto abandon = [&context](Status failed) {
        // Replacing the index destroys the list that `pending` points to, so each use of this
        // returns at once.
        context.unheld_sale_index = UnheldSaleIndex{};
        return failed;
    };
    for (; next < pending->size(); ++next) {
        // Once the bought units are used up, the records not yet read stay pending as they are.
        if (buy.qty <= 0) break;
        const size_t position = (*pending)[next];
        UnheldSale& record = context.unheld_sales[position];
        if (record.qty == 0) continue;
        // This purchase came before the sale and cannot deliver it, but a later one may.
        if (note.trade_date < record.sale_date) {
            (*pending)[kept++] = position;
            continue;
        }
        // Too old for this purchase, and so for any later one: dropped from the pending list,
        // while its amount stays in Suspense. A sale on the 10th can be delivered on the 17th but
        // not on the 18th.
        if (days_between(record.sale_date, note.trade_date) > UNHELD_SALE_DELIVERY_DAYS) continue;

        const int64_t covered = std::min(record.qty, buy.qty);
        const Paise cost = covered < buy.qty ? prorate_paise(buy.cost, covered, buy.qty) : buy.cost;
        const Paise stt = covered < buy.qty ? prorate_paise(buy.stt, covered, buy.qty) : buy.stt;
        // The last part takes what is left instead of a proration, so the parts add up exactly: a
        // gross of 1000 for 3 units, delivered singly, gives 333, then 334 of the remaining 667,
        // then 333.
        const bool whole = covered == record.qty;
        const Paise gross = whole ? record.gross : prorate_paise(record.gross, covered, record.qty);
        const Paise charges =
            whole ? record.charges : prorate_paise(record.charges, covered, record.qty);
        const Paise sale_stt = whole ? record.stt : prorate_paise(record.stt, covered, record.qty);
        const Paise proceeds = gross - charges;
        const Paise gain = proceeds - cost;
        const std::string sale_day = format_date(record.sale_date, "%d-%m-%Y");

        push_voucher_line(
            lines, mapped_account_id(context, "SUSPENSE"), proceeds, "DELIVERY",
            fmt::format(FMT_COMPILE("{} x{} sold {} without holdings, delivered by this buy"),
                        buy.symbol, covered, sale_day));
        push_voucher_line(
            lines, mapped_account_id(context, term.account), -gain, "DELIVERY",
            fmt::format(FMT_COMPILE("{} x{} (ST) · sale {} on {} − cost {}"), buy.symbol, covered,
                        format_inr(proceeds), sale_day, format_inr(cost)));

        // The delivered units are sold already: their lot opens and closes
        // here and never waits in a queue.
        auto lot_id = context.posting_rows.insert_lot(
            context.book, LotRow{buy.key, buy.symbol, note.trade_date, covered, cost, stt, "", "CN",
                                 note.broker_label});
        if (!lot_id) return abandon(fail(std::move(lot_id).error()));
        // Its one sale, dated before it, takes all of it.
        if (auto marked =
                context.posting_rows.set_lot_sold_out(context.book, *lot_id, record.sale_date);
            !marked) {
            return abandon(marked);
        }
        // The row carries the date and rate of the original sale, not those of the purchase.
        auto recorded = context.posting_rows.insert_lot_sale(
            context.book,
            LotSaleRow{*lot_id, record.sale_date, covered, gross, charges, sale_stt, cost, stt,
                       std::string(term.term), gain, record.sale_rate.to_string()});
        if (!recorded) return abandon(recorded);
        auto noted = info_issue(
            context, record.sale_date,
            fmt::format("{} sold {} of {} beyond the holdings; delivered by the buy of {} (auction "
                        "or late delivery), gain {}.",
                        record.note_number, covered, record.symbol,
                        format_date(note.trade_date, "%d-%m-%Y"), format_inr(gain)));
        if (!noted) return abandon(noted);

        // Lowered only after all writes have succeeded. A finished record stays in the list with
        // quantity 0, because removing it would shift the positions the index holds.
        record.qty -= covered;
        record.gross -= gross;
        record.charges -= charges;
        record.stt -= sale_stt;
        // What remains in `buy` is the part the caller still has to file as a lot.
        buy.qty -= covered;
        buy.cost -= cost;
        buy.stt -= stt;
        // A record covered in part, say 6 of 10, stays pending with the other 4 for the next
        // purchase.
        if (record.qty != 0) (*pending)[kept++] = position;
    }
    // Moves the unread entries up behind the kept ones and cuts off the tail: with five entries,
    // `next` 3 and `kept` 1, entries 3 and 4 move to 1 and 2 and three remain. A list left empty
    // is removed by the next lookup.
    pending->erase(std::copy(pending->begin() + static_cast<std::ptrdiff_t>(next), pending->end(),
                             pending->begin() + static_cast<std::ptrdiff_t>(kept)),
                   pending->end());
    return {};
}

}  // namespace qm
