// Derivative positions looked at by the note walk at fixed moments: open at
// a 31 March, held to expiry, and the days a broker account went flat.
#pragma once

#include "dates/date.h"
#include "engine/rebuild_context.h"
#include "result.h"

namespace qm {

// On passing the context's next year end, saves the open derivative
// positions as year_end_positions rows of kind 'YE' and moves the year end
// forward. Fails with the database's text.
Status record_year_end_positions(RebuildContext& context, Date date);

// Saves the futures held past their expiry as rows of kind 'EXP'. Fails
// with the database's text.
Status record_expired_positions(RebuildContext& context);

// Records, for each broker account of the day's list, the day as a flat day
// when no unexpired contract of the account stays open. Takes the list
// over. Fails with the database's text.
Status mark_fno_flat_days(RebuildContext& context, Date date, DayAccounts day_accounts);

}  // namespace qm
