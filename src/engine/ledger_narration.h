// The test of a broker-ledger line that can settle a note, on top of the
// narration words the readers share.
#pragma once

#include "import/ledger_texts.h"

namespace qm {

struct LedgerLine;

// A ledger line that can settle a note: a non-zero amount, not a delivery
// voucher, not a margin movement, not a bank receipt or payment, and an
// obligation by is_obligation_narration. Lower-cases the texts itself (full
// Unicode lower case).
bool is_ledger_obligation_line(const LedgerLine& line);

}  // namespace qm
