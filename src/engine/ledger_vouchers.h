// Vouchers for the broker-ledger lines that no note accounts for.
//
// After this stage the broker's ledger account in the books follows the
// broker's funds ledger line by line: every line is either held by a note's
// voucher (a settlement the matching paired with it, or a line folded into
// such a settlement), or posted here as a voucher of source LEDGER whose
// source_ref is the ledger line id.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Matches the ledger with the notes again (match_ledger_obligations_shared), posts
// the treasury-bill lines, then walks the matched lines in their order:
// bank receipts and payments against CAPITAL and DRAWINGS; settlements a
// trade-book note claimed record ledger_date and ledger_net in tb_notes and
// book the difference to the estimate (FNO_MTM for the futures pass, ROUND
// up to 10 paise, CHG_DIFF beyond, with an INFO above 100 paise); unclaimed
// settlements on a futures day to FNO_MTM, others to SUSPENSE with a WARN;
// every other line to the account its particulars name. Amounts booked to
// FNO_MTM are appended to the context's futures MTM list. Last come the
// warnings for treasury bills held past maturity and for notes that found
// no settlement within their broker account's ledger dates. Fails with the
// first error of the matching, a posting, the tb_notes update or an issue.
Status post_ledger_vouchers(RebuildContext& context, const std::vector<TradeNote>& notes);

}  // namespace qm
