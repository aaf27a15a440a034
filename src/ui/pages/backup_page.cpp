/*
 * Draws the backup cards and carries out what their buttons ask for. draw_backup_section runs once
 * a frame: it draws the cards, which note clicks in flag structs, then the restore question while
 * app.pending_restore is set, and last turns the flags into calls that start or stop Drive work. A
 * restore therefore spans frames: a click in the table fills pending_restore, a later frame asks
 * the question, and its answer clears pending_restore and may start the download. Jobs, messages
 * and the list of backups live in the App, so the drawing code keeps nothing between frames.
 */
#include "ui/pages/backup_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "app_backup.h"
#include "app_drive.h"
#include "db/book_files.h"
#include "gdrive/book_backup.h"
#include "gdrive/drive_client.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/home_screen.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

constexpr float SMALL = 12.5f;

// The gap on screen is larger than the points given, since ImGui adds its item spacing after the
// Dummy.
void space(float points) { ImGui::Dummy(ImVec2(0, points * pixels_per_point())); }

// Wrapped at the card's inner edge.
void wrapped(std::string_view text, float size, std::optional<ImU32> colour = std::nullopt) {
    ScopedFont font(FontFamily::Proportional, size);
    // Without a colour the text keeps the current style's; the pop below tests the same condition,
    // so that the style stack stays balanced.
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::PushTextWrapPos(0);
    wrapped_text(text);
    ImGui::PopTextWrapPos();
    if (colour) ImGui::PopStyleColor();
}

// Asks about the item submitted last, so the call must come straight after the widget it explains.
void hover_text(const char* text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    label_text(text);
    ImGui::EndTooltip();
}

std::string local_time_text(const DriveFile& file) { return format_timestamp_short(file); }

