#include "engine/tradebook_notes.h"

#include "engine/rebuild_context.h"

namespace qm {

Result<std::vector<TradeNote>> build_tradebook_notes(
    RebuildContext& /*context*/, const std::vector<TradeNote>& /*contract_notes*/) {
    // Trade-book notes are not written yet: none.
    return std::vector<TradeNote>{};
}

}  // namespace qm
