// The Backup section of the home screen: the Google Drive card (connect,
// the waiting sign-in, the connected account, disconnect), the Backups card
// (status, the list of backups with "Restore…") and the question "Restore
// this backup?". The cards only read the App and set the frame's flags;
// draw_backup_section acts on them after drawing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app.h"
#include "platform/gui/frame_context.h"

namespace qm {

// The Drive card's clicks of one frame.
struct DriveCardFlags {
    bool connect = false;
    bool open_again = false;
    bool cancel = false;
    bool disconnect = false;
};

// The Backups card's clicks of one frame.
struct BackupsCardFlags {
    bool refresh = false;
    bool back_up_all = false;
    std::optional<DriveFile> chosen;
};

// A backup's size: below 1,048,576 bytes "{} KB" (rounded up), else
// "{:.1f} MB".
std::string backup_size_text(uint64_t bytes);

// The Google Drive card's content.
void draw_drive_backup_card(const App& app, DriveCardFlags& flags);

// The Backups card's content: title row, status line, restoring line, list.
void draw_backup_status_line(const App& app, BackupsCardFlags& flags);

// The content of "Restore this backup?"; sets the flag of the button pressed.
void draw_restore_confirm_dialog(const DriveFile& file, bool target_exists,
                                 const std::filesystem::path& target, bool target_is_open_book,
                                 bool& restore, bool& cancel);

// The whole section in its cards, then what the clicks ask for.
void draw_backup_section(App& app, FrameContext& frame);

}  // namespace qm
