/*
 * Reads named entries out of a ZIP archive held in memory and returns them as UTF-8 text. Opening
 * wraps the ZIP handle in an owning object that also carries the limits; each read then locates
 * the entry, unpacks it chunk by chunk and checks the encoding. All reads through one archive
 * object add to the same running total, so a later read has only what earlier ones left.
 */
#include "brokers/xlsx/xlsx_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include "platform/zip_reading.h"
#include "text/text.h"

namespace qm {

// Releases the handle without writing anything back, as the archive is only read.
void XlsxArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

Result<XlsxArchive> XlsxArchive::open(std::string_view bytes, const XlsxLimits& limits) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return fail("not an Excel file: " + archive.error());
    return XlsxArchive(archive->release(), limits);
}

Result<std::optional<std::string>> read_xlsx_entry(XlsxArchive& archive, std::string_view name) {
    // A name with a NUL in it cannot be looked up as asked; no entry has it.
    if (name.find('\0') != std::string_view::npos) return std::optional<std::string>();
    const std::string c_name(name);
    zip_t* za = archive.archive_.get();
    const zip_int64_t index = zip_name_locate(za, c_name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::optional<std::string>();

    // Every chunk is counted against the entry's cap and the workbook's.
    const XlsxLimits& limits = archive.limits_;
    auto content = unpack_zip_entry(
        za, static_cast<zip_uint64_t>(index), limits.entry_bytes,
        [&](size_t n, size_t so_far) -> std::optional<std::string> {
            // Comparing with the room left, not with a sum, keeps a huge n from overflowing past
            // the cap.
            if (n > limits.entry_bytes - so_far) {
                return fmt::format("not an Excel file: {} unpacks to more than {}", name,
                                   byte_size_text(limits.entry_bytes));
            }
            // The subtraction cannot wrap, because unpacked_ grows only after this check has
            // passed.
            if (n > limits.workbook_bytes - archive.unpacked_) {
                return fmt::format("not an Excel file: the workbook unpacks to more than {}",
                                   byte_size_text(limits.workbook_bytes));
            }
            archive.unpacked_ += n;
            return std::nullopt;
        },
        fmt::format("{}: ", name));
    if (!content) return fail(content.error());
    if (!is_valid_utf8(*content)) return fail(fmt::format("{}: not valid UTF-8", name));
    return std::optional<std::string>(std::move(*content));
}

}  // namespace qm
