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

// The uninstall clean-up: removes "Ardentwell.desktop" and the recorded
// name's launcher in every shortcut folder, then shortcuts.json and
// brand.png. Every failure is ignored.
void remove_launchers_and_files();

}  // namespace qm
