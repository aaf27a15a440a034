// The first file of a zipped market file (an exchange bhavcopy), unpacked
// from bytes held in memory. The archive comes from outside, so its entry is
// unpacked in bounded chunks against a cap: the size the archive declares is
// never trusted, and a small download that unpacks to gigabytes is refused
// while it is being read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

// The most one market file's entry may unpack to: 256 MiB, far above any
// daily bhavcopy. Tests pass a lower cap.
inline constexpr size_t MAX_MARKET_ENTRY_BYTES = size_t{256} << 20;

// The bytes of the archive's first entry (by index). Fails with the ZIP
// reader's text for bytes that are no archive or an entry that does not
// unpack, with "the archive holds no file" for an empty one, and with "the
// archive entry unpacks to more than {}" (the cap, e.g. "256 MiB") as soon
// as the unpacked bytes pass the cap.
Result<std::string> read_first_zip_entry(std::string_view bytes,
                                         size_t cap = MAX_MARKET_ENTRY_BYTES);

}  // namespace qm
