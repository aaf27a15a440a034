// The ledger stages of the rebuild as they were before their shortcuts, for
// the tests that compare the fast paths with them.
#pragma once

#include <span>

#include "charges/trade_note.h"
#include "engine/ledger_matching.h"
#include "result.h"

namespace qm {
struct RebuildContext;
}

namespace qm::test {

// match_ledger_obligations as it was: the whole ledger read, linked and
// matched on each call.
Result<LedgerMatch> old_match_ledger_obligations(const RebuildContext& context,
                                                 std::span<const TradeNote> notes);

// true_up_to_broker_ledger as it was: each year's figures through
// check_ledger_closings.
Status old_true_up_to_broker_ledger(RebuildContext& context);

}  // namespace qm::test
