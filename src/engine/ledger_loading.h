// The rebuild stages that read broker_ledger once per rebuild and leave
// what the later stages need in the context. rebuild_books runs them in the
// order declared here.
#pragma once

#include "result.h"

namespace qm {

struct RebuildContext;

// Fills the context's ledger date ranges: the first and last ledger date of
// each broker account. Fails with the database's text.
Status load_ledger_date_ranges(RebuildContext& context);

// Fills the context's mutual-fund ledger entries. Fails with the database's
// text.
Status collect_mf_ledger_entries(RebuildContext& context);

// Fills the context's map from treasury-bill symbol to ISIN. Fails with the
// database's text.
Status load_symbol_isin_map(RebuildContext& context);

// Fills the context's treasury-bill bids and its government-security ledger
// lines with their ids. Fails with the database's text.
Status load_ledger_lines(RebuildContext& context);

}  // namespace qm
