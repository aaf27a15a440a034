// Archives that come from outside, read from bytes held in memory. An
// entry is unpacked in bounded chunks and its caller decides, chunk by
// chunk, how much may come out: the sizes an archive declares are never
// trusted, so a small file that unpacks to gigabytes is refused while it is
// being read.
#pragma once

#include <zip.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

struct ZipCloser {
    void operator()(zip_t* archive) const;
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

// An archive over bytes that must outlive it. Fails with libzip's text.
Result<ZipArchive> open_zip_in_memory(std::string_view bytes);

// Sizes as a user reads them: whole MiB where they are, bytes otherwise.
std::string byte_size_text(size_t bytes);

// Called before n more bytes are added to the so_far already unpacked: a
// text refuses them, and the unpacking fails with that text as it stands.
using ZipChunkAdmit = std::function<std::optional<std::string>(size_t n, size_t so_far)>;

// The bytes of entry index. libzip's own failures (opening or reading the
// entry) come as error_prefix followed by its text. reserve_limit bounds
// the memory taken ahead on the entry's declared size.
Result<std::string> unpack_zip_entry(zip_t* archive, zip_uint64_t index, size_t reserve_limit,
                                     const ZipChunkAdmit& admit,
                                     std::string_view error_prefix = {});

}  // namespace qm