// Fills chosen with a copy of the clicked row's file and otherwise leaves it alone. A copy is
// needed because the choice waits in app.pending_restore over several frames, while "Refresh" may
// drop the list it came from.
void draw_drive_backups_table(const std::vector<DriveFile>& backups, bool restore_running,
                              std::optional<DriveFile>& chosen) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // Cell padding counts on both sides, which gives 24 points between columns and 6 between rows.
    // BeginTable reads it, so it is pushed before; the pop stands outside the if because the push
    // is unconditional.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * ppp, 3 * ppp));
    if (ImGui::BeginTable("backups", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* head : {"ACCOUNT FILE", "TAKEN", "SIZE", ""}) {
            ImGui::TableNextColumn();
            // The button column has an empty heading: its cell is taken, but no text is drawn.
            if (*head) styled_text(head, FontFamily::Semibold, 11.5f, palette.muted);
        }
        for (size_t i = 0; i < backups.size(); ++i) {
            const DriveFile& file = backups[i];
            // The rows' buttons share one label, so the index tells their ImGui ids apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            styled_text(find_app_property(file, "qm_file"), FontFamily::Proportional, 14);
            ImGui::TableNextColumn();
            styled_text(local_time_text(file), FontFamily::Proportional, 14);
            ImGui::TableNextColumn();
            styled_text(backup_size_text(file.size), FontFamily::Proportional, 14);
            ImGui::TableNextColumn();
            // While a restore runs the buttons are left out, so no second one can be chosen here.
            if (!restore_running && small_press_button("Restore…").clicked) chosen = file;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// "restore_confirm", centred, the screen dimmed behind; only its buttons
// close it.
void show_restore_question(const DriveFile& file, bool exists, const std::filesystem::path& target,
                           bool is_open, bool& restore, bool& cancel) {
    constexpr const char* NAME = "restore_confirm";
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // Opens the popup whenever it is not open, so the question stays up for as long as the caller
    // keeps calling, that is while app.pending_restore is set. After an answer the caller must
    // clear pending_restore in the same frame, or the next frame would open the question again.
    if (!ImGui::IsPopupOpen(NAME)) ImGui::OpenPopup(NAME);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of one half puts the box's middle on the viewport's centre, and ImGuiCond_Always
    // repeats this as the box resizes to its content.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Width runs from 360 points to 60% of the viewport: at one pixel per point a 1000 pixel
    // viewport allows 360 to 600. In a 500 pixel one 60% would be 300, so the max keeps the upper
    // limit at 360, not below the lower one.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(360 * ppp, 0),
        ImVec2(std::max(360 * ppp, viewport->Size.x * 0.6f), viewport->Size.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * ppp, 18 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10 * ppp);
    ImGui::PushStyleColor(ImGuiCol_Border, palette.border);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 100));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // The null second argument means there is no open flag for ImGui to clear, so closing is left
    // to the buttons.
    const bool shown = ImGui::BeginPopupModal(NAME, nullptr, flags);
    // Popped before the early return, so both paths leave the stacks balanced and the content does
    // not inherit the window's styles. EndPopup may be called only when BeginPopupModal returned
    // true.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    if (!shown) return;
    // The widest box less 40 points, 600 - 40 = 560 in the example above. It holds for text that
    // sets no wrap position itself; wrapped() pushes its own.
    ImGui::PushTextWrapPos(std::max(360 * ppp, viewport->Size.x * 0.6f) - 40 * ppp);
    draw_restore_confirm_dialog(file, exists, target, is_open, restore, cancel);
    ImGui::PopTextWrapPos();
    if (restore || cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace

// Adding 1023 before the division rounds up: 1 byte gives "1 KB", 1025 give "2 KB" and 0 gives "0
// KB". The last value before megabytes, 1,048,575, reads "1024 KB"; 1,572,864 reads "1.5 MB".
std::string backup_size_text(uint64_t bytes) {
    constexpr uint64_t MIB = 1'048'576;
    if (bytes < MIB) return fmt::format("{} KB", (bytes + 1023) / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(MIB));
}

// Draws one of four states, tested in this order: no client credentials, not connected, waiting
// for the browser sign-in, connected. A sign-in that is present wins over a wait that is still
// set.
void draw_drive_backup_card(const App& app, DriveCardFlags& flags) {
    const ThemePalette& palette = palette_for();
    styled_text("Backup to Google Drive", FontFamily::Semibold, 17);
    space(6);
    if (!drive_client_credentials()) {
        wrapped(
            fmt::format("Google Drive backup is not set up in this copy of {}.", app.brand.name),
            14, palette.warn);
    } else if (!app.drive_sign_in && !app.drive_sign_in_wait) {
        wrapped(fmt::format("Back up your account files to your own Google Drive. {} can see only "
                            "the files it puts there.",
                            app.brand.name),
                14, palette.muted);
        space(8);
        if (primary_button("Connect Google Drive").clicked) flags.connect = true;
    } else if (!app.drive_sign_in) {
        wrapped("Waiting for you to sign in to Google in your browser…", 14);
        space(8);
        if (press_button("Open the sign-in page again").clicked) flags.open_again = true;
        ImGui::SameLine();
        if (press_button("Cancel").clicked) flags.cancel = true;
    } else {
        const std::string& email = app.drive_sign_in->email;
        wrapped(fmt::format("Connected as {}", email.empty() ? "your Google account" : email), 14);
        space(4);
        wrapped(
            "Backups go to the folder \"KROVE Backups\" in your Drive. One is made after each "
            "import or rebuild, and when an account opens, but only if the books changed since "
            "the last one. Kept: the latest 3, the latest of each of the last 7 days and the "
            "latest of each of the last 3 months.",
            SMALL, palette.muted);
        space(8);
        if (press_button_rich({"Disconnect", FontFamily::Proportional, 14, palette.bad}).clicked) {
            flags.disconnect = true;
        }
        hover_text("Stops backups from this computer. Backups already on Drive stay there.");
    }
    // Stands outside the states above, so a message shows in whichever of them is current.
    if (!app.drive_message.empty()) {
        space(6);
        wrapped(app.drive_message, SMALL, app.drive_message_is_error ? palette.bad : palette.muted);
    }
}

void draw_backup_status_line(const App& app, BackupsCardFlags& flags) {
    const ThemePalette& palette = palette_for();
    styled_text("Backups", FontFamily::Semibold, 16);
    ImGui::SameLine(0, 16 * pixels_per_point());
    if (small_press_button("Refresh").clicked) flags.refresh = true;
    ImGui::SameLine();
    if (small_press_button("Back up all accounts").clicked) flags.back_up_all = true;
    hover_text("Checks every account file on this computer and backs up those that changed");
    space(6);
    // A running check hides the last result, and the check of all accounts goes before that of a
    // single one.
    if (app.backup_all_job) {
        wrapped("Checking every account file for changes…", 14, palette.muted);
    } else if (app.backup_job) {
        wrapped("Checking for changes…", 14, palette.muted);
    } else if (!app.backup_message.empty()) {
        // The colour is judged by the text itself: a failure shows as bad only if the code that
        // sets backup_message begins it with "Backup failed".
        wrapped(app.backup_message, 14,
                app.backup_message.starts_with("Backup failed") ? palette.bad : palette.muted);
    }
    // Not part of the chain above, so a restore can be shown beside a backup that is running.
    if (app.restore_job) {
        wrapped(
            fmt::format("Restoring the backup of {}…", local_time_text(app.restore_job->backup)),
            14, palette.accent);
    }
    space(6);
    // No value means that the list has not been read yet, while an empty list means there are no
    // backups. The error is looked at only when a value is present, so a failed listing has to set
    // drive_backups as well as drive_list_error to be seen.
    if (!app.drive_backups) {
        wrapped("Reading your backups…", 14, palette.muted);
    } else if (!app.drive_list_error.empty()) {
        wrapped(app.drive_list_error, 14, palette.bad);
    } else if (!app.drive_backups->empty()) {
        draw_drive_backups_table(*app.drive_backups, app.restore_job.has_value(), flags.chosen);
    } else {
        wrapped("No backups yet.", 14, palette.muted);
    }
}

void draw_restore_confirm_dialog(const DriveFile& file, bool target_exists,
                                 const std::filesystem::path& target, bool target_is_open_book,
                                 bool& restore, bool& cancel) {
    const ThemePalette& palette = palette_for();
    styled_text("Restore this backup?", FontFamily::Semibold, 17);
    space(4);
    wrapped(fmt::format("{}, taken {}", find_app_property(file, "qm_file"), local_time_text(file)),
            14);
    space(4);
    if (target_exists) {
        wrapped(fmt::format("It replaces {}{}. The current file is kept in the backups folder "
                            "first, so this can be undone.",
                            target.string(), target_is_open_book ? " (the account open now)" : ""),
                14, palette.warn);
    } else {
        wrapped(fmt::format("It is saved as {}.", target.string()), 14, palette.muted);
    }
    space(12);
    if (primary_button("Restore").clicked) restore = true;
    ImGui::SameLine();
    if (press_button("Cancel").clicked) cancel = true;
}

void draw_backup_section(App& app, FrameContext& frame) {
    const float width = ImGui::GetContentRegionAvail().x;
    // Fresh flags in each frame make a click count once.
    DriveCardFlags drive;
    BackupsCardFlags backups;
    draw_home_card(width, 0, [&] { draw_drive_backup_card(app, drive); });
    if (app.drive_sign_in) {
        space(12);
        draw_home_card(width, 0, [&] { draw_backup_status_line(app, backups); });
    }
    bool restore = false;
    bool cancel = false;
    // Worked out again in each frame, so the path the question shows is the one the restore below
    // writes to.
    std::optional<std::filesystem::path> target;
    if (app.pending_restore) {
        // Empty when no book is open, which also makes is_open false below.
        const std::filesystem::path open_path = app.book ? app.book->path : std::filesystem::path();
        Result<std::filesystem::path> worked_out = restore_target_path(
            resolve_books_folder(), open_path, find_app_property(*app.pending_restore, "qm_file"));
        if (!worked_out) {
            app.status_line = fmt::format("Restore failed: {}", worked_out.error());
            // Dropping the request stops the same failure from being reported again in the next
            // frame; the question is not shown.
            app.pending_restore.reset();
        } else {
            target = *worked_out;
            std::error_code ec;
            // The error_code overload of status reports a failed lookup through ec instead of
            // throwing out of the frame.
            const bool exists = std::filesystem::exists(std::filesystem::status(*target, ec));
            // Compares the paths as written, without asking the file system. The result changes
            // only the question's wording.
            const bool is_open = !open_path.empty() && open_path == *target;
            show_restore_question(*app.pending_restore, exists, *target, is_open, restore, cancel);
        }
    }

    // A refresh is ignored while a listing runs. Dropping the old list makes the card say "Reading
    // your backups…" until a new one arrives.
    if (backups.refresh && !app.drive_list_job) {
        app.drive_backups.reset();
        start_drive_listing(app, frame.repaint);
    } else if (app.drive_sign_in && !app.drive_list_job && !app.drive_backups) {
        start_drive_listing(app, frame.repaint);
    }
    if (backups.back_up_all) app.back_up_all_requested = true;
    if (drive.connect) start_drive_sign_in(app, frame.repaint, frame.services.open_in_browser);
    if (drive.open_again) reopen_drive_sign_in_page(app, frame.services.open_in_browser);
    if (drive.cancel) cancel_drive_sign_in(app);
    if (drive.disconnect) disconnect_drive(app);
    // Set after the question's turn in this frame, so the question first appears in the next one.
    if (backups.chosen) app.pending_restore = std::move(backups.chosen);
    if (cancel) app.pending_restore.reset();
    // The button can be pressed only in a question that was drawn with a target; the tests guard
    // the two dereferences below.
    if (restore && app.pending_restore && target) {
        // Taken out before the reset, since the file is still needed. Moving from an optional's
        // content leaves it engaged, so without the reset the question would come back.
        const DriveFile file = std::move(*app.pending_restore);
        app.pending_restore.reset();
        app.status_line = fmt::format("Downloading the backup of {}…", local_time_text(file));
        start_drive_restore(app, file, *target, frame.repaint);
    }
}

}  // namespace qm
