#include "engine/tbill_bid_notes.h"

#include <algorithm>

#include "engine/rebuild_context.h"

namespace qm {

Result<std::vector<TradeNote>> build_tbill_bid_notes(RebuildContext& /*context*/) {
    // Treasury-bill bid notes are not written yet: none.
    return std::vector<TradeNote>{};
}

void sort_notes_by_date(std::vector<TradeNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const TradeNote& a, const TradeNote& b) {
        return a.trade_date < b.trade_date;
    });
}

}  // namespace qm
