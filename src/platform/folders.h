// Folders and file operations that differ between operating systems.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace qm {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> env_var(const char* name);

// The value of an environment variable when it is set, valid UTF-8 and not
// empty; else fallback (nullopt when there is none).
std::optional<std::string> env_or_default(const char* name,
                                          std::optional<std::string> fallback = std::nullopt);

// The per-user folder under which applications keep their data: %APPDATA%
// on Windows; on Linux $XDG_DATA_HOME when it names an absolute folder, else
// ~/.local/share. "." when none of these is known. Read anew on every call.
std::filesystem::path app_data_base();

// The per-user folder for settings: %APPDATA% on Windows; on Linux
// $XDG_CONFIG_HOME when it names an absolute folder, else ~/.config; none
// when neither is known. Read anew on every call.
std::optional<std::filesystem::path> app_config_base();

// Renames a file or folder, failing (and changing nothing) when something
// already exists at `to` — unlike POSIX rename, which replaces files and
// empty folders. Fails with the system's error text.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qm
