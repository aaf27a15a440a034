// Posting the notes that carry no contract note and no pay-in at the
// broker: off-market transfers and mutual-fund trades found in a trade
// book, and treasury-bill allotments whose bid the broker ledger shows paid.
//
// Each gives "Journal" vouchers with source "TB". What comes in opens lots
// (source "IPO", "MF" or "GSEC") at the back of the note's queues; what goes
// out is sold from the lots first in, first out. The other side of the money
// is the owner's capital or drawings (off-market transfers, fund trades the
// broker did not settle), the broker's ledger account (fund trades settled
// by a mutual-fund line of the broker ledger, which is then marked used), or
// application money (treasury-bill allotments).
#pragma once

#include "charges/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Posts an OffMarket, MutualFunds or TbillBid note; any other kind posts
// nothing. A trade without ISIN raises a WARN and still opens its lot.
// Fails with the database's text, or "{note number}: amounts are out of
// range" when a sum leaves the 64-bit range.
Status post_other_note(RebuildContext& context, const TradeNote& note);

}  // namespace qm
