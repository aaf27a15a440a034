/*
 * Each animation runs as a read, advance and write-back of one typed entry in the per-widget
 * memory, found by a toolkit id. Time comes from the AnimContext and never from a clock, so the
 * same context values and memory give the same picture. Two kinds of motion are used: springs and
 * the boolean animation add up frame steps, while the progress values, the flash and the ripple
 * compare the frame time with a stored start. Page entry needs track_page_switch to run before the
 * page's blocks, since it sets the switch time and restarts the block count that
 * staggered_block_progress uses up. Whatever is still moving requests a repaint before it returns.
 */
#include "anim/anim.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

constexpr std::string_view ANIMATION = "animation";

// Refreshed on each call, also after the progress has reached 1, because a gap in last_frame is
// what marks a widget as newly appeared.
struct AppearState {
    uint64_t last_frame = 0;
    double start = 0;
};
// Keeps a hash in place of the text, so the entry stays the same size however long the text is.
struct FlashState {
    uint64_t hash = 0;
    double start = 0;
};
struct RippleState {
    ImVec2 point;
    double start = 0;
};
struct PageKey {
    uint64_t key = 0;
};
struct PageSwitchTime {
    double time = 0;
};
struct BlockCounter {
    uint64_t next = 0;
};
struct BoolAnimation {
    float value = 0;
};

// A context without a memory of its own falls back on widget_memory(), so the callers need no null
// check.
WidgetMemory& memory_of(AnimContext& context) {
    return context.memory != nullptr ? *context.memory : widget_memory();
}

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

float length(ImVec2 a, ImVec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Linear share of the duration that has passed once the delay is over, held within 0 and 1. With
// start 10, delay 0.1 and duration 0.32, time 10.26 gives (0.26 - 0.1) / 0.32 = 0.5. A duration of
// zero or less becomes a step from 0 to 1 at the delay, which avoids the division.
float progress(double now, double start, float delay, float duration) {
    const float elapsed = static_cast<float>(now - start);
    const float p = duration > 0 ? (elapsed - delay) / duration : (elapsed >= delay ? 1.0f : 0.0f);
    return std::clamp(p, 0.0f, 1.0f);
}

}  // namespace

// Needs a current toolkit context, as the pointer is dereferenced without a check.
AnimContext ui_anim_context() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    WidgetMemory& memory = widget_memory();
    return AnimContext{g.Time, g.IO.DeltaTime, static_cast<uint64_t>(g.FrameCount), &memory,
                       memory.repaint()};
}

double frame_time(const AnimContext& context) { return context.time; }

ImGuiID text_id(std::string_view text) { return ImHashStr(text.data(), text.size(), 0); }

ImGuiID salted_id(ImGuiID id, std::string_view salt) {
    return ImHashStr(salt.data(), salt.size(), id);
}

// Call it straight after the widget: the toolkit keeps the data of one last item, and the next
// item replaces it.
WidgetResponse last_item_response(bool clicked) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    WidgetResponse r;
    r.id = g.LastItemData.ID;
    r.rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    r.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
    r.hovered = r.enabled && ImGui::IsItemHovered();
    r.held = r.enabled && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    r.clicked = clicked;
    // A click made with the keyboard has no pointer position.
    const bool by_pointer = !clicked || ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    if (ImGui::IsMousePosValid() && by_pointer && (clicked || r.hovered || r.held)) {
        r.pointer = ImGui::GetIO().MousePos;
    }
    return r;
}

// ---- Springs ----------------------------------------------------------------

