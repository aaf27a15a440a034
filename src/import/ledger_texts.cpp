/*
 * Sorts broker-ledger lines by plain substring and prefix tests on their texts. Nothing here folds
 * case, so capitals in the input never match.
 */
#include "import/ledger_texts.h"

#include <algorithm>
#include <string>

namespace qm {

namespace {

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_margin_narration(std::string_view lowered) {
    std::string text(lowered);
    std::replace(text.begin(), text.end(), '-', ' ');
    return contains(text, "margin block") || contains(text, "margin reversed") ||
           contains(text, "margin released");
}

bool is_obligation_narration(std::string_view lowered_vtype, std::string_view lowered_particulars) {
    if (contains(lowered_vtype, "book voucher")) return true;
    // The phrase must open the particulars; one met further in, or after a leading blank, does not
    // count.
    for (std::string_view start :
         {"net settlement", "net obligation", "bill entry for", "auction settlement value"}) {
        if (lowered_particulars.starts_with(start)) return true;
    }
    return false;
}

}  // namespace qm
