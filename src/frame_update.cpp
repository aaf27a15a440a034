#include "frame_update.h"

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/navigation.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

constexpr ImU32 BACKGROUND = IM_COL32(0xF4, 0xF6, 0xF9, 0xFF);
constexpr ImU32 SURFACE = IM_COL32(0xFF, 0xFF, 0xFF, 0xFF);
constexpr ImU32 BORDER = IM_COL32(0xDD, 0xE2, 0xEA, 0xFF);
const ImVec4 MUTED = ImVec4(0x66 / 255.f, 0x70 / 255.f, 0x85 / 255.f, 1);

// The book (or its absence) and the page it is on.
void draw_book_summary(const App& app) {
    const TextStyles& styles = text_styles();
    if (app.book) {
        label_text(app.book->name, styles.heading);
        std::string_view page = nav_label_for(app.page);
        if (page.empty()) page = page_variant_name(app.page);
        ImGui::PushStyleColor(ImGuiCol_Text, MUTED);
        label_text(page, styles.body);
        ImGui::PopStyleColor();
    } else {
        label_text(app.brand.name, styles.heading);
        ImGui::PushStyleColor(ImGuiCol_Text, MUTED);
        label_text("No account is open", styles.body);
        ImGui::PopStyleColor();
    }
}

// The status line in a bar along the bottom of the window; returns the
// bar's height.
float draw_status_line(const App& app, const ImGuiViewport& viewport) {
    const TextStyles& styles = text_styles();
    const float ppp = pixels_per_point();
    ImGui::SetNextWindowPos(ImVec2(viewport.WorkPos.x, viewport.WorkPos.y + viewport.WorkSize.y),
                            ImGuiCond_Always, ImVec2(0, 1));
    const float height = styles.body->FontSize + 8 * ppp;
    ImGui::SetNextWindowSize(ImVec2(viewport.WorkSize.x, height));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, SURFACE);
    ImGui::PushStyleColor(ImGuiCol_Border, BORDER);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * ppp, 4 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin("status", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    label_text(app.status_line.empty() ? std::string_view(" ") : std::string_view(app.status_line),
               styles.body);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    return height;
}

}  // namespace

void update_app(App& app, FrameContext& ctx) {
    // Before anything is drawn: the look applies to the whole frame.
    sync_theme(app.theme, ctx.desktop);
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float status_height = draw_status_line(app, viewport);

    ImGui::SetNextWindowPos(viewport.WorkPos);
    ImGui::SetNextWindowSize(ImVec2(viewport.WorkSize.x, viewport.WorkSize.y - status_height));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, BACKGROUND);
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32 * ppp, 32 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw_book_summary(app);
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace qm
