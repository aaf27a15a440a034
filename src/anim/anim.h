// Time-based primitives behind the moving interface: a damped spring, the
// press scale of pressable widgets, appear, page-entry and flash progress,
// two easing curves, the click ripple and two polyline functions for lines
// that draw themselves in.
//
// They keep no state of their own: whatever must survive to the next frame
// is a typed entry of the per-widget memory, and each call that animates
// asks for a repaint itself while it moves, so an idle window stops
// painting. Every primitive takes an AnimContext (the frame's input time,
// stable time step, frame number, memory and repaint sink), so headless
// frames and pure tests drive them alike.
//
// Contents:
//   1. AnimContext, ids and rectangles
//   2. springs
//   3. press scale
//   4. progress values (appear, page entry, staggered blocks, flash, the
//      linear boolean animation)
//   5. easing curves
//   6. click ripple
//   7. polylines
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gui/widget_memory.h"
#include "platform/repaint.h"

namespace qm {

// ---- 1. Context, ids, rectangles -------------------------------------------

struct AnimContext {
    double time = 0;       // input time of the frame, seconds
    float dt = 1.0f / 60;  // the stable frame time step, seconds
    uint64_t frame = 0;    // grows by one each frame
    WidgetMemory* memory = nullptr;
    RepaintHandle repaint;  // a default handle asks nobody
};

// The context of the current toolkit frame: its time, time step and frame
// count, the context's widget memory and the repaint handle kept in it.
AnimContext ui_anim_context();

// The frame's input time in seconds.
double frame_time(const AnimContext& context);

// The id of a text on its own (the same in every window).
ImGuiID text_id(std::string_view text);
// An id derived from id and a salt text.
ImGuiID salted_id(ImGuiID id, std::string_view salt);

struct Rect {
    ImVec2 min;
    ImVec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    Rect expanded(float by) const {
        return {ImVec2(min.x - by, min.y - by), ImVec2(max.x + by, max.y + by)};
    }
    bool operator==(const Rect& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
    }
};

// What a widget reports after it was drawn.
struct WidgetResponse {
    ImGuiID id = 0;
    Rect rect;
    std::optional<ImVec2> pointer;  // where the interaction happened, when known
    bool enabled = true;
    bool hovered = false;  // the pointer is over it (only ever when enabled)
    bool clicked = false;
    bool held = false;     // the pointer button is held down on it
    bool changed = false;  // a check box toggled
    explicit operator bool() const { return clicked; }
};

// The response of the toolkit's last item; clicked is what the toolkit's
// widget returned.
WidgetResponse last_item_response(bool clicked);

// ---- 2. Springs --------------------------------------------------------------

struct SpringState {
    float value = 0;
    float velocity = 0;
};

inline constexpr float QUICK_STIFFNESS = 700, QUICK_DAMPING = 17;
inline constexpr float PILL_STIFFNESS = 420, PILL_DAMPING = 26;
inline constexpr float RUBBER_STIFFNESS = 230, RUBBER_DAMPING = 25;

// Advances the spring under id towards target by one frame and returns its
// value. A spring seen for the first time rests on its target; a settled
// spring returns the target exactly and asks for no repaint.
float spring_value(AnimContext& context, ImGuiID id, float target, float stiffness, float damping);

// Springs a rectangle towards target, relative to origin, so that a control
// moved as a whole (a resized window, a scrolled panel) does not swim: four
// springs under id salted "x", "y", "w" and "h", stiffness 420, damping 26.
Rect spring_rect(AnimContext& context, ImGuiID id, const Rect& target, ImVec2 origin);

// ---- 3. Press scale --------------------------------------------------------

struct PressState {
    Rect rect;
    bool pressed = false;
    bool hovered = false;
};

// The animated scale of a pressable widget (towards 0.93 pressed, 1.03
// hovered, else 1) and its rectangle when its state was last recorded.
std::pair<float, std::optional<Rect>> press_scale(AnimContext& context, ImGuiID press_id);
void record_press_state(AnimContext& context, ImGuiID press_id, const WidgetResponse& response);

// ---- 4. Progress values ----------------------------------------------------

// Eased 0..1 progress since the widget with this id (re)appeared: a widget
// not drawn in the previous frame starts again.
float appear_progress(AnimContext& context, ImGuiID id, float delay, float duration);

// Records the key of what the page shows: on a change (or the first time)
// the switch time becomes now. Then resets the staggered block counter.
void track_page_switch(AnimContext& context, uint64_t page_key);
// Eased 0..1 progress since the last page switch; 1 when none was recorded.
float page_entry_progress(AnimContext& context, float delay, float duration);
// The entrance progress of the page's next animated block: block n waits
// min(n, 8) x 0.05 s and takes 0.32 s.
float staggered_block_progress(AnimContext& context);

// Linear 0..1 progress of a 1.2 s flash that restarts whenever text
// changes; a text seen for the first time does not flash.
float flash_progress(AnimContext& context, ImGuiID id, std::string_view text);

// A value moving linearly between 0 and 1 towards on (1) or off (0), taking
// `seconds` from one end to the other; it starts at its end the first time.
float animate_bool(AnimContext& context, ImGuiID id, bool on, float seconds);

// ---- 5. Easing curves ------------------------------------------------------

float ease_out_cubic(float t);
// A ball dropped from height 1: its lift and a short impact pulse at each
// landing; at rest from 1.34 s on.
std::pair<float, float> bounce_curve(float t);

// ---- 6. Click ripple -------------------------------------------------------

// Starts a ripple on a click with a known pointer position and paints the
// running one (0.45 s) on list, clipped to the widget's rectangle.
void draw_click_ripple(AnimContext& context, ImDrawList* list, const WidgetResponse& response,
                       ImU32 colour);

// The colour with its opacity multiplied by factor (the toolkit blends
// colours that are not premultiplied, so the colour channels stay).
ImU32 fade_colour(ImU32 colour, float factor);

// ---- 7. Polylines ----------------------------------------------------------

// The leading part of the polyline whose length is fraction of the whole.
std::vector<ImVec2> trim_polyline(const std::vector<ImVec2>& points, float fraction);
// The share of the polyline's length up to point n.
float polyline_fraction_at(const std::vector<ImVec2>& points, size_t n);

}  // namespace qm
