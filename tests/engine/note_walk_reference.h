// The note walk's stages as they were before their fast paths, kept to
// compare the engine's books with.
#pragma once

#include "charges/trade_note.h"
#include "engine/rebuild_context.h"
#include "result.h"

namespace qm::test {

// post_note with every part of its posting as it was.
Status reference_post_note(RebuildContext& context, const TradeNote& note);

// mark_fno_flat_days as it was.
Status reference_mark_fno_flat_days(RebuildContext& context, Date date, DayAccounts day_accounts);

}  // namespace qm::test
