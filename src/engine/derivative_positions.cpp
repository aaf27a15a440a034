#include "engine/derivative_positions.h"

namespace qm {

// The derivative position stages are not written yet: they record nothing.

Status record_year_end_positions(RebuildContext& /*context*/, Date /*date*/) { return {}; }

Status record_expired_positions(RebuildContext& /*context*/) { return {}; }

Status mark_fno_flat_days(RebuildContext& /*context*/, Date /*date*/,
                          DayAccounts /*day_accounts*/) {
    return {};
}

}  // namespace qm
