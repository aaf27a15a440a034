// Tests on the texts of broker-ledger lines: margin movements, settlement
// obligations and the lines that can settle a note.
#pragma once

#include <string_view>

namespace qm {

struct LedgerLine;

// A margin block or release: with every '-' read as a blank, the text
// (which the caller passes lower-cased) contains "margin block", "margin
// reversed" or "margin released".
bool is_margin_narration(std::string_view lowered);

// A settlement obligation by its texts, both passed lower-cased: the voucher
// type contains "book voucher", or the particulars begin with "net
// settlement", "net obligation", "bill entry for" or "auction settlement
// value".
bool is_obligation_narration(std::string_view lowered_vtype, std::string_view lowered_particulars);

// A ledger line that can settle a note: a non-zero amount, not a delivery
// voucher, not a margin movement, not a bank receipt or payment, and an
// obligation by is_obligation_narration. Lower-cases the texts itself (full
// Unicode lower case).
bool is_ledger_obligation_line(const LedgerLine& line);

}  // namespace qm
