#include "platform/file_access.h"

#include <cerrno>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace qm {

namespace fs = std::filesystem;

#ifdef _WIN32

bool file_is_read_only(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return false;
    return (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

#else

namespace {

bool refused(const char* name) {
    return access(name, W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

}  // namespace

bool file_is_read_only(const fs::path& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return false;
    // The superuser passes access(); a file nobody may write is still one
    // the user marked read-only.
    if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    if (refused(path.c_str())) return true;
    // SQLite writes its journal beside the file.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (refused(folder.c_str())) return true;
    struct statvfs disk {};
    return statvfs(path.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0;
}

#endif

}  // namespace qm
