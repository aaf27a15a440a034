// The ZIP container of a workbook, read from bytes held in memory. A
// workbook comes from outside, so every entry is unpacked in bounded chunks
// against a cap on its own size and on the total unpacked for one workbook:
// the sizes the archive declares are never trusted, and a small archive that
// unpacks to gigabytes is refused before it can fill the memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

struct zip;

namespace qm {

// What one workbook may make the reader unpack and hold. The defaults are
// far above any broker report; tests lower them.
struct XlsxLimits {
    // Bytes unpacked from one entry.
    size_t entry_bytes = size_t{128} << 20;
    // Bytes unpacked from the whole workbook, every entry and every repeated
    // read of the same entry counted.
    size_t workbook_bytes = size_t{256} << 20;
    // Cells (empty padding included), rows, sheets and shared strings.
    size_t cells = size_t{1} << 23;
    // Bytes of text in all cells together (a shared string counts once for
    // each cell that refers to it).
    size_t cell_text_bytes = size_t{256} << 20;
};

class XlsxArchive {
  public:
    // Opens the bytes, which must outlive the archive. Fails with
    // "not an Excel file: {}" and the ZIP reader's text.
    static Result<XlsxArchive> open(std::string_view bytes, const XlsxLimits& limits = {});

    XlsxArchive(XlsxArchive&&) noexcept = default;
    XlsxArchive& operator=(XlsxArchive&&) noexcept = default;
    ~XlsxArchive() = default;

  private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    XlsxArchive(zip* archive, const XlsxLimits& limits) : archive_(archive), limits_(limits) {}

    std::unique_ptr<zip, Closer> archive_;
    XlsxLimits limits_;
    size_t unpacked_ = 0;

    friend Result<std::optional<std::string>> read_xlsx_entry(XlsxArchive& archive,
                                                              std::string_view name);
};

// The content of the entry with exactly that name as UTF-8 text; none when
// the archive has no such entry. Fails with "{}: {}" (entry name, the ZIP
// reader's text, or "not valid UTF-8") for an entry that cannot be read, and
// with "not an Excel file: {} unpacks to more than {}" (or "the workbook
// unpacks to more than {}") beyond the archive's limits.
Result<std::optional<std::string>> read_xlsx_entry(XlsxArchive& archive, std::string_view name);

}  // namespace qm
