#include "engine/year_end_mtm.h"

#include "engine/rebuild_context.h"

namespace qm {

// The year-end valuation stages are not written yet: they post nothing.

Status post_year_end_positions(RebuildContext& /*context*/) { return {}; }

Status report_open_derivatives(RebuildContext& /*context*/) { return {}; }

}  // namespace qm