float spring_value(AnimContext& context, ImGuiID id, float target, float stiffness, float damping) {
    // A long pause counts as at most 1/30 s, so the spring resumes where it was in place of
    // leaping, and a zero time step still moves it by 1 ms.
    const float dt = std::clamp(context.dt, 0.001f, 1.0f / 30);
    WidgetMemory& memory = memory_of(context);
    SpringState state{target, 0};
    if (const SpringState* stored = memory.find<SpringState>(id)) state = *stored;
    float x = state.value, v = state.velocity;
    // Four substeps with the velocity updated before the position keep stiff springs stable. From
    // 1 towards 0.93 with stiffness 700 and a frame of 1/60 s, the first substep has a = -49, v =
    // -0.204 and x = 0.99915.
    const float h = dt / 4;
    for (int i = 0; i < 4; ++i) {
        const float a = -stiffness * (x - target) - damping * v;
        v += h * a;
        x += h * v;
    }
    // The rest tolerance is fixed up to a target of 1000 and grows with it beyond, as floats get
    // coarser there: a target of 4000 gives s = 4 and settles within 0.04. Both distance and speed
    // must be small, or a spring swinging through its target would stop there.
    const float s = std::max(std::fabs(target), 1000.0f) / 1000.0f;
    if (std::fabs(x - target) < 0.01f * s && std::fabs(v) < 0.05f * s) {
        memory.insert(id, SpringState{target, 0});
        return target;
    }
    context.repaint.request(ANIMATION);
    memory.insert(id, SpringState{x, v});
    return x;
}

// Position is sprung as an offset from origin. If a window moves by 50, target and origin both
// move by 50, the offset stays the same and the rectangle follows at once.
Rect spring_rect(AnimContext& context, ImGuiID id, const Rect& target, ImVec2 origin) {
    const float x = spring_value(context, salted_id(id, "x"), target.min.x - origin.x,
                                 PILL_STIFFNESS, PILL_DAMPING);
    const float y = spring_value(context, salted_id(id, "y"), target.min.y - origin.y,
                                 PILL_STIFFNESS, PILL_DAMPING);
    const float w =
        spring_value(context, salted_id(id, "w"), target.width(), PILL_STIFFNESS, PILL_DAMPING);
    const float h =
        spring_value(context, salted_id(id, "h"), target.height(), PILL_STIFFNESS, PILL_DAMPING);
    Rect r;
    r.min = ImVec2(x + origin.x, y + origin.y);
    // The spring is underdamped and can overshoot, so a height shrinking to zero could briefly
    // turn negative and put max above min.
    r.max = ImVec2(r.min.x + w, r.min.y + std::max(h, 0.0f));
    return r;
}

// ---- Press scale ------------------------------------------------------------

std::pair<float, std::optional<Rect>> press_scale(AnimContext& context, ImGuiID press_id) {
    // Reads what record_press_state stored, normally in the frame before, because the scale is
    // needed before the widget is drawn and its response known. Without a record the target is 1
    // and there is no rectangle.
    const PressState* state = memory_of(context).find<PressState>(press_id);
    float target = 1.0f;
    std::optional<Rect> previous;
    if (state != nullptr) {
        // Pressed wins over hovered, since a held widget is usually both.
        target = state->pressed ? 0.93f : state->hovered ? 1.03f : 1.0f;
        previous = state->rect;
    }
    const float s =
        spring_value(context, salted_id(press_id, "scale"), target, QUICK_STIFFNESS, QUICK_DAMPING);
    return {s, previous};
}

void record_press_state(AnimContext& context, ImGuiID press_id, const WidgetResponse& response) {
    memory_of(context).insert(
        press_id, PressState{response.rect, response.held, response.hovered && response.enabled});
}

// ---- Progress values --------------------------------------------------------

float appear_progress(AnimContext& context, ImGuiID id, float delay, float duration) {
    WidgetMemory& memory = memory_of(context);
    const double now = context.time;
    const AppearState* stored = memory.find<AppearState>(id);
    double start = now;
    // Last drawn in frame 41, a widget keeps its start in frame 42 and begins again in frame 43. A
    // second call within one frame also keeps it.
    if (stored != nullptr && stored->last_frame + 1 >= context.frame) start = stored->start;
    memory.insert(id, AppearState{context.frame, start});
    const float p = progress(now, start, delay, duration);
    if (p < 1) context.repaint.request(ANIMATION);
    return ease_out_cubic(p);
}

void track_page_switch(AnimContext& context, uint64_t page_key) {
    WidgetMemory& memory = memory_of(context);
    const PageKey* stored = memory.find<PageKey>(text_id("anim_page_key"));
    if (stored == nullptr || stored->key != page_key) {
        memory.insert(text_id("anim_page_key"), PageKey{page_key});
        memory.insert(text_id("anim_page_t0"), PageSwitchTime{context.time});
    }
    // Reset on every call and not just on a switch: otherwise the count would grow from frame to
    // frame and all blocks would end up with the longest delay.
    memory.insert(text_id("anim_seq"), BlockCounter{0});
}

