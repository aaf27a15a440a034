#include "ui/pages/placeholder_pages.h"

#include <imgui.h>

#include <string_view>

#include "ui/fonts.h"
#include "ui/item_log.h"

namespace qm {

namespace {

void placeholder(std::string_view title, float stretch) {
    if (stretch != 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + stretch);
    label_text(title, text_styles().heading);
    label_text("Not available yet.", text_styles().body);
}

}  // namespace

void draw_global_pnl_page(App&, float stretch) { placeholder("Global P&L", stretch); }

}  // namespace qm
