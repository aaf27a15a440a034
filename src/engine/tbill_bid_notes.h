// Purchase notes for treasury-bill bids paid from the broker ledger, and
// the date order of all notes of a rebuild.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// One TbillBid note for every bid of the context whose bid amount exceeds
// its refunds, in the bids' order. Fails with the database's text.
Result<std::vector<TradeNote>> build_tbill_bid_notes(RebuildContext& context);

// Sorts the notes by trade date alone; notes of one date keep the order in
// which they were appended (stable). Cannot fail.
void sort_notes_by_date(std::vector<TradeNote>& notes);

}  // namespace qm
