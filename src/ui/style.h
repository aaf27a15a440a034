// Spacing and look of the toolkit shared by every page, in points scaled to
// pixels.
#pragma once

struct ImGuiStyle;

namespace qm {

// Combo boxes are this wide unless a page says otherwise.
inline constexpr float COMBO_WIDTH = 160;
// Buttons, fields and other interactive widgets are at least this high.
inline constexpr float WIDGET_HEIGHT = 28;

// The pixels of one point on the window's screen (its content scale).
float pixels_per_point();
void set_pixels_per_point(float value);

// The base style at the current pixels per point: item spacing 8 x 7,
// space inside buttons 12 across, widgets 28 high, window margins 16,
// solid 6-point scroll bars, the light visuals.
void apply_base_style(ImGuiStyle& style);

// Leaves exactly `points` between the bottom of the last item and the top of
// the next one, in place of the item spacing the toolkit puts there anyway.
void vertical_gap(float points);

}  // namespace qm
