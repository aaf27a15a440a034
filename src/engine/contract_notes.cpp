#include "engine/contract_notes.h"

#include "engine/rebuild_context.h"

namespace qm {

std::string bad_cn_date_error() { return "bad contract note date"; }

Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& /*context*/) {
    // The reading of contract_notes, cn_charges and trades is not written
    // yet: no notes.
    return std::vector<TradeNote>{};
}

}  // namespace qm
