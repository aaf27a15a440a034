#include "engine/charge_split.h"

namespace qm {

std::vector<TripFill> split_note_charges(const std::vector<TradeNote>& /*notes*/) {
    // The charge split is not written yet: no fills.
    return {};
}

}  // namespace qm
