/*
 * Locates the launcher folders and the record of the last brand, decides whether a refresh may
 * run, and removes everything on uninstall. plan_shortcut_refresh yields a job only for a program
 * in its install folder, and that job carries a sanitised name. load_shortcut_brand returns the
 * recorded name as it stands in the file, so it must go through sanitize_shortcut_name before it
 * becomes part of a path.
 */
#include "shortcuts/shortcuts.h"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "db/book_files.h"
#include "platform/folders.h"
#include "text/text.h"

namespace qm {

std::filesystem::path shortcuts_file_path() { return resolve_data_folder() / "shortcuts.json"; }

std::filesystem::path shortcut_icon_path() { return resolve_data_folder() / "brand.png"; }

ShortcutBrand load_shortcut_brand() {
    ShortcutBrand brand;
    std::ifstream in(shortcuts_file_path(), std::ios::binary);
    if (!in) return brand;
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A damaged file is no brand at all; no exception of the library
    // (parse, type, out of range) leaves this function.
    try {
        // With exceptions off, malformed text yields a discarded value, which is not an object and
        // so ends in the defaults.
        auto json = nlohmann::json::parse(bytes.str(), nullptr, /*allow_exceptions=*/false);
        if (!json.is_object()) return brand;
        ShortcutBrand read;
        // Each member is judged alone: {"name": 5, "icon": "ab"} keeps the default name and takes
        // the icon.
        if (auto it = json.find("name"); it != json.end() && it->is_string()) {
            read.name = it->get<std::string>();
        }
        if (auto it = json.find("icon"); it != json.end() && it->is_string()) {
            read.icon = it->get<std::string>();
        }
        return read;
    } catch (const nlohmann::json::exception&) {
        return brand;
    }
}

namespace {

std::optional<std::filesystem::path> home_folder() {
    // An empty HOME counts as unset; joined with a folder name it would give a path relative to
    // the working directory.
    if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    return std::nullopt;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" from user-dirs.dirs: the only form the
// file holds is a quoted value, absolute or starting with $HOME.
std::optional<std::filesystem::path> desktop_from_user_dirs() {
    const std::optional<std::filesystem::path> config = app_config_base();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    // A file that did not open fails the first getline, so it gives none like a file without the
    // key.
    while (std::getline(in, line)) {
        std::string_view text = trim(line);
        constexpr std::string_view key = "XDG_DESKTOP_DIR=";
        if (!text.starts_with(key)) continue;
        text.remove_prefix(key.size());
        // The first line with the key decides; a malformed one ends the search, and
        // shortcut_folders falls back to the home folder's Desktop. The length test stops a lone
        // quote from passing as both opening and closing.
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
        std::string value(text.substr(1, text.size() - 2));
        if (value.starts_with("$HOME")) {
            auto home = home_folder();
            if (!home) return std::nullopt;
            // Drops the five characters of $HOME: with home /home/u, "$HOME/Desk" becomes
            // /home/u/Desk.
            value = home->string() + value.substr(5);
        }
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> shortcut_folders() {
    std::vector<std::filesystem::path> folders;
    const std::filesystem::path base = app_data_base();
    // A base of "." is treated as no known place, so launchers are not sought relative to the
    // working directory.
    if (base != ".") folders.push_back(base / "applications");
    if (auto desktop = desktop_from_user_dirs()) {
        folders.push_back(*desktop);
    } else if (auto home = home_folder()) {
        folders.push_back(*home / "Desktop");
    }
    return folders;
}

std::string sanitize_shortcut_name(std::string_view name) {
    constexpr std::string_view forbidden = "<>:\"/\\|?*";
    std::string kept;
    size_t pos = 0;
    while (pos < name.size()) {
        const size_t start = pos;
        const char32_t cp = next_code_point(name, pos);
        // Tests code points, not bytes: É is stored as C3 89, and its second byte lies in 128 to
        // 159 yet must stay.
        if (cp < 32 || cp == 127 || (cp >= 128 && cp <= 159)) continue;
        // The bound comes before the cast, which would cut U+013A down to 3A, a colon, and drop a
        // harmless letter.
        if (cp < 128 && forbidden.find(static_cast<char>(cp)) != std::string_view::npos) continue;
        kept.append(name.substr(start, pos - start));
    }
    // Trimming the full stops also disposes of "..", which ends up empty and gives the installer's
    // name. "Q: A/B." becomes "Q AB".
    std::string_view result = trim(kept);
    while (!result.empty() && result.back() == '.') result.remove_suffix(1);
    if (result.empty()) return std::string(INSTALLER_SHORTCUT_NAME);
    return std::string(result);
}

#ifndef QM_INSTALL_FOLDER
#define QM_INSTALL_FOLDER ".local/opt/Brindlemoor"
#endif

std::filesystem::path install_folder(const std::filesystem::path& home) {
    // The setting has to be relative: joining an absolute path would discard home.
    return home / QM_INSTALL_FOLDER;
}

bool same_folder_text(std::string_view a, std::string_view b) {
    // Texts are compared as given, with no path clean-up: a trailing slash on one side alone makes
    // them differ.
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string shortcut_icon_hash(std::string_view bytes) {
    if (bytes.empty()) return {};
    uint64_t h = 0;
    // Read as unsigned char so that bytes above 127 add their value instead of a negative one. A
    // single byte 65 gives "41". The result is stored in shortcuts.json, so a changed formula
    // would make recorded icons look changed.
    for (unsigned char b : bytes) h = h * 1099511628211ULL + b;
    return fmt::format("{:x}", h);
}

std::optional<ShortcutJob> plan_shortcut_refresh(std::string_view brand_name,
                                                 std::string_view logo_png,
                                                 const std::filesystem::path& program_path,
                                                 const std::filesystem::path& home) {
    const std::filesystem::path folder = program_path.parent_path();
    if (folder.empty()) return std::nullopt;
    // A program that is not running from its installed place never touches
    // the launchers.
    if (!same_folder_text(folder.string(), install_folder(home).string())) return std::nullopt;
    // Filled by position, so the order must follow ShortcutJob's members. The logo is copied, as
    // the job may outlive the caller's view.
    return ShortcutJob{shortcut_icon_hash(logo_png), std::string(logo_png), program_path,
                       sanitize_shortcut_name(brand_name)};
}

void remove_launchers_and_files() {
    // Read before shortcuts.json is deleted below, as the brand's launcher name is known only from
    // there.
    const ShortcutBrand recorded = load_shortcut_brand();
    // The recorded name comes from a file: made safe before it becomes a path.
    const std::string names[] = {std::string(INSTALLER_SHORTCUT_NAME),
                                 sanitize_shortcut_name(recorded.name)};
    // Passing an error code keeps remove from throwing. A file that is already gone is no error,
    // so two equal names do no harm.
    std::error_code ec;
    for (const auto& folder : shortcut_folders()) {
        for (const std::string& name : names)
            std::filesystem::remove(folder / (name + ".desktop"), ec);
    }
    std::filesystem::remove(shortcuts_file_path(), ec);
    std::filesystem::remove(shortcut_icon_path(), ec);
}

}  // namespace qm
