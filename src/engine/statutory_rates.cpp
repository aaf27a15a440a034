/*
 * Builds one shared set of rates on first use, its literals in the struct's field order.
 */
#include "engine/statutory_rates.h"

namespace qm {

const StatutoryRates& statutory_rates() {
    static const StatutoryRates rates{
        *Decimal::parse("0.00025"), *Decimal::parse("0.00001"), *Decimal::parse("0.001"),
        *Decimal::parse("0.00003"), *Decimal::parse("0.00005"), *Decimal::parse("0.00015"),
    };
    return rates;
}

}  // namespace qm
