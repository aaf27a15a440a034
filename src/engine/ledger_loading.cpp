#include "engine/ledger_loading.h"

#include "engine/rebuild_context.h"

namespace qm {

// The readers of broker_ledger are not written yet: each leaves its part of
// the context empty.

Status load_ledger_date_ranges(RebuildContext& /*context*/) { return {}; }

Status collect_mf_ledger_entries(RebuildContext& /*context*/) { return {}; }

Status load_symbol_isin_map(RebuildContext& /*context*/) { return {}; }

Status load_ledger_lines(RebuildContext& /*context*/) { return {}; }

}  // namespace qm
