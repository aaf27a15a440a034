// Posting the derivative segments of a note (FNO, COMM, CDS, and MF where a
// broker reports funds as a note segment) into the note's voucher.
//
// Per segment: the charges per expense account; each contract's net trade
// value on F&O Open Positions (options) or Futures MTM (futures); the
// contract's open parts matched first in, first out across notes, with the
// P&L they realise posted and written as a pnl_events row; the difference
// between the trade values and the day's pay-in on Futures MTM; and the net
// line on the broker's ledger account. Every line carries the segment's code
// ("FNO", "COMM", "CDS", "MF"), which is also the kind of its P&L events.
//
// The open parts, each contract's carry and last trade date, the MTM sum per
// broker account and segment, and the lists of futures MTM amounts and
// derivative days stay in the rebuild's context, where the year-end, expiry
// and ledger-MTM stages read them.
#pragma once

#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "db/segment.h"
#include "db/vouchers.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// The account code that takes the realised P&L of a derivative segment:
// COMM_PNL for commodities, FNO_PNL for the others.
std::string_view derivative_pnl_code(Segment segment);

// Whether any contract of the broker account in the segment is open.
bool has_open_part(const RebuildContext& context, int64_t broker_account_id, Segment segment);

// Appends the segment's lines to the note's voucher lines and updates the
// context's positions and running sums. Fails with the database's text, or
// with "{note number}: {segment} amounts are out of range" when a sum leaves
// the 64-bit range or a price the decimal range.
Status post_derivative_segment(RebuildContext& context, const TradeNote& note, Segment segment,
                               std::vector<VoucherLineDraft>& lines);

}  // namespace qm
