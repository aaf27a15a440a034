// The statutory rates at which a note's STT and stamp duty are weighed over
// its trades or legs, by kind of trade: units of a mutual fund, delivery and
// intraday.
#pragma once

#include "money/decimal.h"

namespace qm {

struct StatutoryRates {
    Decimal intraday_stt;
    Decimal fund_stt;
    Decimal delivery_stt;
    Decimal intraday_stamp;
    Decimal fund_stamp;
    Decimal delivery_stamp;
};

// The rates, parsed once.
const StatutoryRates& statutory_rates();

}  // namespace qm
