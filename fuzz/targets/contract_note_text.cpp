// The plain text of a contract note as each of the four text layouts reads
// it (Zerodha, Zerodha's older layout, Fyers, Fyers commodity): notes or
// the reader's text, never a crash.
#include <cstddef>
#include <cstdint>

#include "brokers/fyers/fyers_contract_note.h"
#include "brokers/fyers_mcx/mcx_contract_note.h"
#include "brokers/zerodha/contract_notes.h"
#include "brokers/zerodha_legacy/legacy_contract_notes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const std::string_view text = fuzz::text_of(data, size);
    (void)parse_zerodha_contract_notes(text);
    (void)parse_zerodha_legacy_contract_notes(text);
    (void)has_fyers_derivative_line(text);
    (void)parse_fyers_contract_note(text, text, "CN_XA1234.pdf");
    (void)parse_fyers_contract_note(text, std::nullopt, "note.pdf");
    (void)parse_fyers_mcx_contract_note(text, "MCX_XA1234.pdf");
    return 0;
}
