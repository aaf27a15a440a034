#include "charges/charge_rates_seed.h"

namespace qm {

// Placeholder until the built-in charge-rate table is in place: seeds nothing.
Status seed_charge_rates(Book&) { return {}; }

}  // namespace qm
