// The light and dark looks: fifteen colours per look by role, the
// toolkit's visuals built from them, the user's choice (Light, Dark or
// System, which follows the desktop) kept in settings.txt, and the switch
// that changes it.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>

struct ImGuiStyle;

namespace qm {

class DesktopColorScheme;

// The theme choice, one byte as the App holds it.
inline constexpr uint8_t THEME_DARK = 0;
inline constexpr uint8_t THEME_LIGHT = 1;
inline constexpr uint8_t THEME_SYSTEM = 2;

struct ThemePalette {
    ImU32 background;   // page background, central panels, control frames
    ImU32 surface;      // cards, windows, top bar, status bar
    ImU32 sidebar;      // navigation side panel
    ImU32 border;       // 1-point borders and separators
    ImU32 text;         // main text
    ImU32 muted;        // captions, secondary text
    ImU32 accent;       // accent, links, selection outline
    ImU32 accent_soft;  // selection fill, navigation pill
    ImU32 hover;        // hovered and open widgets
    ImU32 subtle;       // subtle fills
    ImU32 faint;        // faint fills (table stripes)
    ImU32 good;         // gains, success
    ImU32 bad;          // losses, errors
    ImU32 warn;         // warnings
    ImU32 warn_soft;    // warning backgrounds
};

const ThemePalette& palette_for(bool dark);
// The palette of the look in force in the current toolkit context.
const ThemePalette& palette_for();
// Whether the look in force is the dark one.
bool dark_look_in_force();
// Text drawn on an accent fill: white in light, #0A1428 in dark.
ImU32 text_on_accent(bool dark);
// The edge of what must be seen against a card or the page to be used:
// the circle of a radio button, the scroll bar's grab. At least 3:1
// against both in either look.
ImU32 control_edge(const ThemePalette& palette);

// The toolkit's visuals of a look, from the base style and the palette.
void apply_theme_visuals(ImGuiStyle& style, bool dark);

// Makes the look of the choice (System: the desktop's, light without a
// desktop) the one in force, rebuilding the current context's style when
// it changes. Call at the start of a frame, before anything is drawn.
void sync_theme(uint8_t theme, const DesktopColorScheme* desktop);

// settings.txt in the data folder.
std::filesystem::path settings_file_path();
// The choice read from settings.txt: exactly "theme=dark" or "theme=light"
// once trimmed; anything else (a missing or unreadable file among it) is
// System.
uint8_t load_theme_preference();

// The Light / Dark / System switch: on a pick other than the current one it
// changes theme, asks for the look on the next frame and writes
// "theme={}\n" to settings.txt (a failed write is ignored). True on a change.
bool draw_theme_control(uint8_t& theme);

}  // namespace qm
