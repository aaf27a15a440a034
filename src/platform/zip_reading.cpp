/*
 * Opens a ZIP archive over bytes in memory and unpacks one entry of it in chunks of at most 64
 * KiB, asking the caller's admit before each chunk is kept. The bytes must outlive the archive
 * handle, because libzip reads them in place. Its failures come back as text in a failed result.
 */
#include "platform/zip_reading.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qm {

namespace {

constexpr size_t READ_CHUNK = size_t{64} << 10;
// Caps the memory taken ahead at 16 MiB, however large the declared size and reserve_limit are.
constexpr zip_uint64_t MAX_RESERVE = zip_uint64_t{16} << 20;

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown ZIP error";
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

void ZipCloser::operator()(zip_t* archive) const { zip_discard(archive); }

Result<ZipArchive> open_zip_in_memory(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // The text belongs to the error object, so it is copied before zip_error_fini frees it.
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        // A failed open does not take over the source, so it is freed here; after a successful one
        // the archive owns it.
        zip_source_free(source);
        return fail(text);
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

std::string byte_size_text(size_t bytes) {
    // 3145728 gives "3 MiB" and 1500000 gives "1500000 bytes"; zero divides evenly and gives "0
    // MiB".
    if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

Result<std::string> unpack_zip_entry(zip_t* archive, zip_uint64_t index, size_t reserve_limit,
                                     const ZipChunkAdmit& admit, std::string_view error_prefix) {
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        return fail(fmt::format("{}{}", error_prefix, zip_error_text(zip_get_error(archive))));
    }
    // The declared size only spares a few reallocations; the caller's check
    // runs on what really comes out.
    std::string content;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        content.reserve(static_cast<size_t>(
            std::min<zip_uint64_t>({stat.size, zip_uint64_t{reserve_limit}, MAX_RESERVE})));
    }
    std::array<char, READ_CHUNK> chunk;
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
        if (got < 0) {
            return fail(
                fmt::format("{}{}", error_prefix, zip_error_text(zip_file_get_error(file.get()))));
        }
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        // The second argument leaves this chunk out: with 65536 bytes kept and 100 just read,
        // admit gets 100 and 65536. A refusal drops all that was unpacked.
        if (auto refused = admit(n, content.size())) return fail(*refused);
        content.append(chunk.data(), n);
    }
    return content;
}

}  // namespace qm
