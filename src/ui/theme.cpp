/*
 * Holds the two colour tables and builds the toolkit's style from one of them. sync_theme resolves
 * the choice to dark or light, rebuilds the style only when that differs from the look recorded in
 * the widget memory, and records the new one. palette_for() reads the same record, so hand-drawn
 * parts and toolkit widgets agree. The choice is read from settings.txt by load_theme_preference
 * and written there by draw_theme_control, whose pick shows once sync_theme next runs.
 */
#include "ui/theme.h"

#include <fmt/format.h>
#include <imgui.h>

#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "anim/anim.h"
#include "db/book_files.h"
#include "platform/atomic_write.h"
#include "platform/gui/desktop_color_scheme.h"
#include "text/text.h"
#include "ui/controls.h"
#include "ui/style.h"

namespace qm {

namespace {

// Unpacks 0xRRGGBB into an opaque colour: 0x2563EB gives red 0x25, green 0x63 and blue 0xEB with
// alpha 255.
constexpr ImU32 rgb(uint32_t hex) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

// Both tables fill ThemePalette by position, so a field added or moved there needs the same change
// in each. The seventh value, for instance, is the accent.
constexpr ThemePalette LIGHT = {
    rgb(0xF4F6F9), rgb(0xFFFFFF), rgb(0xECEFF4), rgb(0xDDE2EA), rgb(0x1B2330),
    rgb(0x667085), rgb(0x2563EB), rgb(0xDDE8FE), rgb(0xE2E7EF), rgb(0xEEF2F8),
    rgb(0xF8FAFC), rgb(0x15803D), rgb(0xC0392B), rgb(0xB45309), rgb(0xFEF3E2),
};
constexpr ThemePalette DARK = {
    rgb(0x12161C), rgb(0x1A1F27), rgb(0x0E1216), rgb(0x2A313C), rgb(0xE4E8EF),
    rgb(0x8D97A6), rgb(0x6EA8FF), rgb(0x1E3150), rgb(0x222935), rgb(0x212833),
    rgb(0x1D232C), rgb(0x4ADE80), rgb(0xF87171), rgb(0xF5B04C), rgb(0x3A2E1C),
};

// The look in force in a toolkit context, kept in its widget memory.
struct LookInForce {
    bool dark = false;
};
const ImGuiID LOOK_ID = text_id("theme_look");

}  // namespace

const ThemePalette& palette_for(bool dark) { return dark ? DARK : LIGHT; }

bool dark_look_in_force() {
    // Without a toolkit context, or before the first sync_theme in it, the answer is light.
    if (ImGui::GetCurrentContext() == nullptr) return false;
    const LookInForce* look = widget_memory().find<LookInForce>(LOOK_ID);
    return look != nullptr && look->dark;
}

const ThemePalette& palette_for() { return palette_for(dark_look_in_force()); }

ImU32 text_on_accent(bool dark) { return dark ? rgb(0x0A1428) : rgb(0xFFFFFF); }

ImU32 control_edge(const ThemePalette& palette) { return palette.muted; }

void apply_theme_visuals(ImGuiStyle& style, bool dark) {
    // Has to come first: it resets the whole style, so anything set earlier would be lost. Colour
    // roles not set further down keep the toolkit's stock light or dark values.
    apply_base_style(style);
    if (dark) ImGui::StyleColorsDark(&style);
    const float ppp = pixels_per_point();
    // The base style has already done its scaling, so these radii are multiplied by hand. The
    // border sizes below stay at one pixel on any screen.
    style.WindowRounding = 10 * ppp;
    style.PopupRounding = 8 * ppp;
    style.FrameRounding = 6 * ppp;
    style.GrabRounding = 6 * ppp;
    style.WindowBorderSize = 1;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 1;

    const ThemePalette& p = palette_for(dark);
    const ImU32 extreme = dark ? rgb(0x10141A) : rgb(0xFFFFFF);
    const ImU32 inactive = dark ? rgb(0x252C37) : rgb(0xFFFFFF);
    auto set = [&](ImGuiCol role, ImU32 colour) {
        style.Colors[role] = ImGui::ColorConvertU32ToFloat4(colour);
    };
    // Panels are the toolkit's windows laid over the viewport; floating
    // windows, menus and modal dialogs are its pop-ups.
    set(ImGuiCol_WindowBg, p.background);
    set(ImGuiCol_PopupBg, p.surface);
    set(ImGuiCol_Border, p.border);
    set(ImGuiCol_Separator, p.border);
    set(ImGuiCol_TableBorderLight, p.border);
    set(ImGuiCol_TableBorderStrong, p.border);
    set(ImGuiCol_TableRowBgAlt, p.faint);
    set(ImGuiCol_Text, p.text);
    set(ImGuiCol_TextDisabled, p.muted);
    set(ImGuiCol_FrameBg, extreme);
    set(ImGuiCol_FrameBgHovered, p.hover);
    set(ImGuiCol_FrameBgActive, p.accent_soft);
    set(ImGuiCol_Button, inactive);
    set(ImGuiCol_ButtonHovered, p.hover);
    set(ImGuiCol_ButtonActive, p.accent_soft);
    set(ImGuiCol_Header, p.accent_soft);
    set(ImGuiCol_HeaderHovered, p.hover);
    set(ImGuiCol_HeaderActive, p.accent_soft);
    set(ImGuiCol_TextSelectedBg, p.accent_soft);
    set(ImGuiCol_NavHighlight, p.accent);
    set(ImGuiCol_CheckMark, p.text);
    set(ImGuiCol_SliderGrab, p.accent);
    set(ImGuiCol_SliderGrabActive, p.accent);
    // The toolkit's grey grab all but vanishes on the dark page; the track
    // is the panel or card behind it.
    set(ImGuiCol_ScrollbarBg, p.background & ~IM_COL32_A_MASK);
    set(ImGuiCol_ScrollbarGrab, control_edge(p));
    set(ImGuiCol_ScrollbarGrabHovered, p.accent);
    set(ImGuiCol_ScrollbarGrabActive, p.accent);
    // Behind a modal question the dark look darkens, as the light one
    // does, rather than washing the window grey.
    if (dark) set(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 140));
}

