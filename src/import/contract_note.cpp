/*
 * Maps each charge head to its stored code text, as views of string literals that stay valid for
 * the whole run.
 */
#include "import/contract_note.h"

namespace qm {

std::string_view charge_head_name(ChargeHead head) {
    switch (head) {
        case ChargeHead::Payin:
            return "PAYIN";
        case ChargeHead::Brokerage:
            return "BROKERAGE";
        case ChargeHead::Exch:
            return "EXCH";
        case ChargeHead::Clearing:
            return "CLEARING";
        case ChargeHead::Cgst:
            return "CGST";
        case ChargeHead::Sgst:
            return "SGST";
        case ChargeHead::Igst:
            return "IGST";
        case ChargeHead::Stt:
            return "STT";
        case ChargeHead::Ctt:
            return "CTT";
        case ChargeHead::Sebi:
            return "SEBI";
        case ChargeHead::Stamp:
            return "STAMP";
        case ChargeHead::Other:
            return "OTHER";
        case ChargeHead::Net:
            return "NET";
    }
    // Reached only by a value outside the enumerators, such as a cast 13; without a default case,
    // compilers can warn about an unhandled head.
    return "OTHER";
}

}  // namespace qm
