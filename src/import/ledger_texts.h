// Tests on the texts of broker-ledger lines as brokers write them: margin
// movements and settlement obligations. The ledger readers and the rebuild
// read the same words.
#pragma once

#include <string_view>

namespace qm {

// A margin block or release: with every '-' read as a blank, the text
// (which the caller passes lower-cased) contains "margin block", "margin
// reversed" or "margin released".
bool is_margin_narration(std::string_view lowered);

// A settlement obligation by its texts, both passed lower-cased: the voucher
// type contains "book voucher", or the particulars begin with "net
// settlement", "net obligation", "bill entry for" or "auction settlement
// value".
bool is_obligation_narration(std::string_view lowered_vtype, std::string_view lowered_particulars);

}  // namespace qm
