// Futures MTM settled in the broker ledger, cleared on flat days.
//
// Every cash movement of a future passes through FNO_MTM. On a day when a
// broker account holds no open contract (a flat day, or a year end at which
// every open position was valued at its settlement price), what is left on
// FNO_MTM since the previous such day can only be charges the broker took
// out of the MTM cash, rounding, or a gap in the data. This stage clears it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "engine/rebuild_context.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// broker account id -> (date, amount) by date; rows of one date keep the
// order they came in.
using GroupedMtmAmounts = std::map<int64_t, std::vector<std::pair<Date, Paise>>>;

// Groups the rows by broker account and sorts each account's rows by date
// with a stable sort. Takes the list over.
GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<LedgerMtmEntry> rows);
GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<DerivativeDay> rows);
GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<DerivativeDayCharges> rows);

// Residuals of this many paise or fewer either way are rounding.
inline constexpr Paise FLAT_DAY_ROUND_LIMIT = 10;
// A residual below minus this, or above the larger of twice the estimated
// charges, 1% of the turnover and this, is too large to be charges.
inline constexpr Paise FLAT_DAY_CHARGES_FLOOR = 10000;

// Clears the FNO_MTM residual of each broker account on each of its flat
// days, and on each year end at which every 'YE' position of the account has
// a settlement price: a "Journal" voucher of source "MTM" and reference
// "flat:{account}:{day}" moves it to ROUND, to EXP_BROKERAGE, or, when it is
// too large to be charges, to CHG_DIFF with an INFO issue. Consumes the
// context's futures MTM list, derivative days, derivative-day charge
// estimates and flat days. Fails with the database's text, a posting error,
// or "Futures MTM of broker account {} up to {}: amounts are out of range"
// when a stretch's sums leave 64 bits.
Status post_futures_mtm_per_ledger(RebuildContext& context);

}  // namespace qm
