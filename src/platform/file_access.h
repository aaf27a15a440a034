// What the operating system lets this process do with a file, asked before
// a program opens it for writing.
#pragma once

#include <filesystem>

namespace qm {

// True when the file at path exists and cannot be written in place: it has
// no write permission bit at all (which even the superuser honours here),
// this process may not write it or its folder, or its file system is
// mounted read-only. False when it can, or when it does not exist.
bool file_is_read_only(const std::filesystem::path& path);

}  // namespace qm
