// Whether a contract symbol names an option.
#pragma once

#include <string_view>

namespace qm {

// True when the symbol, trailing white space removed, begins with "OPT" or
// ends with "CE" or "PE" (exact case): OPTIDX, NIFTY24DEC24000CE, PE.
bool is_option_symbol(std::string_view symbol);

}  // namespace qm
