// Trade-book notes trued up to what the broker ledger settled, before the
// notes are posted.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Corrects the estimated charges of trade-book notes by the ledger's
// settlement (the notes change) and records it in tb_notes.taken. Fails
// with the database's text.
Status flag_taken_tradebook_notes(RebuildContext& context, std::vector<TradeNote>& notes);

}  // namespace qm
