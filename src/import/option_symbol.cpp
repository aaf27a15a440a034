/*
 * Tells options from other contracts by the symbol's first or last letters alone.
 */
#include "import/option_symbol.h"

#include "text/text.h"

namespace qm {

bool is_option_symbol(std::string_view symbol) {
    const std::string_view s = trim_end(symbol);
    return s.starts_with("OPT") || s.ends_with("CE") || s.ends_with("PE");
}

}  // namespace qm
