/*
 * Runs the on-screen side of the repaint diagnostics inside an ImGui frame. The step handles the
 * toggle, passes the frame's causes to the counter, asks for the next frame and draws a window
 * pinned to the lower right. Everything it shows comes from the app's RepaintDebug, where the
 * counter leaves the figures of the last finished second, so the overlay trails the frames being
 * counted now.
 */
#include "repaint_debug.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app.h"
#include "platform/gui/frame_context.h"
#include "ui/fonts.h"
#include "ui/item_log.h"

namespace qm {

// ---- 1. The page label ----------------------------------------------------------

std::string repaint_page_label(const App& app) {
    if (!app.book) return "Start";
    return std::string(page_variant_name(app.page));
}

// ---- 2. The frame step ----------------------------------------------------------

namespace {

void overlay_line(const std::string& text, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Unformatted, because a page name, reason or path may hold a percent sign.
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    log_item(text);
}

}  // namespace

void draw_repaint_debug_overlay(uint32_t fps, const CauseCounts& last_causes, std::string_view page,
                                const std::filesystem::path& log_path) {
    // An invisible item that keeps the auto-sized window at least 520 wide, so short lines do not
    // shrink it.
    ImGui::Dummy(ImVec2(520, 0));
    {
        ScopedFont mono(FontFamily::Monospace, 13);
        const std::string header = fmt::format("Repaint debug · {} · {} fps", page, fps);
        const ImU32 colour = fps >= 4 ? IM_COL32(230, 103, 103, 255) : IM_COL32(76, 195, 138, 255);
        overlay_line(header, colour);
        // No bold monospace face is bundled: the header is struck twice.
        const ImVec2 at = ImGui::GetItemRectMin();
        // Goes straight to the draw list, one pixel to the right, so the second strike takes no
        // layout space.
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 1, at.y), colour, header.c_str());
    }
    {
        ScopedFont mono(FontFamily::Monospace, 11.5f);
        const ImU32 grey = IM_COL32(220, 220, 220, 255);
        if (last_causes.empty()) overlay_line("idle: nothing asked for frames", grey);
        // The causes arrive sorted by falling count, so the cut at 14 drops the least frequent.
        const size_t shown = std::min<size_t>(last_causes.size(), 14);
        for (size_t i = 0; i < shown; ++i) {
            overlay_line(fmt::format("{:>4}x {}", last_causes[i].second, last_causes[i].first),
                         grey);
        }
    }
    ScopedFont small(FontFamily::Proportional, 10.5f);
    overlay_line(fmt::format("Ctrl+Shift+F12 hides · log in {}", log_path.string()),
                 IM_COL32(160, 160, 160, 255));
}

void run_repaint_diagnostics(App& app, FrameContext& ctx) {
    RepaintDebug& debug = app.repaint_debug;
    const std::string page = repaint_page_label(app);
    const ImGuiIO& io = ImGui::GetIO();
    // The false turns key repeat off; otherwise holding the keys would flip the state over and
    // over.
    if (io.KeyCtrl && io.KeyShift && ImGui::IsKeyPressed(GLFW_KEY_F12, false)) {
        set_repaint_debug(debug, !debug.enabled);
    }
    // Tested after the toggle, so the frame that switches on is already counted and the one that
    // switches off draws nothing.
    if (!debug.enabled) return;
    count_repaint_frame(debug, ImGui::GetTime(), ctx.repaint.frame_causes(), page);
    // Keeps the seconds ending in an idle window; asked from this file, so
    // never counted.
    ctx.repaint.request_after(1.0, "repaint debug second");

    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    // The pivot (1, 1) pins the window's lower right corner, so it grows up and to the left as
    // causes are added. In a 1280 x 720 viewport at the origin that corner sits at (1266, 676).
    ImGui::SetNextWindowPos(
        ImVec2(viewport.Pos.x + viewport.Size.x - 14, viewport.Pos.y + viewport.Size.y - 44),
        ImGuiCond_Always, ImVec2(1, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 215));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // NoInputs lets the mouse reach the panels underneath, and NoSavedSettings keeps the window
    // out of ImGui's settings file.
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("repaint_debug", nullptr, flags)) {
        // Above the panels the rest of the frame lays out.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        draw_repaint_debug_overlay(debug.fps, debug.last_causes, page, debug.log_path);
    }
    // ImGui requires End even when Begin returned false, and the pops must match the three style
    // variables and one colour pushed above.
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace qm
