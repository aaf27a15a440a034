/*
 * Opens a ZIP held in memory and unpacks its entry 0 under a size cap.
 */
#include "prices/market_zip.h"

#include <fmt/format.h>

#include "platform/zip_reading.h"

namespace qm {

Result<std::string> read_first_zip_entry(std::string_view bytes, size_t cap) {
    auto archive = open_zip_in_memory(bytes);
    if (!archive) return fail(archive.error());
    if (zip_get_num_entries(archive->get(), 0) <= 0) return fail("the archive holds no file");
    return unpack_zip_entry(
        archive->get(), 0, cap, [cap](size_t n, size_t so_far) -> std::optional<std::string> {
            // Subtracting avoids the overflow that so_far + n could have. With a cap of 100 and 90
            // so far, 10 more pass and 11 do not.
            if (n <= cap - so_far) return std::nullopt;
            return fmt::format("the archive entry unpacks to more than {}", byte_size_text(cap));
        });
}

}  // namespace qm
