// A vertical scroll area whose content can be pulled past either end with
// the wheel and springs back: the navigation list and each home-screen
// section use it under their own key. Its state lives in the widget memory
// under the id of ("rubber", key), the stretch as a spring under that id
// salted "stretch".
#pragma once

#include <imgui.h>

#include <functional>
#include <string_view>

#include "anim/anim.h"

namespace qm {

inline constexpr double RUBBER_HOLD = 0.08;     // seconds the pull is held after the wheel
inline constexpr float WHEEL_LINE_POINTS = 40;  // one wheel notch (a line)

// What the band remembers of the previous frame.
struct RubberBandState {
    double last_push = 0;  // input time of the last pull; 0 when never
    Rect viewport;         // the scroll area's visible rectangle
    bool at_top = false;
    bool at_bottom = false;
};

// This frame's wheel movement in points for a band whose last viewport is
// given: the toolkit's wheel (in lines) times 40 while the pointer is known
// and over the viewport (edges included) and Ctrl is up; else 0.
float rubber_wheel_points(const Rect& viewport);

// Shows the scroll area (`id` keys its scroll offset) with the content
// drawn by content(stretch, in points); the content is expected to shift
// what it draws by the stretch. Call where the area should fill the space left.
void rubber_band_scroll_area(std::string_view id, ImGuiID band_id,
                             const std::function<void(float stretch)>& content);

// The band id of a key under a parent id: ("rubber", key) salted onto it.
ImGuiID rubber_band_id(ImGuiID parent, std::string_view key);

}  // namespace qm
