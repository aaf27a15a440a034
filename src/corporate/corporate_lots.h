// Corporate actions replayed on the open lots on their ex-dates, and the
// report of sales that never found lots.
#pragma once

#include "dates/date.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Applies the context's corporate actions with an ex-date up to the date to
// the open lots. Fails with the first error.
Status apply_corporate_actions_until(RebuildContext& context, Date date);

// One WARN issue for each sale that found no lots. Fails with the database's
// text.
Status warn_sales_without_holdings(RebuildContext& context);

}  // namespace qm
