/*
 * Rules a ledger line out by amount, voucher type and margin wording in turn, then leaves the
 * verdict to the shared narration test.
 */
#include "engine/ledger_narration.h"

#include <string>

#include "engine/ledger_records.h"
#include "text/text.h"

namespace qm {

namespace {

// Matches case exactly, so callers pass lower-cased text and lower-case needles.
bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_ledger_obligation_line(const LedgerLine& line) {
    if (line.amount == 0) return false;
    const std::string vtype = to_lower_unicode(line.vtype);
    if (contains(vtype, "delivery voucher")) return false;
    const std::string particulars = to_lower_unicode(line.particulars);
    // A margin movement is never a settlement, even in a book voucher.
    if (is_margin_narration(particulars)) return false;
    // Found anywhere in the type: "Bank Receipt 12" is rejected too.
    if (contains(vtype, "bank receipt") || contains(vtype, "bank payment")) return false;
    return is_obligation_narration(vtype, particulars);
}

}  // namespace qm
