// Futures MTM settled in the broker ledger, cleared on flat days.
#pragma once

#include "result.h"

namespace qm {

struct RebuildContext;

// Books the daily settlement of open futures as the broker ledger shows it.
// Fails with the first error.
Status post_futures_mtm_per_ledger(RebuildContext& context);

}  // namespace qm