void sync_theme(uint8_t theme, const DesktopColorScheme* desktop) {
    // System without a desktop gives light, and so does any value other than the dark and system
    // constants.
    const bool dark = theme == THEME_DARK ||
                      (theme == THEME_SYSTEM && desktop != nullptr && desktop->prefers_dark());
    const LookInForce* look = widget_memory().find<LookInForce>(LOOK_ID);
    // No look is recorded on the first call in a context, so that call goes on to build the style
    // even for light.
    if (look != nullptr && look->dark == dark) return;
    apply_theme_visuals(ImGui::GetStyle(), dark);
    widget_memory().insert(LOOK_ID, LookInForce{dark});
}

std::filesystem::path settings_file_path() { return resolve_data_folder() / "settings.txt"; }

uint8_t load_theme_preference() {
    std::string bytes;
    if (std::ifstream in(settings_file_path(), std::ios::binary); in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Bytes that are not UTF-8 are treated like an empty file, which ends in System below.
    if (!is_valid_utf8(bytes)) bytes.clear();
    const std::string_view text = trim(bytes);
    // Trimming removes the newline that draw_theme_control writes, so "theme=dark\n" matches.
    // "theme=system" needs no test of its own, as it falls through to the last return.
    if (text == "theme=dark") return THEME_DARK;
    if (text == "theme=light") return THEME_LIGHT;
    return THEME_SYSTEM;
}

bool draw_theme_control(uint8_t& theme) {
    static const SegmentOption<uint8_t> OPTIONS[] = {
        {THEME_LIGHT, "Light"}, {THEME_DARK, "Dark"}, {THEME_SYSTEM, "System"}};
    if (!segmented_control("theme", theme, OPTIONS)) return false;
    const char* name = theme == THEME_DARK ? "dark" : theme == THEME_LIGHT ? "light" : "system";
    // The look follows from the next frame on; a failed write only means
    // the next start shows the previous choice.
    widget_memory().repaint().request("theme changed");
    (void)write_file_atomically(settings_file_path(), fmt::format("theme={}\n", name));
    return true;
}

}  // namespace qm
