#include "engine/ledger_vouchers.h"

#include "engine/rebuild_context.h"

namespace qm {

Status post_ledger_vouchers(RebuildContext& /*context*/, const std::vector<TradeNote>& /*notes*/) {
    // Broker-ledger vouchers are not written yet: none are posted.
    return {};
}

}  // namespace qm
