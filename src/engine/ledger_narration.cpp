#include "engine/ledger_narration.h"

#include <algorithm>
#include <string>

namespace qm {

bool is_margin_narration(std::string_view lowered) {
    std::string text(lowered);
    std::replace(text.begin(), text.end(), '-', ' ');
    return text.find("margin block") != std::string::npos ||
           text.find("margin reversed") != std::string::npos ||
           text.find("margin released") != std::string::npos;
}

}  // namespace qm
