#include "brokers/xlsx/xlsx_archive.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>

#include "text/text.h"

namespace qm {

namespace {

constexpr size_t READ_CHUNK = size_t{64} << 10;
constexpr zip_uint64_t MAX_RESERVE = zip_uint64_t{16} << 20;

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown ZIP error";
}

// Sizes as a user reads them: whole MiB where they are, bytes otherwise.
std::string size_text(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

void XlsxArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

Result<XlsxArchive> XlsxArchive::open(std::string_view bytes, const XlsxLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return fail("not an Excel file: " + text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return fail("not an Excel file: " + text);
    }
    zip_error_fini(&error);
    return XlsxArchive(archive, limits);
}

Result<std::optional<std::string>> read_xlsx_entry(XlsxArchive& archive, std::string_view name) {
    // A name with a NUL in it cannot be looked up as asked; no entry has it.
    if (name.find('\0') != std::string_view::npos) return std::optional<std::string>();
    const std::string c_name(name);
    zip_t* za = archive.archive_.get();
    const zip_int64_t index = zip_name_locate(za, c_name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::optional<std::string>();

    std::unique_ptr<zip_file_t, FileCloser> file(
        zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0));
    if (!file) return fail(fmt::format("{}: {}", name, zip_error_text(zip_get_error(za))));

    // Read in chunks against the caps, whatever size the entry declares; the
    // declared size only spares a few reallocations.
    std::string content;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0) {
        content.reserve(static_cast<size_t>(
            std::min<zip_uint64_t>({stat.size, archive.limits_.entry_bytes, MAX_RESERVE})));
    }
    std::array<char, READ_CHUNK> chunk;
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
        if (got < 0) {
            return fail(
                fmt::format("{}: {}", name, zip_error_text(zip_file_get_error(file.get()))));
        }
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        if (n > archive.limits_.entry_bytes - content.size()) {
            return fail(fmt::format("not an Excel file: {} unpacks to more than {}", name,
                                    size_text(archive.limits_.entry_bytes)));
        }
        if (n > archive.limits_.workbook_bytes - archive.unpacked_) {
            return fail(fmt::format("not an Excel file: the workbook unpacks to more than {}",
                                    size_text(archive.limits_.workbook_bytes)));
        }
        archive.unpacked_ += n;
        content.append(chunk.data(), n);
    }
    if (!is_valid_utf8(content)) return fail(fmt::format("{}: not valid UTF-8", name));
    return std::optional<std::string>(std::move(content));
}

}  // namespace qm
