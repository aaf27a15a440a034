// The program's launchers (desktop entries) and the small file that
// remembers the name they were last made with.
//
// Launchers are "<name>.desktop" files in two folders: the applications
// folder of the desktop menus and the user's desktop. The installer names
// them "Ardentwell"; the program renames them to its brand. shortcuts.json
// in the data folder holds {"name": ..., "icon": ...} of the last refresh;
// brand.png beside it is the launchers' icon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::string_view INSTALLER_SHORTCUT_NAME = "Ardentwell";

struct ShortcutBrand {
    std::string name = std::string(INSTALLER_SHORTCUT_NAME);
    std::string icon;  // hash of the logo the icon was made from; empty when none
    bool operator==(const ShortcutBrand&) const = default;
};

// The data folder joined with "shortcuts.json".
std::filesystem::path shortcuts_file_path();
// The data folder joined with "brand.png".
std::filesystem::path shortcut_icon_path();

// shortcuts.json as written by the last refresh. Never fails: a missing or
// unreadable file, text that is not a JSON object, or a member that is
// missing or not a text gives that member's default.
ShortcutBrand load_shortcut_brand();

// Where launchers live, in order: $XDG_DATA_HOME/applications (or
// ~/.local/share/applications), then the desktop folder: XDG_DESKTOP_DIR of
// user-dirs.dirs (in $XDG_CONFIG_HOME or ~/.config), with $HOME expanded,
// else ~/Desktop. May be empty when neither HOME nor XDG_DATA_HOME is known.
std::vector<std::filesystem::path> shortcut_folders();

// A name made safe as a file name: the characters < > : " / \ | ? * and
// every control character (below 32, 127, and 128 to 159) removed, white
// space trimmed, trailing full stops removed; "Ardentwell" when nothing is
// left. The result never names a folder or reaches outside one.
std::string sanitize_shortcut_name(std::string_view name);

// What the launcher refresh is given: copies only, for a worker thread.
struct ShortcutJob {
    std::string icon_hash;  // shortcut_icon_hash of logo_png
    std::string logo_png;
    std::filesystem::path program_path;
    std::string name;  // already sanitised
};

// The per-user install folder below the home folder (a build setting).
std::filesystem::path install_folder(const std::filesystem::path& home);

// Whether two folder texts are the same: equal length, ASCII letters
// compared without case, every other byte exactly.
bool same_folder_text(std::string_view a, std::string_view b);

// The icon's fingerprint: h := h * 1099511628211 + byte over the bytes
// (64-bit, wrapping), in lower-case hexadecimal without leading zeros; ""
// for no bytes.
std::string shortcut_icon_hash(std::string_view bytes);

// The job for a program at program_path with home as the home folder: none
// unless the program's folder is the install folder.
std::optional<ShortcutJob> plan_shortcut_refresh(std::string_view brand_name,
                                                 std::string_view logo_png,
                                                 const std::filesystem::path& program_path,
                                                 const std::filesystem::path& home);

// Brings the launchers in line with the job's name and icon. Reports
// nothing; every failure is ignored.
void run_shortcuts_job(const ShortcutJob& job);

// The uninstall clean-up: removes "Ardentwell.desktop" and the recorded
// name's launcher in every shortcut folder, then shortcuts.json and
// brand.png. Every failure is ignored.
void remove_launchers_and_files();

}  // namespace qm
