// Posting one settlement note: its voucher, the lots its purchases open,
// the lot sales of its sales, its P&L events and its charges.
#pragma once

#include "engine/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Posts one note. Fails with the first error of the posting.
Status post_note(RebuildContext& context, const TradeNote& note);

}  // namespace qm
