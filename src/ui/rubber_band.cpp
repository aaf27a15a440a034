/*
 * Turns wheel movement at either end of a scroll area into a stretch that a spring later pulls
 * back to zero. Each frame judges the wheel by the viewport and end flags the previous frame
 * stored, hands the stretch to the content callback, then measures the child window and stores
 * fresh flags. The stretch and the band's state are separate widget memory entries.
 */
#include "ui/rubber_band.h"

#include <algorithm>
#include <cmath>

#include "ui/page_dispatcher.h"
#include "ui/style.h"

namespace qm {

float rubber_wheel_points(const Rect& viewport) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || !ImGui::IsMousePosValid(&io.MousePos)) return 0;
    const ImVec2 p = io.MousePos;
    if (p.x < viewport.min.x || p.x > viewport.max.x || p.y < viewport.min.y ||
        p.y > viewport.max.y) {
        return 0;
    }
    return io.MouseWheel * WHEEL_LINE_POINTS * pixels_per_point();
}

ImGuiID rubber_band_id(ImGuiID parent, std::string_view key) {
    return salted_id(salted_id(parent, "rubber"), key);
}

void rubber_band_scroll_area(std::string_view id, ImGuiID band_id,
                             const std::function<void(float stretch)>& content) {
    AnimContext ctx = ui_anim_context();
    WidgetMemory& memory = *ctx.memory;
    const ImGuiID stretch_id = salted_id(band_id, "stretch");
    RubberBandState* saved = memory.find<RubberBandState>(band_id);
    RubberBandState state = saved != nullptr ? *saved : RubberBandState{};
    const float ppp = pixels_per_point();

    // A band with no saved state ignores the wheel, as its viewport has not been measured yet.
    const float wheel = saved != nullptr ? rubber_wheel_points(state.viewport) / ppp : 0;
    const SpringState* spring = memory.find<SpringState>(stretch_id);
    float s = spring != nullptr ? spring->value : 0;
    if ((wheel > 0 && state.at_top) || (wheel < 0 && state.at_bottom)) {
        s = rubber_stretch_after(s, wheel);
        memory.insert(stretch_id, SpringState{s, 0});
        ctx.repaint.request("rubber band");
        state.last_push = ctx.time;
    }
    // During the hold the spring is not stepped, so the stretch stays put; the repaint request
    // keeps frames coming until the release.
    if (state.last_push > 0 && ctx.time - state.last_push < RUBBER_HOLD) {
        ctx.repaint.request("rubber band");
    } else {
        s = spring_value(ctx, stretch_id, 0, RUBBER_STIFFNESS, RUBBER_DAMPING);
    }

    const std::string child(id);
    ImGui::BeginChild(child.c_str(), ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    content(s);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    state.viewport = Rect{pos, ImVec2(pos.x + size.x, pos.y + size.y)};
    const float offset = ImGui::GetScrollY() / ppp;
    const float max_offset = std::max(ImGui::GetScrollMaxY(), 0.0f) / ppp;
    // Half a point of tolerance absorbs rounding. Content that fits has max_offset 0, so both
    // flags hold and it can be pulled either way.
    state.at_top = offset <= 0.5f;
    state.at_bottom = offset >= max_offset - 0.5f;
    ImGui::EndChild();
    memory.insert(band_id, state);
}

}  // namespace qm
