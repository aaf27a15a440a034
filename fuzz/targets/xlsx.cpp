// XLSX workbooks: any bytes give the sheets or the reader's text, within
// the reader's limits.
#include <cstddef>
#include <cstdint>

#include "brokers/xlsx/xlsx_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const auto sheets = read_xlsx_workbook(fuzz::text_of(data, size));
    if (!sheets) {
        fuzz::check(!sheets.error().empty(), "a failure without a message");
        return 0;
    }
    for (const XlsxSheet& sheet : *sheets) {
        fuzz::check(find_xlsx_sheet(*sheets, sheet.name) != nullptr, "a sheet not found by name");
    }
    return 0;
}
