#include "ui/shell_panels.h"

#include <fmt/format.h>

#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/navigation.h"

namespace qm {

void run_repaint_diagnostics(App&) {}

void draw_home_nav(App& app) { label_text(app.brand.name, text_styles().heading); }

void draw_home_panel(App&) { label_text("No account is open", text_styles().body); }

void draw_nav_panel(App& app) {
    if (app.book) label_text(app.book->name, text_styles().heading);
}

void draw_top_bar(App& app) {
    std::string_view page = nav_label_for(app.page);
    if (page.empty()) page = page_variant_name(app.page);
    label_text(page, text_styles().heading);
}

void draw_status_bar(App&, const std::string& status_line, ImU32 muted, ImU32) {
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    label_text(status_line.empty() ? std::string_view(" ") : std::string_view(status_line),
               text_styles().body);
    ImGui::PopStyleColor();
}

}  // namespace qm
