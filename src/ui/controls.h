// The animated widget kit: buttons and check boxes that grow under the
// pointer and shrink while pressed, the accent button of a form's main
// action, the brand mark, navigation rows with their gliding pill,
// segmented controls and the list filter's combo box.
//
// Each is the toolkit's own widget (or a rectangle allocated from it)
// wrapped in the primitives of anim/anim.h; all state lives in the widget
// memory and colours come from the look in force, so a theme switch shows
// on the next frame. Every widget logs its label (ui/item_log.h) and
// leaves the toolkit's last item on itself, so callers can ask it for a
// tooltip as for a plain widget.
//
// Contents:
//   1. the press family and the primary button
//   2. the brand mark
//   3. navigation rows and pill
//   4. segmented controls and the filter combo box
//   5. the running indicator
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "anim/anim.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"

namespace qm {

struct Brand;

// ---- 1. Press family --------------------------------------------------------

// A label with the caller's family, size (points) and colour (none: the
// text colour).
struct RichText {
    const char* text = "";
    FontFamily family = FontFamily::Proportional;
    float size = 14;
    std::optional<ImU32> colour;
};

// A standard button with press scale and an accent click ripple.
WidgetResponse press_button(const char* label);
// The compact button (its padding below) with press scale, no ripple; it
// sits on the text line of its row.
WidgetResponse small_press_button(const char* label);
WidgetResponse press_button_rich(const RichText& label);
// A check box bound to value, with press scale; changed (and clicked) when
// it toggled.
WidgetResponse press_checkbox(bool& value, const char* label);
WidgetResponse press_checkbox_rich(bool& value, const RichText& label);
// A radio button of an exclusive choice, its circle edged so that it stands
// out from the card when not chosen; clicked when picked.
WidgetResponse radio_choice(const char* label, bool active);

// Padding inside the compact button: its label is 14 points high, so the
// button is 20 high.
inline constexpr float SMALL_BUTTON_PADDING_X = 8;
inline constexpr float SMALL_BUTTON_PADDING_Y = 3;

// The accent button of a form's main action: semibold 14 on the accent,
// a glow beneath it while hovered, a white ripple.
WidgetResponse primary_button(const char* label);

// ---- 2. Brand mark ----------------------------------------------------------

// The brand's initials: two characters of a one-word name, else the first
// character of each of the first two words; upper case.
std::string brand_initials(std::string_view name);

// The brand mark, a size x size square: the logo when its texture is
// loaded, else an accent square with the initials; a sheen sweeps over it
// when it appears and each time the pointer enters it.
void animated_card(float size, const Brand& brand);

// ---- 3. Navigation ----------------------------------------------------------

// One row of the navigation panel, as wide as the space left and 28 high.
WidgetResponse nav_item(bool selected, const char* label);
// Fills the slot (reserved before the rows were drawn) with the selection
// pill sprung towards target, relative to origin (the top-left corner of
// the rows' area). Every caller shares the one "nav_pill" state.
void draw_nav_pill(DrawSlot& slot, const Rect& target, ImVec2 origin);

// ---- 4. Choices -------------------------------------------------------------

template <class T>
struct SegmentOption {
    T value;
    const char* label;
};

// Exclusive choices with a pill that glides to the selected option; id
// keys the pill (and the options' ids). True when a click changed current.
bool segmented_control(const char* id, uint8_t& current,
                       std::span<const SegmentOption<uint8_t>> options);
// The same with an optional code: none equals only none.
bool segmented_date_range_control(const char* id, std::optional<uint8_t>& current,
                                  std::span<const SegmentOption<std::optional<uint8_t>>> options);
// The same with texts: the chosen option's text is copied into current.
bool segmented_filter_control(const char* id, std::string& current,
                              std::span<const SegmentOption<std::string_view>> options);

// A 190-wide combo box showing current, or the placeholder when current is
// empty; its list holds the placeholder (which empties current) and then
// every option.
void filter_combo_box(const char* id, const char* placeholder, std::span<const std::string> options,
                      std::string& current);

// ---- 5. Running indicator ----------------------------------------------------

// A turning arc in the accent colour, size x size points, on the current
// line; logged as "spinner". It asks for repaints while it is drawn.
void draw_spinner(float size);

}  // namespace qm
