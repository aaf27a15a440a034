/*
 * Reads a typed amount through parse_paise, falling back to zero.
 */
#include "ui/pages/entry_amounts.h"

namespace qm {

Paise typed_paise(std::string_view text) { return parse_paise(text).value_or(0); }

}  // namespace qm
