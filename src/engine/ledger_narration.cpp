#include "engine/ledger_narration.h"

#include <algorithm>
#include <string>

#include "engine/ledger_records.h"
#include "text/text.h"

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
    for (std::string_view start :
         {"net settlement", "net obligation", "bill entry for", "auction settlement value"}) {
        if (lowered_particulars.starts_with(start)) return true;
    }
    return false;
}

bool is_ledger_obligation_line(const LedgerLine& line) {
    if (line.amount == 0) return false;
    const std::string vtype = to_lower_unicode(line.vtype);
    if (contains(vtype, "delivery voucher")) return false;
    const std::string particulars = to_lower_unicode(line.particulars);
    // A margin movement is never a settlement, even in a book voucher.
    if (is_margin_narration(particulars)) return false;
    if (contains(vtype, "bank receipt") || contains(vtype, "bank payment")) return false;
    return is_obligation_narration(vtype, particulars);
}

}  // namespace qm
