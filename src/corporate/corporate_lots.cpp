#include "corporate/corporate_lots.h"

#include "engine/rebuild_context.h"

namespace qm {

Status apply_corporate_actions_until(RebuildContext& /*context*/, Date /*date*/) {
    // Corporate actions on lots are not written yet: lots stay as they are.
    return {};
}

Status warn_sales_without_holdings(RebuildContext& /*context*/) {
    // The report of unheld sales is not written yet.
    return {};
}

}  // namespace qm
