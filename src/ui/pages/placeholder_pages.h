// Page bodies whose subsystems are still to come: each draws its heading
// and a line saying the page is not available yet, so that the dispatcher
// and the home screen can already call them.
//
// `stretch` is the rubber-band offset: every shape the page draws moves
// down by it.
#pragma once

#include <cstdint>
#include <string>

#include "app.h"
#include "ui/score_filters_bar.h"

namespace qm {

void draw_trade_score_page(App& app, float stretch);
void draw_rating_page(App& app);
// The "Progress by" choice (Day ... Custom) with the From and To fields.
void draw_progress_by_selector(ScoreRange& range, std::string& from, std::string& to);

// The Backup section of the home screen and its cards.
void draw_backup_section(App& app);
void draw_drive_backup_card(App& app);
void draw_backup_status_line(App& app);
// The content of "Restore this backup?"; sets the flag of the button pressed.
void draw_restore_confirm_dialog(const DriveFile& file, bool& restore, bool& cancel);

}  // namespace qm