float page_entry_progress(AnimContext& context, float delay, float duration) {
    const PageSwitchTime* t0 = memory_of(context).find<PageSwitchTime>(text_id("anim_page_t0"));
    if (t0 == nullptr) return 1.0f;
    const float p = progress(context.time, t0->time, delay, duration);
    if (p < 1) context.repaint.request(ANIMATION);
    return ease_out_cubic(p);
}

// Blocks are numbered by call order, so the order of calls sets the order of entrance. Block 3
// waits 0.15 s and ends at 0.47 s; block 8 and all later ones wait 0.4 s and end at 0.72 s.
float staggered_block_progress(AnimContext& context) {
    WidgetMemory& memory = memory_of(context);
    const ImGuiID id = text_id("anim_seq");
    const BlockCounter* stored = memory.find<BlockCounter>(id);
    const uint64_t n = stored != nullptr ? stored->next : 0;
    memory.insert(id, BlockCounter{n + 1});
    const float delay = static_cast<float>(std::min<uint64_t>(n, 8)) * 0.05f;
    return page_entry_progress(context, delay, 0.32f);
}

float flash_progress(AnimContext& context, ImGuiID id, std::string_view text) {
    constexpr double FLASH_SECONDS = 1.2;
    WidgetMemory& memory = memory_of(context);
    const uint64_t hash = fnv1a(text);
    const double now = context.time;
    // Backdated by a whole flash, so a text without a stored entry counts as one whose flash is
    // over.
    double start = now - FLASH_SECONDS;
    if (const FlashState* stored = memory.find<FlashState>(id)) {
        start = stored->hash != hash ? now : stored->start;
    }
    memory.insert(id, FlashState{hash, start});
    const float p = std::clamp(static_cast<float>((now - start) / FLASH_SECONDS), 0.0f, 1.0f);
    if (p < 1) context.repaint.request(ANIMATION);
    return p;
}

float animate_bool(AnimContext& context, ImGuiID id, bool on, float seconds) {
    const float target = on ? 1.0f : 0.0f;
    // The entry is changed in place through the reference. With a frame of 1/60 s and seconds =
    // 0.2, each call moves it by 1/12, so a full change takes twelve calls; seconds of zero or
    // less arrives in one.
    BoolAnimation& state = memory_of(context).get_or_insert(id, BoolAnimation{target});
    const float step = seconds > 0 ? context.dt / seconds : 1.0f;
    state.value = on ? std::min(state.value + step, 1.0f) : std::max(state.value - step, 0.0f);
    // Steps that add up to the whole time end on the end, whatever the
    // rounding of their sum.
    if (std::fabs(state.value - target) < 1e-4f) state.value = target;
    if (state.value != target) context.repaint.request(ANIMATION);
    return state.value;
}

// ---- Easing curves ----------------------------------------------------------

float ease_out_cubic(float t) {
    // Fast at first and slow at the end: t = 0.5 gives u = -0.5 and a result of 0.875.
    const float u = t - 1;
    return u * u * u + 1;
}

std::pair<float, float> bounce_curve(float t) {
    if (t <= 0) return {1.0f, 0.0f};
    if (t < 0.45f) {
        const float f = t / 0.45f;
        return {1 - f * f, 0.0f};
    }
    float tau = t - 0.45f;
    float a = 1;
    // The ball lands at speed 2 / 0.45 and leaves at half of that. The first rebound therefore
    // lasts 2v/g = 0.45 s and peaks at 0.25; each later one has half the speed, half the duration
    // and a quarter of the height. At t = 0.675, tau is 0.225 and the lift is 0.5 - 0.25 = 0.25.
    float v = 1 / 0.45f;
    const float g = 2 / (0.45f * 0.45f);
    // The speed limit ends the loop. The rebounds together last about 0.9 s, so for a later t no
    // bounce would ever outlast tau.
    while (v > 0.02f) {
        const float d = 2 * v / g;
        if (d > tau) {
            const float lift = std::max(v * tau - (g / 2) * tau * tau, 0.0f);
            // The pulse starts at a on landing and fades out over 0.08 s, so 0.04 s after the
            // first landing it is 0.5.
            return {lift, a * std::max(1 - tau / 0.08f, 0.0f)};
        }
        tau -= d;
        a /= 2;
        v /= 2;
    }
    return {0.0f, a * std::max(1 - tau / 0.08f, 0.0f)};
}

