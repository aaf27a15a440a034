// Notes for the trading days known only from a trade book, with charges
// estimated from the charge rates.
#pragma once

#include <vector>

#include "engine/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// The notes (kinds TradeBook, OffMarket, MutualFunds) of the broker
// accounts, dates and segments the contract notes do not cover, in group
// order; writes their tb_notes rows. Fails with the database's text.
Result<std::vector<TradeNote>> build_tradebook_notes(RebuildContext& context,
                                                     const std::vector<TradeNote>& contract_notes);

}  // namespace qm
