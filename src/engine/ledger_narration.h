// Tests on the texts of broker-ledger lines.
#pragma once

#include <string_view>

namespace qm {

// A margin block or release: with every '-' read as a blank, the text
// (which the caller passes lower-cased) contains "margin block", "margin
// reversed" or "margin released".
bool is_margin_narration(std::string_view lowered);

}  // namespace qm
