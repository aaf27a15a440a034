/*
 * Finds the per-user base folders from environment variables and moves files or folders without
 * overwriting a target. The folder lookups read the environment afresh on each call and create
 * nothing on disk. Data and config lookups differ when no variable helps: one falls back to the
 * working folder, the other returns none. The move first asks the system for a rename that refuses
 * an existing target, and on POSIX drops to a slower route where that is unsupported.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "text/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace qm {

// Unset gives none, but set to nothing gives an empty string, so callers test for both. The copy
// keeps the value valid if the environment changes later.
std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_or_default(const char* name, std::optional<std::string> fallback) {
    auto value = env_var(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return value;
    return fallback;
}

std::filesystem::path app_data_base() {
#ifdef _WIN32
    if (auto appdata = env_var("APPDATA")) return std::filesystem::path(*appdata);
    return ".";
#else
    // Relative values are to be ignored, as the XDG base-directory rules say.
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = env_var("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share";
    }
    return ".";
#endif
}

std::optional<std::filesystem::path> app_config_base() {
#ifdef _WIN32
    if (auto appdata = env_var("APPDATA")) return std::filesystem::path(*appdata);
    return std::nullopt;
#else
    // A relative value counts as unset: with XDG_CONFIG_HOME=conf and HOME=/home/u the result is
    // /home/u/.config.
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    if (auto home = env_var("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".config";
    }
    return std::nullopt;
#endif
}

namespace {
Status rename_error(const std::filesystem::path& from, const std::filesystem::path& to, int err) {
    return fail("cannot move " + from.string() + " to " + to.string() + ": " +
                std::generic_category().message(err));
}
}  // namespace

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING, MoveFileEx refuses an existing target.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
        return fail("cannot move " + from.string() + " to " + to.string() + ": error " +
                    std::to_string(GetLastError()));
    }
    return {};
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // These three codes can mean the flag is unsupported; any other, EEXIST included, is final.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return rename_error(from, to, err);

    // The file system cannot rename without replacing. A hard link fails
    // when the target exists, so link-then-unlink keeps the promise for
    // files; folders cannot be linked, so for them the check is not atomic.
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(from, ec))) {
        // symlink_status does not follow links, so even a dangling link at the target counts as
        // existing. Without this check, rename would replace an empty folder.
        if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
            return rename_error(from, to, EEXIST);
        }
        if (std::rename(from.c_str(), to.c_str()) != 0) return rename_error(from, to, errno);
        return {};
    }
    if (link(from.c_str(), to.c_str()) != 0) return rename_error(from, to, errno);
    // Both names exist until this succeeds. On failure the new name is taken back, with errno
    // saved first because the second unlink may overwrite it.
    if (unlink(from.c_str()) != 0) {
        err = errno;
        unlink(to.c_str());
        return rename_error(from, to, err);
    }
    return {};
#endif
}

}  // namespace qm
