// The note walk as it was before its fast paths: posting a note (cash legs,
// charges, lots, sales and derivative segments) and the flat-day check,
// copied from the engine with the decimal split of every amount. The fast
// path tests rebuild books with these stages in place of the engine's and
// compare every table.
#include "engine/note_walk_reference.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "db/book.h"
#include "engine/derivative_notes.h"
#include "engine/derivative_positions.h"
#include "engine/engine_issues.h"
#include "engine/engine_ops.h"
#include "engine/engine_postings.h"
#include "engine/fifo_lots.h"
#include "engine/ledger_loading.h"
#include "engine/lots.h"
#include "engine/note_posting.h"
#include "engine/other_notes.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"
#include "import/option_symbol.h"

namespace qm::test {

namespace {

// A leg's share of each charge head, as the walk kept it.
using LegCharges = std::map<ChargeHead, Paise>;

// --- lots and sales ---------------------------------------------------------

__extension__ typedef __int128 Wide;

// What one sale took from one lot, or, without a lot, what it could not
// take from any.
struct LotTake {
    std::optional<Lot> lot;  // as it stood before the take
    // In the units of the sale: whole units, or thousandths of a unit for a mutual fund.
    int64_t qty = 0;
    // The part of the lot's cost that leaves with these units; 0 for a take without a lot.
    Paise cost = 0;
    // STT paid when the lot was bought, not the STT of the sale, which is split over the takes
    // separately.
    Paise stt = 0;
};

// How a gain is classed: the term is stored with the lot sale and shown in the memo, the account
// receives the gain.
struct SaleTerm {
    std::string_view term;
    std::string_view account;  // account code of the gain
};

// The order of the tests matters. Funds come first, so a trader's fund sale still gets the fund
// terms. After that a trader's sale is BUS however long the lot was held, and its gain goes to the
// short-term account.
SaleTerm sale_term(bool trader, bool mf, bool gsec, bool long_term) {
    if (mf) return long_term ? SaleTerm{"MF_LT", "MF_GAIN_LT"} : SaleTerm{"MF_ST", "MF_GAIN_ST"};
    if (trader) return {"BUS", gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    if (gsec)
        return long_term ? SaleTerm{"GS_LT", "GSEC_GAIN_LT"} : SaleTerm{"GS_ST", "GSEC_GAIN_ST"};
    return long_term ? SaleTerm{"LT", "GAIN_LT"} : SaleTerm{"ST", "GAIN_ST"};
}

// Queue keys read "account|isin", with "*" as the account part when the account is unknown. A key
// without a bar is returned whole.
std::string_view broker_part(std::string_view key) { return key.substr(0, key.find('|')); }

// The counterpart of broker_part; empty when the key has no bar. For a trade without an ISIN this
// part is the symbol.
std::string_view isin_part(std::string_view key) {
    const size_t bar = key.find('|');
    return bar == std::string_view::npos ? std::string_view{} : key.substr(bar + 1);
}

// The issuer part of an ISIN: its first 7 characters; none when shorter.
std::optional<std::string_view> issuer_prefix(std::string_view isin) {
    // Two missing prefixes compare equal, so when the rekeying compares issuers, two keys that are
    // both shorter than 7 characters count as one issuer.
    if (isin.size() < 7) return std::nullopt;
    return isin.substr(0, 7);
}

// Looks the queue up without creating it; a missing queue counts as 0.
int64_t queued_quantity(const RebuildContext& context, const std::string& key) {
    auto it = context.lot_queues.find(key);
    return it == context.lot_queues.end() ? 0 : it->second.quantity();
}

// Keeps the order of first insertion, which is the order a sale draws on the queues. A key listed
// twice would have its quantity counted twice.
void append_key_once(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// Keys of the queues of sibling ISINs (another ISIN of the same issue, the
// front lot of the symbol), first those of the note's broker account, then
// those of unknown accounts, each pass in byte order.
std::vector<std::string> sibling_keys(const RebuildContext& context, int64_t broker_account_id,
                                      std::string_view isin, std::string_view symbol) {
    std::vector<std::string> found;
    // Account 0 stands for an unknown account. A note without an account needs just that one pass;
    // two would list each key twice.
    std::vector<int64_t> passes{broker_account_id};
    if (broker_account_id != 0) passes.push_back(0);
    for (int64_t account : passes) {
        const SiblingSale sale{account, isin, isin.substr(0, 9), symbol};
        // Every candidate key begins with the account part, the bar and the
        // nine characters: in a map ordered by key bytes they stand together,
        // already sorted, and no other queue needs a look.
        const std::string family = lot_queue_key(account, sale.isin_prefix);
        // Starts at the first key not below the family prefix and stops at the first key without
        // it, so the scan covers this account's neighbouring ISINs and nothing else.
        for (auto it = context.lot_queues.lower_bound(family);
             it != context.lot_queues.end() && it->first.starts_with(family); ++it) {
            // A shared prefix only makes a candidate; is_sibling_isin_lot_queue decides, with the
            // symbol and the queue itself at hand.
            if (is_sibling_isin_lot_queue(sale, it->first, it->second)) found.push_back(it->first);
        }
    }
    return found;
}

// Gross per unit (per whole fund unit), to 4 places; 0 below one unit.
Decimal sale_rate(const NoteLeg& sale) {
    // Guards the division below. 440000 paise for 40 shares give 4400 / 40 = 110.
    if (sale.qty < 1) return Decimal();
    Decimal gross = rupees_of(sale.sell_value);
    // Fund quantities are in thousandths, so the gross is scaled up first: 150.00 for a quantity
    // of 1500 is 150 x 1000 / 1500 = 100 per unit. On overflow the rate becomes 0 and the sale
    // still goes through.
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
    // The index is only good while the list grows and purchase dates do not go back. A delivery
    // walk drops sales too old for its buy, yet an earlier-dated buy might still deliver them, so
    // the index is then built again from the start.
    if (sales.size() < index.filed || (index.latest_purchase && date < *index.latest_purchase)) {
        index = UnheldSaleIndex{};
    }
    index.latest_purchase = date;
    // Files only the records added since the last call. Positions in the list are stored rather
    // than pointers, so they stay valid when the vector grows.
    for (; index.filed < sales.size(); ++index.filed) {
        const UnheldSale& sale = sales[index.filed];
        if (sale.qty != 0) index.pending[sale.queue_key].push_back(index.filed);
    }
    auto found = index.pending.find(queue_key);
    if (found == index.pending.end()) return nullptr;
    // An earlier walk may have used up or dropped every sale of the queue; the empty entry is
    // removed so that callers see null and nothing else for "none".
    if (found->second.empty()) {
        index.pending.erase(found);
        return nullptr;
    }
    return &found->second;
}

// Moves lots that the symbol index files under another ISIN of the same issuer to the queue of the
// given ISIN, for the note's account and for the unknown account. Callers run it before they
// count, sell or add lots, so that one share's lots stand in one queue.
Status reference_rekey_lots_to_isin(RebuildContext& context, int64_t broker_account_id,
                          std::string_view symbol, std::string_view isin) {
    std::vector<std::string> keys;
    append_key_once(keys, lot_queue_key(broker_account_id, isin));
    append_key_once(keys, fmt::format("*|{}", isin));
    for (const std::string& key : keys) {
        // The index is keyed by account part and symbol and names the queue where that symbol's
        // lots are filed.
        auto entry = context.symbol_queue_index.find(
            std::pair{std::string(broker_part(key)), std::string(symbol)});
        if (entry == context.symbol_queue_index.end()) continue;
        // A copy, because erasing the entry on the next line destroys the string it holds.
        const std::string filed_under = entry->second;
        context.symbol_queue_index.erase(entry);
        if (filed_under == key) continue;
        // The same symbol under a different issuer prefix is a different share: its lots stay
        // where they are and the entry just erased is put back.
        if (issuer_prefix(isin_part(filed_under)) != issuer_prefix(isin)) {
            context.symbol_queue_index.emplace(
                std::pair{std::string(broker_part(key)), std::string(symbol)}, filed_under);
            continue;
        }
        // Takes the whole queue out of the map, so no empty queue remains under the old key.
        auto moved = context.lot_queues.extract(filed_under);
        if (moved.empty()) continue;
        for (const Lot& lot : moved.mapped()) {
            // The stored lot rows must name the same ISIN as the queue the lots move to. A failed
            // update ends the rebuild step with the error passed on.
            auto updated = context.posting_rows.set_lot_isin(context.book, lot.lot_id, isin);
            if (!updated) return updated;
        }
        // The target queue may hold lots already. The lots are merged by acquisition rather than
        // pushed at the back, since sales take from the front and must meet the oldest lot first.
        context.lot_queues[key].append_by_acquisition(moved.mapped());
    }
    return {};
}

// Sells one leg first in, first out, and posts its lines. It gathers the queues to draw on, takes
// units from their lots, splits proceeds, charges and STT over the takes by quantity, and posts a
// gain per lot and one inventory credit for all. For each lot gain + cost equals its net proceeds,
// and unheld units put their net proceeds in Suspense, so the lines credit sell value less charges
// exactly.
Status reference_sell_from_lots(RebuildContext& context, const TradeNote& note, const NoteLeg& sale,
                      Paise charges, Paise stt, std::vector<VoucherLineDraft>& lines) {
    // The leg's key, which is the symbol when the trades carried no ISIN.
    const std::string& isin = sale.key;
    if (auto rekeyed = reference_rekey_lots_to_isin(context, note.broker_account_id, sale.symbol, isin);
        !rekeyed) {
        return rekeyed;
    }

    // Without a broker account the note's own key is the "*" key itself;
    // each queue is counted and sold from once.
    const std::string own_key = lot_queue_key(note.broker_account_id, isin);
    std::vector<std::string> keys;
    append_key_once(keys, own_key);
    append_key_once(keys, fmt::format("*|{}", isin));
    int64_t available = 0;
    for (const std::string& key : keys) available += queued_quantity(context, key);

    // Siblings are looked for only when the own queues fall short and the key has the 12
    // characters of a full ISIN; a symbol used as key has no issuer to compare.
    if (available < sale.qty && isin.size() == 12) {
        std::vector<std::string> siblings =
            sibling_keys(context, note.broker_account_id, isin, sale.symbol);
        if (!siblings.empty()) {
            std::vector<std::string_view> sibling_isins;
            for (const std::string& key : siblings) {
                sibling_isins.push_back(isin_part(key));
                // Sibling queues go to the end of the list, so the share's own holdings, including
                // those of unknown accounts, are used up first.
                append_key_once(keys, key);
            }
            // A warning, not a failure: the sale continues with the sibling lots, one unit for one
            // unit.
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

    std::vector<LotTake> takes;
    int64_t remaining = sale.qty;
    for (const std::string& key : keys) {
        LotQueue& queue = context.lot_queues[key];
        while (remaining > 0 && !queue.empty()) {
            const Lot& lot = queue.front();
            const int64_t taken = std::min(lot.qty, remaining);
            // Copies the lot before the queue changes: take_from_front alters or removes the
            // front, which the reference points at, and the posting below still needs the lot's id
            // and date.
            LotTake take{lot, taken, lot.cost, lot.stt};
            // A partial take gets a prorated cost: 40 of 50 units costing 500000 take 400000 and
            // leave 100000. A take that empties the lot gets all that is left, so no paisa of
            // rounding stays behind.
            if (lot.qty > remaining) {
                take.cost = prorate_paise(lot.cost, taken, lot.qty);
                take.stt = prorate_paise(lot.stt, taken, lot.qty);
            }
            queue.take_from_front(taken, take.cost, take.stt);
            remaining -= taken;
            takes.push_back(std::move(take));
        }
    }
    // What no lot could cover becomes one take without a lot, so it receives its share of proceeds
    // and charges like the others.
    if (remaining > 0) takes.push_back(LotTake{std::nullopt, remaining, 0, 0});

    std::vector<Decimal> weights;
    weights.reserve(takes.size());
    for (const LotTake& take : takes) weights.push_back(Decimal::from_int(take.qty));
    // Splitting all takes in one call, instead of prorating each alone, makes the parts add up to
    // the leg's total with no rounding difference left over.
    const std::vector<Paise> gross_parts = apportion_paise_decimal(sale.sell_value, weights);
    const std::vector<Paise> charge_parts = apportion_paise_decimal(charges, weights);
    const std::vector<Paise> stt_parts = apportion_paise_decimal(stt, weights);

    const Decimal rate_value = sale_rate(sale);
    const std::string rate = rate_value.to_string();
    const bool mf = sale.mf != 0;
    // Funds are ruled out first, so a fund sale is never posted to the government security
    // accounts.
    const bool gsec = !mf && is_government_security(sale.symbol, isin);
    const int64_t qty_scale = mf ? 1000 : 1;
    Paise cost_total = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const LotTake& take = takes[i];
        // For a trader charges is 0, because the caller has expensed them already, so net equals
        // gross there.
        const Paise net = gross_parts[i] - charge_parts[i];
        const std::string qty_text = format_scaled_qty(take.qty, qty_scale);
        if (!take.lot) {
            // The net proceeds wait in Suspense as a credit. For shares, the debit from a later
            // delivering buy clears it again.
            push_voucher_line(lines, mapped_account_id(context, "SUSPENSE"), -net, "DELIVERY",
                              fmt::format("{} x{} sold without holdings", sale.symbol, qty_text));
            // Funds only get a warning. For other securities the sale is also recorded, so that
            // reference_deliver_unheld_sales can match it to a purchase.
            if (mf) {
                auto warned = warn_issue(
                    context, note.trade_date,
                    fmt::format("{} sold {} of {} ({}) but no holdings were on record. Proceeds "
                                "{} are in Suspense; import opening holdings and rebuild.",
                                note.note_number, qty_text, sale.symbol, isin, format_inr(net)));
                if (!warned) return warned;
            } else {
                // Filed under the note's own queue key, even if sibling queues were tried, because
                // a later buy looks it up under the key made from its own account and ISIN.
                context.unheld_sales.push_back(UnheldSale{
                    own_key, note.note_number, sale.symbol, isin, take.qty, gross_parts[i],
                    charge_parts[i], stt_parts[i], rate_value, note.trade_date});
            }
            continue;
        }

        // Decided per lot, so one sale can give both short-term and long-term lines. Funds use
        // their own number of months.
        const bool long_term = is_long_term_sale(take.lot->acquired, note.trade_date,
                                                 mf ? MF_LONG_TERM_MONTHS : LONG_TERM_MONTHS);
        const SaleTerm term = sale_term(context.trader, mf, gsec, long_term);
        const Paise gain = net - take.cost;
        const std::string memo =
            charge_parts[i] != 0
                ? fmt::format("{} x{} ({}) · sale {} − charges {} − cost {}", sale.symbol, qty_text,
                              term.term, format_inr(gross_parts[i]), format_inr(charge_parts[i]),
                              format_inr(take.cost))
                : fmt::format("{} x{} ({}) · sale {} − cost {}", sale.symbol, qty_text, term.term,
                              format_inr(gross_parts[i]), format_inr(take.cost));
        // A profit is a credit and therefore negative; a loss turns into a debit.
        push_voucher_line(lines, mapped_account_id(context, term.account), -gain, "DELIVERY", memo);
        cost_total += take.cost;
        // The row keeps both STT figures, that of the sale and that of the purchase, besides cost
        // and gain.
        auto recorded = context.posting_rows.insert_lot_sale(
            context.book,
            LotSaleRow{take.lot->lot_id, note.trade_date, take.qty, gross_parts[i], charge_parts[i],
                       stt_parts[i], take.cost, take.stt, std::string(term.term), gain, rate});
        if (!recorded) return recorded;
    }

    const std::string_view inventory = mf ? "INV_MF" : gsec ? "INV_GSEC" : "INV_EQ";
    // The cost of all lots leaves inventory in one line. Its memo shows the full quantity sold,
    // units without holdings included, though those add no cost.
    push_voucher_line(lines, mapped_account_id(context, inventory), -cost_total,
                      mf ? "MF" : "DELIVERY",
                      fmt::format("{} -{}", sale.symbol, format_scaled_qty(sale.qty, qty_scale)));
    return {};
}

// Lets a purchase settle earlier sales that had no holdings. For each matched sale it clears
// Suspense, posts the gain and writes a lot with its sale, then shrinks both the sale record and
// the buy. What is left in buy afterwards is the part the caller puts into inventory.
Status reference_deliver_unheld_sales(RebuildContext& context, const TradeNote& note, DeliveringBuy& buy,
                            std::vector<VoucherLineDraft>& lines) {
    // The term is fixed: these units were sold on or before the day they were bought, so there is
    // no holding period to test.
    const SaleTerm term{context.trader ? "BUS"
                        : buy.gsec     ? "GS_ST"
                                       : "ST",
                        buy.gsec ? "GSEC_GAIN_ST" : "GAIN_ST"};
    std::vector<size_t>* pending = pending_unheld_sales(context, buy.queue_key, note.trade_date);
    if (pending == nullptr) return {};
    // Walks the queue's records in list order, keeping those a later
    // purchase may still deliver.
    size_t kept = 0;
    // The entries before kept stay and those from next on were not looked at; what lies between is
    // removed after the loop.
    size_t next = 0;
    // A failure leaves the walk half compacted: the next call files afresh.
    auto abandon = [&context](Status failed) {
        context.unheld_sale_index = UnheldSaleIndex{};
        return failed;
    };
    for (; next < pending->size(); ++next) {
        // A used-up buy ends the walk early; the entries after this point stay pending for the
        // next purchase.
        if (buy.qty <= 0) break;
        const size_t position = (*pending)[next];
        UnheldSale& record = context.unheld_sales[position];
        if (record.qty == 0) continue;
        // A sale dated after this purchase cannot be delivered by it, but a later purchase may
        // still do so.
        if (note.trade_date < record.sale_date) {
            (*pending)[kept++] = position;
            continue;
        }
        // Too old for this buy, and so for any later one: the position is left out of the index,
        // while the record and its credit in Suspense remain.
        if (days_between(record.sale_date, note.trade_date) > UNHELD_SALE_DELIVERY_DAYS) continue;

        // Matches the smaller quantity and prorates the larger side. A buy of 100 against a sale
        // of 40 gives up 40/100 of its cost and takes the sale's whole gross; a buy of 10 against
        // that sale gives its full cost and takes 10/40 of the gross.
        const int64_t covered = std::min(record.qty, buy.qty);
        const Paise cost = covered < buy.qty ? prorate_paise(buy.cost, covered, buy.qty) : buy.cost;
        const Paise stt = covered < buy.qty ? prorate_paise(buy.stt, covered, buy.qty) : buy.stt;
        // A fully covered record hands over its exact remaining amounts, so earlier partial
        // deliveries leave no rounding residue in it.
        const bool whole = covered == record.qty;
        const Paise gross = whole ? record.gross : prorate_paise(record.gross, covered, record.qty);
        const Paise charges =
            whole ? record.charges : prorate_paise(record.charges, covered, record.qty);
        const Paise sale_stt = whole ? record.stt : prorate_paise(record.stt, covered, record.qty);
        const Paise proceeds = gross - charges;
        const Paise gain = proceeds - cost;
        const std::string sale_day = format_date(record.sale_date, "%d-%m-%Y");

        // Debits the amount that the sale credited for these units, so their Suspense balance
        // returns to zero.
        push_voucher_line(lines, mapped_account_id(context, "SUSPENSE"), proceeds, "DELIVERY",
                          fmt::format("{} x{} sold {} without holdings, delivered by this buy",
                                      buy.symbol, covered, sale_day));
        push_voucher_line(lines, mapped_account_id(context, term.account), -gain, "DELIVERY",
                          fmt::format("{} x{} (ST) · sale {} on {} − cost {}", buy.symbol, covered,
                                      format_inr(proceeds), sale_day, format_inr(cost)));

        // The delivered units are sold already: their lot opens and closes
        // here and never waits in a queue.
        auto lot_id = context.posting_rows.insert_lot(
            context.book, LotRow{buy.key, buy.symbol, note.trade_date, covered, cost, stt, "", "CN",
                                 note.broker_label});
        if (!lot_id) return abandon(fail(std::move(lot_id).error()));
        // Dated on the day of the sale, which can lie before the lot's acquisition date.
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

        // Taking off exactly what was posted keeps record and buy consistent, so the next partial
        // match prorates true remainders.
        record.qty -= covered;
        record.gross -= gross;
        record.charges -= charges;
        record.stt -= sale_stt;
        buy.qty -= covered;
        buy.cost -= cost;
        buy.stt -= stt;
        // A partly covered sale stays in the index and keeps its place in the order.
        if (record.qty != 0) (*pending)[kept++] = position;
    }
    // Closes the gap between the kept entries and the untouched tail. With 5 entries, next = 3 and
    // kept = 1, the last two move to places 1 and 2 and the size drops to 3.
    pending->erase(std::copy(pending->begin() + static_cast<std::ptrdiff_t>(next), pending->end(),
                             pending->begin() + static_cast<std::ptrdiff_t>(kept)),
                   pending->end());
    return {};
}


// --- derivative segments ----------------------------------------------------

bool holds_part(const std::deque<PositionPart>& queue) { return !queue.empty(); }

// Brings one key of the open-position index up to date after its queue changed. in_step must have
// been found out before the change, since a new key in open_positions alters the size the index is
// compared by.
void reference_track_open_position(RebuildContext& context, const DerivativePositionKey& key, bool in_step) {
    if (!in_step) return;  // the flat-day stage builds the index again
    const auto found = context.open_positions.find(key);
    auto& keys = context.open_position_index[key.broker_account_id];
    if (found != context.open_positions.end() && holds_part(found->second)) {
        keys.insert(key);
    } else {
        keys.erase(key);
    }
    // Stores the size of the whole map, flat queues included, and not the number of indexed keys.
    context.open_position_index_size = context.open_positions.size();
}

// Tells whether the account holds anything open in the segment, through the index when it is
// current and otherwise by walking the positions.
bool reference_has_open_part(const RebuildContext& context, int64_t broker_account_id, Segment segment) {
    // The empty symbol sorts before every other, so lower_bound lands on the first contract of
    // this account and segment.
    const DerivativePositionKey first{broker_account_id, segment, std::string()};
    if (open_position_index_in_step(context)) {
        // The index holds just the keys with a part, ordered as the map.
        const auto indexed = context.open_position_index.find(broker_account_id);
        if (indexed == context.open_position_index.end()) return false;
        const auto it = indexed->second.lower_bound(first);
        // The set belongs to one account, so only the segment is left to compare.
        return it != indexed->second.end() && it->segment == segment;
    }
    for (auto it = context.open_positions.lower_bound(first);
         it != context.open_positions.end() && it->first.broker_account_id == broker_account_id &&
         it->first.segment == segment;
         ++it) {
        // Contracts that went flat stay in the map with an empty queue, so finding a key is not
        // enough.
        if (!it->second.empty()) return true;
    }
    return false;
}

constexpr std::string_view MTM_MEMO = "futures MTM / settlement difference";
constexpr std::string_view NO_PAYIN_MEMO = "MTM settled on days whose notes show no pay-in";
constexpr std::string_view NET_MEMO = "net as per contract note";
constexpr std::string_view NO_PAYIN_NET_MEMO =
    "net: charges + P&L realised (note has no pay-in figure)";

// What one segment posting needs at every step.
struct SegmentPosting {
    // The references are borrowed from the caller, so the struct lives only as long as one
    // segment's posting.
    RebuildContext& context;
    const TradeNote& note;
    Segment segment;
    std::string_view label;
    // Shared by all segments of the note; each one appends to it.
    std::vector<VoucherLineDraft>& lines;
    // P: the premiums paid (negative) or received on options and the P&L
    // realised on futures.
    Int128 realised_and_premium = 0;

    Status out_of_range() const {
        // Names the note and the segment, as this text is all that the failed rebuild reports.
        return fail(fmt::format("{}: {} amounts are out of range", note.note_number, label));
    }
};

// ---------------------------------------------------------------------------
// 1. The segment's money figures
// ---------------------------------------------------------------------------

struct SegmentFigures {
    // Several heads can map to one account, so amounts are summed by account. The map's order also
    // fixes the order of the voucher lines.
    std::map<int64_t, Int128> charges_per_account;  // expense account id -> sum
    Int128 charges = 0;                             // C: heads 1 to 11, negative when paid
    Int128 payin = 0;
    Int128 net = 0;
    // Set by the presence of a line, not its amount: a pay-in of 0 is still a figure.
    bool has_payin_figure = false;  // a PAYIN or NET line exists
};

// Sums the segment's charge lines in 128 bits, which cannot overflow on 64-bit amounts here; the
// range is checked when a sum is narrowed for posting.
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
            // Everything except PAYIN and NET is a real charge and counts both for its expense
            // account and for the total.
            default:
                figures.charges_per_account[mapped_account_id(
                    s.context, charge_expense_code(charge.head))] += charge.amount;
                figures.charges += charge.amount;
                break;
        }
    }
    return figures;
}

// Pushes a wide amount as a line; false when it does not fit a line.
[[nodiscard]] bool push_wide(SegmentPosting& s, int64_t account_id, Int128 amount,
                             std::string_view memo) {
    // Nothing is pushed when the amount does not fit, and the caller turns false into the
    // out-of-range error.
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
    // Rupee amounts kept as decimals and turned into paise once, at posting, so that rounding does
    // not build up over many small closings.
    Decimal realised;
    Decimal buy_value;
    Decimal sell_value;
    int64_t qty = 0;
};

// Closes c units of the front part against a trade at the price, the long
// side's price being the buy price. False on decimal overflow.
[[nodiscard]] bool close_units(Closing& closing, const PositionPart& front, const Decimal& price,
                               int64_t c) {
    // A long front part was bought at its own price and is sold at the trade's; a short one is the
    // reverse. Closing 10 units of a long at 100 with a sale at 110 adds 100 to realised, 1000 to
    // buy value and 1100 to sell value.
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
    // All checks come before the first assignment, so a failed call leaves closing as it was.
    if (!realised || !buy_value || !sell_value || closing.qty > INT64_MAX - c) return false;
    closing.realised = *realised;
    closing.buy_value = *buy_value;
    closing.sell_value = *sell_value;
    closing.qty += c;
    return true;
}

// Matches the trades against the contract's queue, oldest part first; what
// is left of a trade opens a part at its price. False on overflow.
[[nodiscard]] bool match_trades(std::deque<PositionPart>& queue,
                                const std::vector<const NoteTrade*>& trades, Closing& closing) {
    for (const NoteTrade* trade : trades) {
        // The most negative quantity has no positive counterpart, so negating it on the next line
        // would overflow.
        if (trade->qty == INT64_MIN) return false;
        const int64_t units = trade->qty < 0 ? -trade->qty : trade->qty;
        // The price per unit without sign; units is not 0 because the caller leaves out trades
        // without a quantity.
        auto price = rupees_of(trade->net_total).abs().checked_div(Decimal::from_int(units));
        if (!price) return false;
        // From here the sign shows the direction: above zero buys, below zero sells.
        int64_t q = trade->side == 'B' ? trade->qty : -trade->qty;
        // Runs while the front part is on the opposite side. Parts of +50 and +25 against a sale
        // of 60 lose 50 and then 10, which leaves +15.
        while (q != 0 && !queue.empty() && (queue.front().qty > 0) != (q > 0)) {
            PositionPart& front = queue.front();
            const int64_t front_units = front.qty < 0 ? -front.qty : front.qty;
            const int64_t c = std::min(front_units, q < 0 ? -q : q);
            if (!close_units(closing, front, *price, c)) return false;
            front.qty += front.qty > 0 ? -c : c;
            q += q > 0 ? -c : c;
            if (front.qty == 0) queue.pop_front();
        }
        // Reached when nothing opposite is left: a sale of 100 against 75 long closes the 75 and
        // opens a short part of 25.
        if (q != 0) queue.push_back(PositionPart{q, *price});
    }
    return true;
}

// Posts one contract's trades of the note. Their net cost goes to the position account, the queue
// tells what was closed, and the realised amount moves from the position account to the P&L
// account. position_carry keeps the contract's running balance across notes.
Status post_contract(SegmentPosting& s, const std::string& symbol,
                     const std::vector<const NoteTrade*>& trades) {
    RebuildContext& context = s.context;
    const DerivativePositionKey key{s.note.broker_account_id, s.segment, symbol};

    Int128 values = 0;
    for (const NoteTrade* trade : trades) values += trade->net_total;
    // Trade values are negative for purchases, so the sign is turned to make a net buy a debit on
    // the position account.
    const std::optional<Paise> cost = narrow_paise(-values);  // cn: positive for a net buy
    if (!cost) return s.out_of_range();

    // Must be asked before try_emplace, because a new key changes the size of open_positions.
    const bool indexed = open_position_index_in_step(context);
    const auto [entry, added] = context.open_positions.try_emplace(key);
    std::deque<PositionPart>& queue = entry->second;
    const bool held = !queue.empty();
    Closing closing;
    const bool matched = match_trades(queue, trades, closing);
    // A kept index changes only with a new key or a queue that opened or
    // went flat.
    if (added || held == queue.empty()) reference_track_open_position(context, key, indexed);
    if (!matched) return s.out_of_range();

    const bool option = is_option_symbol(symbol);
    const int64_t position_account = mapped_account_id(context, option ? "FNO_POS" : "FNO_MTM");
    push_voucher_line(s.lines, position_account, *cost, s.label, symbol);
    // An option's cost is premium, paid or received in cash. A future's trade value is no cash
    // flow; it goes on Futures MTM and is listed in futures_mtm.
    if (option) {
        s.realised_and_premium -= *cost;
    } else {
        context.futures_mtm.push_back(
            LedgerMtmEntry{s.note.broker_account_id, s.note.trade_date, *cost});
    }
    context.last_traded[key] = s.note.trade_date;
    Paise& carry = context.position_carry[key];
    // carry is what the contract has cost and not yet released: buying for 5000 and then selling
    // for 6000 takes it to -1000 before the result is released.
    const std::optional<Paise> carried = narrow_paise(Int128{carry} + *cost);
    if (!carried) return s.out_of_range();
    carry = *carried;

    // Trades that only opened or added to a position realise nothing, so there is no P&L line or
    // event.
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
    // A pair of lines that cancel: a profit debits the position account and credits P&L.
    push_voucher_line(s.lines, position_account, *realised, s.label, symbol);
    if (!push_wide(s, mapped_account_id(context, derivative_pnl_code(s.segment)),
                   -Int128{*realised}, symbol)) {
        return s.out_of_range();
    }
    // Only futures add the realised amount to P; for an option the premiums paid and received
    // already contain it.
    if (!option) {
        context.futures_mtm.push_back(
            LedgerMtmEntry{s.note.broker_account_id, s.note.trade_date, *realised});
        s.realised_and_premium += *realised;
    }
    return context.posting_rows.insert_pnl_event(
        context.book,
        PnlEventRow{s.note.trade_date, std::string(s.label), symbol, closing.qty,
                    to_paise(closing.buy_value), to_paise(closing.sell_value), *realised});
}

// Posts charges, contracts, the settlement difference and the ledger line of one derivative
// segment. With no pay-in figure the lines balance by construction: the mtm line takes value_sum -
// P and the ledger line C + P. With one, they balance when the net equals pay-in plus charges.
Status reference_post_derivative_segment(RebuildContext& context, const TradeNote& note, Segment segment,
                               std::vector<VoucherLineDraft>& lines) {
    SegmentPosting s{context, note, segment, segment_code(segment), lines};
    const int64_t broker = note.broker_account_id;
    const Date date = note.trade_date;

    // Charges, one debit per expense account in ascending account id.
    const SegmentFigures figures = segment_figures(s);
    for (const auto& [account, sum] : figures.charges_per_account) {
        // Charges paid are negative in the note, so the sign is turned to give a debit.
        if (!push_wide(s, account, -sum, "charges")) return s.out_of_range();
    }

    // Turnover and value sum over every trade; the contracts from the trades
    // with a quantity.
    Int128 turnover = 0;
    Int128 value_sum = 0;
    // Grouping by symbol lets all trades of a contract be matched together, and the contracts are
    // posted in byte order of the symbol.
    std::map<std::string, std::vector<const NoteTrade*>> contracts;
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment != segment) continue;
        // Turnover counts purchases and sales alike as positive, whereas value_sum lets them
        // offset each other.
        turnover += trade.net_total < 0 ? -Int128{trade.net_total} : Int128{trade.net_total};
        value_sum += trade.net_total;
        if (trade.qty != 0) contracts[trade.symbol].push_back(&trade);
    }
    const std::optional<Paise> turnover_paise = narrow_paise(turnover);
    if (!turnover_paise) return s.out_of_range();
    // Recorded for the note's day even when the segment holds charges and no trades, with a
    // turnover of 0.
    context.derivative_days.push_back(DerivativeDay{broker, date, *turnover_paise});

