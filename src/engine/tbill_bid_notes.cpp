/*
 * Turns the context's T-bill bids into trade notes of one buy each, skipping bids refunded in full
 * and failing as a whole when a ledger account lookup fails. The notes keep the order of the bids;
 * sorting by date is a separate step.
 */
#include "engine/tbill_bid_notes.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/contract_notes.h"
#include "engine/engine_postings.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"

namespace qm {

namespace {

// A bid is priced in units of 100 rupees.
constexpr Paise TBILL_UNIT_PAISE = 10'000;

}  // namespace

Result<std::vector<TradeNote>> build_tbill_bid_notes(RebuildContext& context) {
    std::vector<TradeNote> notes;
    for (const TbillBid& bid : context.tbill_bids) {
        const Paise paid = bid.bid_amount - bid.refunds;
        if (paid <= 0) continue;  // refunded in full: nothing was allotted
        const std::string symbol = format_tbill_symbol(bid.tenor, bid.maturity);
        auto ledger_account = ledger_account_of_broker_account(context.book, bid.broker_account_id);
        if (!ledger_account) return fail(std::move(ledger_account).error());

        NoteTrade trade;
        trade.symbol = symbol;
        trade.isin = isin_or_symbol_for_gsec(context, symbol);
        // Without a quantity on the bid, the amount bid gives it: 1,000,000 paise make 100 units.
        trade.qty = bid.qty.value_or(bid.bid_amount / TBILL_UNIT_PAISE);
        // Money paid out is negative: 1,000,000 paise bid with 20,000 refunded give -980,000.
        trade.net_total = -paid;
        trade.side = 'B';
        trade.segment = Segment::Cash;

        TradeNote note;
        note.broker_label = bid.broker_label;
        note.note_number = fmt::format("T-bill bid {}", symbol);
        note.charges = {{Segment::Cash, ChargeHead::Brokerage, -bid.charges}};
        note.trades = {std::move(trade)};
        note.broker_account_id = bid.broker_account_id;
        note.ledger_account_id = *ledger_account;
        note.trade_date = bid.date;
        note.kind = NoteKind::TbillBid;
        notes.push_back(std::move(note));
    }
    return notes;
}

void sort_notes_by_date(std::vector<TradeNote>& notes) {
    // The sort must be stable, so that notes of one date keep their order.
    std::stable_sort(notes.begin(), notes.end(), [](const TradeNote& a, const TradeNote& b) {
        return a.trade_date < b.trade_date;
    });
}

}  // namespace qm
