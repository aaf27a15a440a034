// The program's own file and starting other programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace qm {

// The running program's file, read from /proc/self/exe on the first call
// and kept: a self-update renames the running file, after which the link
// would name the renamed copy. Call it once at start. None when unknown.
std::optional<std::filesystem::path> program_path();

// Starts program with the arguments (no shell; argv[0] is the program
// path) and does not wait for it; a helper thread reaps it when it ends.
// Fails with "could not start {}: {}" and the system's text.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Hands a link or a folder to the desktop (xdg-open) without waiting.
Status open_with_system(const std::string& target);

// Removes "<program>.old", then "<program>.new": what a self-update leaves
// beside the program file. Failures are ignored.
void remove_update_leftovers(const std::filesystem::path& program);

}  // namespace qm
