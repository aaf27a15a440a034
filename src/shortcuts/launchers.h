// The launcher refresh: keeps the installer's launchers in step with the
// brand. Each launcher is a Desktop Entry file "<name>.desktop" in one of
// the shortcut folders; the refresh renames the ones that exist to the
// brand's name and points them at brand.png, the brand's logo at 256 x 256
// in the data folder. It never makes a launcher where the user has none.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/image.h"
#include "result.h"
#include "shortcuts/shortcuts.h"

namespace qm {

// The icon sizes, in the order they are made.
inline constexpr int BRAND_ICON_SIZES[] = {16, 32, 48, 256};

// One icon image: its side in pixels and the 8-bit RGBA PNG.
struct BrandIconEntry {
    int size = 0;
    std::string png;
};

// Walks sizes from the front, taking each, and returns the entry of the
// first size that can be made from the logo (resized with a Lanczos3
// filter unless it has that size already); none when no size is left.
std::optional<BrandIconEntry> next_brand_icon_entry(const RgbaImage& logo,
                                                    std::span<const int>& sizes);

// The logo resized to width x height with a Lanczos3 filter (a = 3), each
// RGBA channel on its own; empty for an empty logo or a size below 1.
RgbaImage resize_lanczos3(const RgbaImage& logo, int width, int height);

// Walks names from the front, taking each, and returns
// "<folder>/<name>.desktop" for the first that exists; none when no name
// is left.
std::optional<std::filesystem::path> next_existing_shortcut(const std::filesystem::path& folder,
                                                            std::span<const std::string>& names);

// The Desktop Entry of a launcher: Type Application, the name, Exec with
// the program path quoted, Path the program's folder, Icon when given,
// Terminal false; every value escaped as the format requires.
std::string desktop_entry_text(std::string_view name, const std::filesystem::path& program,
                               const std::optional<std::filesystem::path>& icon);

// Writes shortcuts.json, compact, replacing the file.
Status save_shortcut_brand(const ShortcutBrand& brand);

}  // namespace qm