    for (const auto& [symbol, trades] : contracts) {
        if (auto posted = post_contract(s, symbol, trades); !posted) return posted;
    }

    // The difference between the trade values and the day's pay-in. Without
    // a pay-in figure on a day the ledger covers, the whole settlement stays
    // on Futures MTM for the ledger's MTM lines to match.
    Int128 mtm = 0;
    if (figures.has_payin_figure) {
        mtm = value_sum - figures.payin;
    } else {
        // Setting P to -C makes the ledger line at the end C + P = 0, so this note moves no money
        // on the ledger account and the mtm line takes it all.
        if (ledger_date_range_of(context, broker, date)) s.realised_and_premium = -figures.charges;
        // For a lone option purchase of 5000 both value_sum and P are -5000, so mtm is 0 and the
        // ledger line is the premium plus the charges.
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
    // The test here is whether the account has any ledger at all, not whether this day is covered.
    // The open-part check has to follow the contract loop, which may just have closed the last
    // position.
    if (gathered != 0 && !reference_has_open_part(context, broker, segment) &&
        !context.ledger_date_ranges.contains(broker)) {
        // Moves the gathered sum from Futures MTM to the broker's ledger account, records the
        // reversal in futures_mtm as well, and starts again from 0.
        push_voucher_line(lines, futures_mtm, -gathered, s.label, NO_PAYIN_MEMO);
        push_voucher_line(lines, note.ledger_account_id, gathered, s.label, NO_PAYIN_MEMO);
        context.futures_mtm.push_back(LedgerMtmEntry{broker, date, -gathered});
        gathered = 0;
    }

    // The note's own net is used as it stands when there is a pay-in figure. A difference from the
    // other lines then remains in the voucher and is not hidden here.
    const bool pushed =
        figures.has_payin_figure
            ? push_wide(s, note.ledger_account_id, figures.net, NET_MEMO)
            : push_wide(s, note.ledger_account_id, figures.charges + s.realised_and_premium,
                        NO_PAYIN_NET_MEMO);
    if (!pushed) return s.out_of_range();
    return {};
}


// --- cash segment and the note ----------------------------------------------

void reference_charges_for_head(const RebuildContext& context, const LegCharges& charges, const NoteLeg& leg,
                      std::vector<VoucherLineDraft>& lines, std::string_view segment) {
    // Summing by account first gives one line where several heads share an account: brokerage
    // 3200, exchange 228, stamp 35 and GST 617 become a single 4080.
    std::map<int64_t, Paise> per_account;
    for (const auto& [head, amount] : charges) {
        per_account[mapped_account_id(context, charge_expense_code(head))] += amount;
    }
    for (const auto& [account, amount] : per_account) {
        push_voucher_line(lines, account, -amount, segment, leg.symbol);
    }
}

// What a note bought and sold of one key, summed over its trades. The quantities decide how much
// is intraday; the brokerage sums only serve later as weights.
struct KeyTotals {
    std::string symbol;
    int64_t buy_qty = 0;
    Paise buy_value = 0;
    Decimal buy_brokerage;
    int64_t sell_qty = 0;
    Paise sell_value = 0;
    Decimal sell_brokerage;
};

// On overflow the first value stands. That is tolerable because the results are weights for
// splitting a charge, not amounts that are posted.
Decimal add(const Decimal& a, const Decimal& b) { return a.checked_add(b).value_or(a); }

// On overflow the product is 0, which gives the leg no weight.
Decimal mul(const Decimal& a, const Decimal& b) { return a.checked_mul(b).value_or(Decimal()); }

// brokerage x part / whole, exactly as far as the decimal reaches.
Decimal prorate_decimal(const Decimal& value, int64_t part, int64_t whole) {
    if (whole == 0) return Decimal();
    // Multiplies before dividing, so the quotient is rounded once: 20.00 of brokerage for 60 of
    // 100 shares is 1200 / 100 = 12.00.
    auto scaled = value.checked_mul(Decimal::from_int(part));
    if (!scaled) return Decimal();
    return scaled->checked_div(Decimal::from_int(whole)).value_or(Decimal());
}

// The cash trades per key (the ISIN, else the symbol), keys in byte order,
// each split into an intraday leg of the quantity bought and sold, and a
// delivery buy or sale of the rest.
std::vector<NoteLeg> cash_legs(const TradeNote& note) {
    std::map<std::string, KeyTotals> totals;
    for (const NoteTrade& trade : note.trades) {
        if (trade.segment != Segment::Cash) continue;
        // Trades with an ISIN are joined even if their symbols differ; the leg then shows the
        // symbol of the last one.
        KeyTotals& t = totals[trade.isin.empty() ? trade.symbol : trade.isin];
        t.symbol = trade.symbol;
        const Paise value = trade.net_total < 0 ? -trade.net_total : trade.net_total;
        // Any side other than 'B' counts as a sale.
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

    std::vector<NoteLeg> legs;
    for (const auto& [key, t] : totals) {
        // The quantity both bought and sold on the note. Buying 100 and selling 60 gives 60
        // intraday and leaves 40 as a delivery buy.
        const int64_t m = std::min(t.buy_qty, t.sell_qty);
        Paise intraday_buy = 0;
        Paise intraday_sell = 0;
        Decimal intraday_buy_brokerage;
        Decimal intraday_sell_brokerage;
        if (m > 0) {
            // The intraday share is taken at the average price: 60 of 100 bought for 1000000 is
            // 600000. m > 0 also means that neither quantity used as divisor is 0.
            intraday_buy = prorate_paise(t.buy_value, m, t.buy_qty);
            intraday_sell = prorate_paise(t.sell_value, m, t.sell_qty);
            intraday_buy_brokerage = prorate_decimal(t.buy_brokerage, m, t.buy_qty);
            intraday_sell_brokerage = prorate_decimal(t.sell_brokerage, m, t.sell_qty);
            legs.push_back(NoteLeg{key, t.symbol, m, intraday_buy, intraday_sell,
                                   add(intraday_buy_brokerage, intraday_sell_brokerage), 0,
                                   LegKind::Intraday});
        }
        // The delivery part is the total less the intraday part, not a second proration, so the
        // two add up exactly. As m is the smaller quantity, at most one of the two delivery legs
        // arises.
        if (m < t.buy_qty) {
            legs.push_back(
                NoteLeg{key, t.symbol, t.buy_qty - m, t.buy_value - intraday_buy, 0,
                        t.buy_brokerage.checked_sub(intraday_buy_brokerage).value_or(Decimal()), 0,
                        LegKind::DeliveryBuy});
        }
        if (m < t.sell_qty) {
            legs.push_back(
                NoteLeg{key, t.symbol, t.sell_qty - m, 0, t.sell_value - intraday_sell,
                        t.sell_brokerage.checked_sub(intraday_sell_brokerage).value_or(Decimal()),
                        0, LegKind::DeliverySell});
        }
    }
    return legs;
}

// ---------------------------------------------------------------------------
// 2. Charges
// ---------------------------------------------------------------------------

bool is_gst(ChargeHead head) {
    return head == ChargeHead::Cgst || head == ChargeHead::Sgst || head == ChargeHead::Igst;
}

// An intraday leg counts both sides, so 6,000 bought and 6,600 sold weigh 12,600; a delivery leg
// has only one side.
Decimal value_weight(const NoteLeg& leg) { return rupees_of(leg.buy_value + leg.sell_value).abs(); }

// Keys with this prefix take the fund rates in stt_weight and stamp_weight.
bool is_fund_key(const NoteLeg& leg) { return leg.key.starts_with("INF"); }

// The parse result is used without a check, so the text must be a valid decimal; callers pass
// literals.
Decimal rate(const char* text) { return *Decimal::parse(text); }

// Weighs a leg by the STT it would attract, so only the ratio between legs matters. Intraday 6,600
// x 0.00025 = 1.65 against delivery 4,000 x 0.001 = 4 splits a charge of 1200 into 350 and 850.
Decimal stt_weight(const NoteLeg& leg) {
    if (is_government_security(leg.symbol, leg.key)) return Decimal();
    switch (leg.kind) {
        case LegKind::DeliveryBuy:
        case LegKind::DeliverySell:
            // Fund units count on the sale side alone, so a fund purchase has weight 0.
            if (is_fund_key(leg)) return mul(rupees_of(leg.sell_value), rate("0.00001"));
            return mul(rupees_of(leg.buy_value + leg.sell_value), rate("0.001"));
        case LegKind::Intraday:
            break;
    }
    // Intraday legs count only the sale value, at the lower rate.
    return mul(rupees_of(leg.sell_value), rate("0.00025"));
}

// Stamp duty falls on purchases, so a delivery sale weighs nothing and an intraday leg counts its
// buy value only. 6,000 x 0.00003 = 0.18 against 4,000 x 0.00015 = 0.60 splits 150 into 35 and
// 115.
Decimal stamp_weight(const NoteLeg& leg) {
    switch (leg.kind) {
        case LegKind::DeliverySell:
            return Decimal();
        case LegKind::DeliveryBuy:
            return mul(rupees_of(leg.buy_value), rate(is_fund_key(leg) ? "0.00005" : "0.00015"));
        case LegKind::Intraday:
            break;
    }
    return mul(rupees_of(leg.buy_value), rate("0.00003"));
}

// A head that was not charged counts as 0, and the lookup adds no entry to the map.
Paise share_of(const LegCharges& charges, ChargeHead head) {
    auto it = charges.find(head);
    return it == charges.end() ? 0 : it->second;
}

// The weights that split one charge line of the head over the legs.
std::vector<Decimal> charge_weights(ChargeHead head, const std::vector<NoteLeg>& legs,
                                    const std::vector<LegCharges>& shares) {
    std::vector<Decimal> weights;
    weights.reserve(legs.size());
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
    // Only brokerage and GST fall back to the trade values. Other heads, such as STT on legs that
    // are all government securities, pass their zero weights on to apportion_paise_decimal.
    const bool falls_back_to_value = head == ChargeHead::Brokerage || is_gst(head);
    const bool all_zero =
        std::all_of(weights.begin(), weights.end(), [](const Decimal& w) { return w.is_zero(); });
    if (falls_back_to_value && all_zero) {
        for (size_t i = 0; i < legs.size(); ++i) weights[i] = value_weight(legs[i]);
    }
    return weights;
}

// The cash charge lines (PAYIN and NET are totals, not charges), in note
// order with the GST lines moved after all others: GST is split by the
// shares of the heads it is charged on.
std::vector<NoteCharge> cash_charge_lines(const TradeNote& note) {
    std::vector<NoteCharge> charges;
    for (const NoteCharge& charge : note.charges) {
        if (charge.segment != Segment::Cash || charge.head == ChargeHead::Payin ||
            charge.head == ChargeHead::Net) {
            continue;
        }
        charges.push_back(charge);
    }
    // The stable partition keeps the note's order within both groups, so the lines are split in
    // the same sequence on every run.
    std::stable_partition(charges.begin(), charges.end(),
                          [](const NoteCharge& charge) { return !is_gst(charge.head); });
    return charges;
}

// ---------------------------------------------------------------------------
// 3. The legs' lines, lots and P&L events
// ---------------------------------------------------------------------------

// What the client paid for the leg's charges (positive); none when the
// sum leaves the 64-bit range.
std::optional<Paise> paid_charges(const LegCharges& charges) {
    // Summed in 128 bits, so only the final result has to fit; an intermediate sum cannot wrap
    // around.
    Int128 total = 0;
    for (const auto& [head, amount] : charges) total -= amount;
    return narrow_paise(total);
}

// Shared by the purchase and sale paths; for note 8001 and INFY it reads "8001: the cost of INFY
// is out of range".
std::string cost_out_of_range(const TradeNote& note, const NoteLeg& leg) {
    return fmt::format("{}: the cost of {} is out of range", note.note_number, leg.symbol);
}

// Posts shares bought and sold on the same note. They touch no lot, and their charges are expensed
// for investors and traders alike.
Status post_intraday_leg(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                         const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    // Buy less sell, so a profit is a credit: 600000 - 660000 = -60000. The P&L event below stores
    // the same result with the opposite sign, before charges.
    push_voucher_line(lines, mapped_account_id(context, "SPEC"), leg.buy_value - leg.sell_value,
                      "INTRADAY", fmt::format("{} x{}", leg.symbol, leg.qty));
    reference_charges_for_head(context, charges, leg, lines, "INTRADAY");
    return context.posting_rows.insert_pnl_event(
        context.book, PnlEventRow{note.trade_date, "INTRADAY", leg.symbol, leg.qty, leg.buy_value,
                                  leg.sell_value, leg.sell_value - leg.buy_value});
}

// Posts a purchase that is kept. It settles the cost, brings older lots to the same key, lets
// unheld sales take their units first, and opens a lot with whatever remains.
Status post_delivery_buy(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                         const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    const bool gsec = is_government_security(leg.symbol, leg.key);
    // Starts with the bare trade value and no STT, which is what a trader's lot keeps; an
    // investor's figures replace them below.
    DeliveringBuy buy{lot_queue_key(note.broker_account_id, leg.key),
                      leg.key,
                      leg.symbol,
                      leg.qty,
                      leg.buy_value,
                      0,
                      gsec};
    if (context.trader) {
        reference_charges_for_head(context, charges, leg, lines, "DELIVERY");
    } else {
        const std::optional<Paise> paid = paid_charges(charges);
        // An investor's cost includes all charges: 400000 + 1994 = 401994. STT is part of that sum
        // and is also kept apart in buy.stt.
        const std::optional<Paise> cost =
            paid ? narrow_paise(Int128{leg.buy_value} + *paid) : std::nullopt;
        const std::optional<Paise> stt = narrow_paise(-Int128{share_of(charges, ChargeHead::Stt)});
        if (!cost || !stt) return fail(cost_out_of_range(note, leg));
        buy.cost = *cost;
        buy.stt = *stt;
    }
    // Has to come before the new lot is queued, so that older lots under a previous ISIN of the
    // share end up in the same queue.
    if (auto rekeyed = reference_rekey_lots_to_isin(context, note.broker_account_id, leg.symbol, leg.key);
        !rekeyed) {
        return rekeyed;
    }
    // Reduces qty, cost and stt of buy together, so the lines below cover only the units still
    // held.
    if (auto delivered = reference_deliver_unheld_sales(context, note, buy, lines); !delivered) {
        return delivered;
    }
    // Every unit went to earlier sales, whose lots are written already, so no inventory line or
    // lot follows.
    if (buy.qty <= 0) return {};

    // The trade value of the remaining units, used only to show value and charges apart in the
    // memo; the amount posted is buy.cost.
    const Paise value = prorate_paise(leg.buy_value, buy.qty, leg.qty);
    const std::string memo =
        buy.cost == value
            ? fmt::format("{} +{} · value {}", leg.symbol, buy.qty, format_inr(buy.cost))
            : fmt::format("{} +{} · value {} + charges {}", leg.symbol, buy.qty, format_inr(value),
                          format_inr(buy.cost - value));
    push_voucher_line(lines, mapped_account_id(context, gsec ? "INV_GSEC" : "INV_EQ"), buy.cost,
                      "DELIVERY", memo);
    // The row is written first because the queued lot needs its id; later lot sales refer to that
    // id.
    auto lot_id = context.posting_rows.insert_lot(
        context.book, LotRow{leg.key, leg.symbol, note.trade_date, buy.qty, buy.cost, buy.stt, "",
                             "CN", note.broker_label});
    if (!lot_id) return fail(std::move(lot_id).error());
    context.lot_queues[buy.queue_key].push_back(
        Lot{*lot_id, leg.symbol, note.trade_date, buy.qty, buy.cost, buy.stt});
    return {};
}

// Prepares a delivery sale for reference_sell_from_lots. A trader's charges are expensed here and
// passed on as 0, while an investor's are deducted from the proceeds and so lower the gain.
Status post_delivery_sale(RebuildContext& context, const TradeNote& note, const NoteLeg& leg,
                          const LegCharges& charges, std::vector<VoucherLineDraft>& lines) {
    Paise sale_charges = 0;
    if (context.trader) {
        reference_charges_for_head(context, charges, leg, lines, "DELIVERY");
    } else {
        const std::optional<Paise> paid = paid_charges(charges);
        if (!paid) return fail(cost_out_of_range(note, leg));
        sale_charges = *paid;
    }
    // Needed for both kinds of book, since the lot sale row records the sale's STT even when a
    // trader has expensed it.
    const std::optional<Paise> stt = narrow_paise(-Int128{share_of(charges, ChargeHead::Stt)});
    if (!stt) return fail(cost_out_of_range(note, leg));
    return reference_sell_from_lots(context, note, leg, sale_charges, *stt, lines);
}

// The cash segment: the net line, the charges split over the legs and each
// leg's lines.
Status post_cash_segment(RebuildContext& context, const TradeNote& note,
                         std::vector<VoucherLineDraft>& lines) {
    // A note may hold several NET lines for the segment; they are posted as one sum, ahead of the
    // other lines.
    Paise net_total = 0;
    for (const NoteCharge& charge : note.charges) {
        if (charge.segment == Segment::Cash && charge.head == ChargeHead::Net) {
            net_total += charge.amount;
        }
    }
    push_voucher_line(lines, note.ledger_account_id, net_total, "CASH", "net as per contract note");

    const std::vector<NoteLeg> legs = cash_legs(note);
    const std::vector<NoteCharge> charge_lines = cash_charge_lines(note);
    // No leg can bear the charges, so each is expensed on its own line, in an investor's book too.
    if (legs.empty()) {
        for (const NoteCharge& charge : charge_lines) {
            push_voucher_line(lines, mapped_account_id(context, charge_expense_code(charge.head)),
                              -charge.amount, "CASH", "charges");
        }
        return {};
    }

    // One map per leg, filled line by line. The GST weights read the maps while they are being
    // filled, so the loop has to follow the order of charge_lines.
    std::vector<LegCharges> shares(legs.size());
    for (const NoteCharge& charge : charge_lines) {
        const std::vector<Paise> parts =
            apportion_paise_decimal(charge.amount, charge_weights(charge.head, legs, shares));
        // Added rather than assigned, because a note can carry the same head on more than one
        // line.
        for (size_t i = 0; i < legs.size(); ++i) shares[i][charge.head] += parts[i];
    }

    // The legs come in key order with intraday ahead of delivery, and that order becomes the order
    // of the voucher lines.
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

// Posts one note as one voucher. Each segment of the note appends its lines to a common list, cash
// through the legs and derivatives through the contracts, and the list is handed over at the end.
// When a segment fails no voucher is posted, though queues and rows changed up to then stay
// changed, so the caller has to give up the rebuild.
Status reference_post_note(RebuildContext& context, const TradeNote& note) {
    // These kinds are not built from segments and go to post_other_note whole.
    if (note.kind == NoteKind::OffMarket || note.kind == NoteKind::MutualFunds ||
        note.kind == NoteKind::TbillBid) {
        return post_other_note(context, note);
    }

    std::vector<Segment> segments;
    // Charges are read as well as trades, so a segment with charges alone still gets its lines.
    // Sorting and removing repeats posts each segment once, in enum order.
    for (const NoteCharge& charge : note.charges) segments.push_back(charge.segment);
    for (const NoteTrade& trade : note.trades) segments.push_back(trade.segment);
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());

    std::vector<VoucherLineDraft> lines;
    std::vector<std::string_view> labels;
    for (Segment segment : segments) {
        labels.push_back(segment_code(segment));
        Status posted = segment == Segment::Cash
                            ? post_cash_segment(context, note, lines)
                            : reference_post_derivative_segment(context, note, segment, lines);
        if (!posted) return posted;
    }

    // A trade-book note is referred to by account and date rather than by a contract note's id,
    // and its narration says that the charges are estimates.
    if (note.kind == NoteKind::TradeBook) {
        return post_engine_voucher(
            context, note.trade_date, VTYPE_JOURNAL,
            fmt::format("{} (charges estimated from rates)", note.note_number), "TB",
            fmt::format("{}|{}", note.broker_account_id, iso_date(note.trade_date)),
            std::move(lines));
    }
    return post_engine_voucher(
        context, note.trade_date, VTYPE_JOURNAL,
        fmt::format("Contract note {} ({})", note.note_number, fmt::join(labels, "+")), "CN",
        std::to_string(note.source_id), std::move(lines));
}


// Records a date as flat for each given account that holds no derivative contract which could
// still be live on it. The open-position index is rebuilt first if it has fallen out of step,
// which is what lets reference_track_open_position skip its work.
Status reference_mark_fno_flat_days(RebuildContext& context, Date date, DayAccounts day_accounts) {
    if (!open_position_index_in_step(context)) {
        context.open_position_index.clear();
        for (const auto& [key, queue] : context.open_positions) {
            // Flat contracts keep an empty queue in the map and are left out of the index.
            if (holds_part(queue)) context.open_position_index[key.broker_account_id].insert(key);
        }
        context.open_position_index_size = context.open_positions.size();
    }
    // Gives accounts without an index entry an empty set to refer to, which makes them flat.
    static const std::set<DerivativePositionKey> none;
    for (const DayAccount& account : day_accounts) {
        const auto indexed = context.open_position_index.find(account.broker_account_id);
        // The expiry lookups below touch only the expiry cache.
        const std::set<DerivativePositionKey>& held =
            indexed == context.open_position_index.end() ? none : indexed->second;
        bool flat = true;
        for (const DerivativePositionKey& key : held) {
            auto expiry = expiry_of_contract(context, key.symbol);
            if (!expiry) return fail(std::move(expiry).error());
            // A contract without a known expiry counts as open, and so does one that expires on
            // the date itself; only an expiry before the date lets the account be flat.
            if (!*expiry || **expiry >= date) {
                flat = false;
                break;
            }
        }
        // All segments' contracts of the account were looked at, so an open one in any segment
        // keeps the day from being flat for this segment too.
        if (flat) context.flat_days[account.broker_account_id].emplace_back(date, account.segment);
    }
    return {};
}

}  // namespace qm::test
