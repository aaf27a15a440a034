#include "engine/tradebook_true_up.h"

#include "engine/rebuild_context.h"

namespace qm {

Status flag_taken_tradebook_notes(RebuildContext& /*context*/, std::vector<TradeNote>& /*notes*/) {
    // The true-up of trade-book notes is not written yet: notes stay as made.
    return {};
}

}  // namespace qm
