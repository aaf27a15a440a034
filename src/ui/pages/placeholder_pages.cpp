/*
 * Prints fixed text in place of page bodies, mostly through one shared helper, and neither reads
 * nor changes any App state.
 */
#include "ui/pages/placeholder_pages.h"

#include <imgui.h>

#include <string_view>

#include "ui/fonts.h"
#include "ui/item_log.h"

namespace qm {

namespace {

void placeholder(std::string_view title, float stretch) {
    // Both lines are laid out from the cursor, so one move shifts them together. Callers without
    // an offset pass 0, which leaves the cursor alone.
    if (stretch != 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + stretch);
    label_text(title, text_styles().heading);
    label_text("Not available yet.", text_styles().body);
}

}  // namespace

void draw_trade_score_page(App&, float stretch) { placeholder("Trade score", stretch); }

void draw_rating_page(App&) { placeholder("Rating", 0); }

void draw_progress_by_selector(ScoreRange&, std::string&, std::string&) {}

void draw_backup_section(App& app) {
    draw_drive_backup_card(app);
    draw_backup_status_line(app);
}

void draw_drive_backup_card(App&) { placeholder("Google Drive", 0); }

void draw_backup_status_line(App&) { placeholder("Backups", 0); }

void draw_restore_confirm_dialog(const DriveFile&, bool&, bool&) {
    label_text("Restore this backup?", text_styles().body);
}

}  // namespace qm
