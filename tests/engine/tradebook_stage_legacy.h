// The trade-book note stage as it was before its fast paths, for the tests
// that compare it with build_tradebook_notes.
#pragma once

#include <vector>

#include "charges/trade_note.h"
#include "result.h"

namespace qm {
struct RebuildContext;
}

namespace qm::legacy_tb {

Result<std::vector<TradeNote>> build_tradebook_notes(RebuildContext& context,
                                                     const std::vector<TradeNote>& contract_notes);

}  // namespace qm::legacy_tb
