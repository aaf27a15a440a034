// Contract-note PDFs: the plain and layout texts MuPDF gives of any bytes
// (no password, then a wrong one), and those texts through the readers.
#include <cstddef>
#include <cstdint>

#include "brokers/fyers/fyers_contract_note.h"
#include "brokers/layout/pdf_text.h"
#include "brokers/zerodha/contract_notes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const std::string_view bytes = fuzz::text_of(data, size);
    (void)pdf_has_end_marker(bytes);
    (void)pdf_without_trailing_padding(bytes);
    const auto plain = extract_pdf_plain_text(bytes, "");
    const auto layout = extract_pdf_layout_text(bytes, "");
    (void)extract_pdf_plain_text(bytes, "WRONG1234");
    if (plain) {
        (void)parse_zerodha_contract_notes(*plain);
        (void)parse_fyers_contract_note(
            *plain, layout ? std::optional<std::string_view>(*layout) : std::nullopt,
            "CN_XA1234.pdf");
    }
    return 0;
}
