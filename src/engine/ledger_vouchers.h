// Vouchers for the broker-ledger lines that no note accounts for.
#pragma once

#include <vector>

#include "engine/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Posts the broker-ledger lines not covered by the notes as vouchers of
// source LEDGER and settles tb_notes. Fails with the first error.
Status post_ledger_vouchers(RebuildContext& context, const std::vector<TradeNote>& notes);

}  // namespace qm
