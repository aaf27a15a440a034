#include "engine/futures_mtm.h"

#include "engine/rebuild_context.h"

namespace qm {

Status post_futures_mtm_per_ledger(RebuildContext& /*context*/) {
    // Futures MTM per ledger is not written yet: nothing is posted.
    return {};
}

}  // namespace qm
