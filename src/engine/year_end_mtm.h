// Year-end mark-to-market vouchers of derivative positions and the report
// of positions still open.
#pragma once

#include "result.h"

namespace qm {

struct RebuildContext;

// Values the year_end_positions rows at settlement prices as vouchers of
// source MTM with their pnl_events rows. Fails with the first error.
Status post_year_end_positions(RebuildContext& context);

// One INFO issue "Open derivative position carried forward: {}" per
// position still open. Fails with the database's text.
Status report_open_derivatives(RebuildContext& context);

}  // namespace qm