// ---- Click ripple -----------------------------------------------------------

ImU32 fade_colour(ImU32 colour, float factor) {
    const float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
    // Rounds to the nearest step: opacity 255 times 0.35 is 89.25 and becomes 89. The clamp keeps
    // a factor above 1 from spilling into other channels.
    const float scaled = std::trunc(alpha * factor + 0.5f);
    const auto a = static_cast<ImU32>(std::clamp(scaled, 0.0f, 255.0f));
    return (colour & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

void draw_click_ripple(AnimContext& context, ImDrawList* list, const WidgetResponse& response,
                       ImU32 colour) {
    constexpr double RIPPLE_SECONDS = 0.45;
    WidgetMemory& memory = memory_of(context);
    const ImGuiID id = salted_id(response.id, "ripple");
    // Stored before the lookup below, so the ripple runs from the frame of the click, and a new
    // click replaces a running one.
    if (response.clicked && response.pointer) {
        memory.insert(id, RippleState{*response.pointer, context.time});
    }
    const RippleState* state = memory.find<RippleState>(id);
    if (state == nullptr) return;
    const float p =
        std::clamp(static_cast<float>((context.time - state->start) / RIPPLE_SECONDS), 0.0f, 1.0f);
    if (p >= 1) return;
    context.repaint.request(ANIMATION);
    // Checked after the repaint request, so a frame without a draw list still keeps the animation
    // going.
    if (list == nullptr) return;
    const float e = ease_out_cubic(p);
    // Grows to the longer side while fading. For a 100 by 30 widget halfway through, e is 0.875,
    // the radius 87.5 and the opacity factor about 0.044.
    const float radius = e * std::max(response.rect.width(), response.rect.height());
    list->PushClipRect(response.rect.min, response.rect.max, true);
    list->AddCircleFilled(state->point, radius, fade_colour(colour, 0.35f * (1 - e)));
    list->PopClipRect();
}

// ---- Polylines --------------------------------------------------------------

std::vector<ImVec2> trim_polyline(const std::vector<ImVec2>& points, float fraction) {
    if (points.size() < 2 || fraction >= 1) return points;
    float total = 0;
    for (size_t i = 1; i < points.size(); ++i) total += length(points[i - 1], points[i]);
    // For (0,0), (10,0), (10,10) and fraction 0.75, r is 15 of 20. The first segment is copied
    // whole and leaves 5, so the cut falls halfway along the second, at (10,5).
    float r = fraction * total;
    std::vector<ImVec2> out{points.front()};
    for (size_t i = 1; i < points.size(); ++i) {
        const ImVec2 a = points[i - 1], b = points[i];
        const float g = length(a, b);
        if (r <= g) {
            // Repeated points make a segment of length zero, which must not be divided by.
            const float share = g > 0 ? r / g : 0.0f;
            out.emplace_back(a.x + (b.x - a.x) * share, a.y + (b.y - a.y) * share);
            return out;
        }
        out.push_back(b);
        r -= g;
    }
    // Reached when rounding leaves r slightly longer than the last segment; the whole line is then
    // returned.
    return out;
}

float polyline_fraction_at(const std::vector<ImVec2>& points, size_t n) {
    if (points.size() < 2) return 0;
    float total = 0;
    for (size_t i = 1; i < points.size(); ++i) total += length(points[i - 1], points[i]);
    // Points that all coincide have no length to share out.
    if (!(total > 0)) return 0;
    // An n past the end counts as the last point and gives 1. With the three points above, n = 1
    // gives 10 / 20 = 0.5, the fraction at which trim_polyline stops on that point.
    const size_t segments = std::min(n, points.size() - 1);
    float part = 0;
    for (size_t i = 1; i <= segments; ++i) part += length(points[i - 1], points[i]);
    return part / total;
}

}  // namespace qm
