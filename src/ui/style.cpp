#include "ui/style.h"

#include <imgui.h>

namespace qm {

namespace {
float current_ppp = 1.0f;
}

float pixels_per_point() { return current_ppp; }

void set_pixels_per_point(float value) { current_ppp = value > 0 ? value : 1.0f; }

void apply_base_style(ImGuiStyle& style) {
    style = ImGuiStyle();
    ImGui::StyleColorsLight(&style);
    style.ItemSpacing = ImVec2(8, 7);
    // 14-point text inside 7 points above and below gives the 28-point
    // widget height.
    style.FramePadding = ImVec2(12, (WIDGET_HEIGHT - 14) / 2);
    style.WindowPadding = ImVec2(16, 16);
    style.ScrollbarSize = 6;
    style.ScrollbarRounding = 0;
    style.ScaleAllSizes(current_ppp);
}

void vertical_gap(float points) {
    // The cursor already stands one item spacing below the last item.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points * current_ppp -
                         ImGui::GetStyle().ItemSpacing.y);
}

}  // namespace qm
