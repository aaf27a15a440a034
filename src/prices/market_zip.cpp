#include "prices/market_zip.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qm {

namespace {

constexpr size_t READ_CHUNK = size_t{64} << 10;
constexpr zip_uint64_t MAX_RESERVE = zip_uint64_t{16} << 20;

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown ZIP error";
}

std::string size_text(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

Result<std::string> read_first_zip_entry(std::string_view bytes, size_t cap) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return fail(text);
    }
    zip_error_fini(&error);
    if (zip_get_num_entries(archive.get(), 0) <= 0) return fail("the archive holds no file");

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), 0, 0));
    if (!file) return fail(zip_error_text(zip_get_error(archive.get())));

    // The declared size only spares a few reallocations; the cap is checked
    // on what really comes out.
    std::string content;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        content.reserve(static_cast<size_t>(std::min<zip_uint64_t>({stat.size, cap, MAX_RESERVE})));
    }
    std::array<char, READ_CHUNK> chunk;
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
        if (got < 0) return fail(zip_error_text(zip_file_get_error(file.get())));
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        if (n > cap - content.size()) {
            return fail(fmt::format("the archive entry unpacks to more than {}", size_text(cap)));
        }
        content.append(chunk.data(), n);
    }
    return content;
}

}  // namespace qm
