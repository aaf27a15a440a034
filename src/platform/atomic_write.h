// Replacing a small file whole, so that a crash, a power cut or a full disk
// part-way through never leaves a damaged file behind: readers see either
// the old bytes or the new ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace qm {

// Writes bytes to a new temporary file in the folder of path, flushes it to
// the disk and renames it over path (which need not exist yet). The file
// keeps the permissions of the file it replaces. On any failure the file at
// path is left as it was, the temporary file is removed, and the error is
// "cannot write {path}: {the system's text}". A given mode is the new file's
// permissions, whatever the replaced file had (ignored on Windows). Before
// writing, the temporaries of path left by a writer killed part-way (their
// process is gone) are removed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace qm
