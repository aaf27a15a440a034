#include <gtest/gtest.h>

#include "import/contract_note.h"

namespace qm {
namespace {

// The code texts are what the book stores and the engine reads back.
TEST(ChargeHeads, CodeTextsInStoredOrder) {
    const char* names[] = {"PAYIN", "BROKERAGE", "EXCH", "CLEARING", "CGST",  "SGST", "IGST",
                           "STT",   "CTT",       "SEBI", "STAMP",    "OTHER", "NET"};
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(charge_head_name(static_cast<ChargeHead>(i)), names[i]);
    }
}

}  // namespace
}  // namespace qm
