/*
 * Runs Drive backups and restores from the UI thread. Worker threads do the transfers and send
 * their results through job channels; poll_backup_jobs collects these once a frame and turns them
 * into messages and other App fields. A filled job slot marks a job as running, so each slot is
 * filled only after its thread has started. Results are applied before new jobs are considered.
 * The steps share the fingerprints, keyed by book path and handed to the backup workers, and
 * drive_backups, which is dropped after an upload or a restore.
 */
#include "app_backup.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "app_jobs.h"
#include "db/book_files.h"
#include "gdrive/book_backup.h"
#include "gdrive/drive_sign_in_file.h"

namespace qm {

namespace {

// As the Backup section shows a backup's time: "%d %b %Y, %H:%M", local.
std::string taken_time(const DriveFile& backup) {
    return format_date_time(utc_to_local(backup.created), "%d %b %Y, %H:%M");
}

// The fingerprints and the listing may belong to the account connected before, so a successful
// sign-in drops both, and the back-up of all it asks for starts with no known fingerprints. A
// failure leaves any earlier sign-in in place.
void apply_sign_in_result(App& app, DriveSignInResult result) {
    if (result.sign_in) {
        app.drive_message.clear();
        app.drive_message_is_error = false;
        app.drive_sign_in = std::move(*result.sign_in);
        app.last_backup_fingerprints.clear();
        app.drive_backups.reset();
        app.back_up_all_requested = true;
    } else {
        app.status_log.push_back(
            fmt::format("Google Drive sign-in failed: {}", result.sign_in.error()));
        app.drive_message = result.sign_in.error();
        app.drive_message_is_error = true;
    }
}

// Only Unchanged and Uploaded store a fingerprint. After a failure the map keeps the earlier one,
// so the next backup of this book is started with the same value as before.
void apply_backup_outcome(App& app, const std::filesystem::path& book, BackupOutcome outcome) {
    switch (outcome.kind) {
        case BackupOutcome::Kind::NotConnected:
            return;
        case BackupOutcome::Kind::Unchanged:
            app.last_backup_fingerprints[book.string()] = std::move(outcome.fingerprint);
            // An earlier message, such as the time of the last upload, tells more than this one
            // and is left standing.
            if (app.backup_message.empty()) {
                app.backup_message = "Up to date: no changes since the latest backup";
            }
            return;
        case BackupOutcome::Kind::Uploaded:
            app.last_backup_fingerprints[book.string()] = std::move(outcome.fingerprint);
            app.backup_message = fmt::format("Backed up {} at {}", outcome.file_name,
                                             format_date_time(local_now(), "%H:%M"));
            if (outcome.pruned > 0) {
                app.backup_message += fmt::format("; {} older backup(s) removed", outcome.pruned);
            }
            app.status_log.push_back(fmt::format("Google Drive backup: {}", outcome.file_name));
            app.drive_backups.reset();
            return;
        case BackupOutcome::Kind::Failed:
            app.backup_message = fmt::format("Backup failed: {}", outcome.message);
            app.status_line = fmt::format("Google Drive backup failed: {}", outcome.message);
            app.status_log.push_back(app.status_line);
            return;
    }
}

// Folds the outcomes of many books into one message. With three books uploaded, one unchanged and
// book A failing with "timeout", it reads "Backup failed for 1 account(s) (A: timeout); All
// accounts: 3 backed up, 1 unchanged".
void apply_backup_all_result(App& app, BackupAllResult result) {
    size_t backed_up = 0;
    size_t unchanged = 0;
    std::vector<std::string> failures;
    for (auto& [path, outcome] : result.outcomes) {
        const std::string stem = file_stem_string(path);
        switch (outcome.kind) {
            case BackupOutcome::Kind::Failed:
                app.status_log.push_back(
                    fmt::format("Google Drive backup of {} failed: {}", stem, outcome.message));
                failures.push_back(fmt::format("{}: {}", stem, outcome.message));
                break;
            // Counted in neither figure, so the totals can come to less than the number of books.
            case BackupOutcome::Kind::NotConnected:
                break;
            case BackupOutcome::Kind::Unchanged:
                ++unchanged;
                app.last_backup_fingerprints[path.string()] = std::move(outcome.fingerprint);
                break;
            case BackupOutcome::Kind::Uploaded:
                ++backed_up;
                app.last_backup_fingerprints[path.string()] = std::move(outcome.fingerprint);
                app.status_log.push_back(fmt::format("Google Drive backup: {}", outcome.file_name));
                break;
        }
    }
    app.backup_message =
        fmt::format("All accounts: {} backed up, {} unchanged", backed_up, unchanged);
    if (!failures.empty()) {
        app.backup_message =
            fmt::format("Backup failed for {} account(s) ({}); {}", failures.size(),
                        fmt::join(failures, "; "), app.backup_message);
    }
    app.status_line = app.backup_message;
    // Dropped even when nothing was uploaded, unlike the single-book backup, which keeps the
    // listing unless a file went up.
    app.drive_backups.reset();
}

// A listing or a waiting sign-in does not hold backups back; only the jobs tested here do.
bool backups_may_start(const App& app) {
    return !app.backup_job && !app.backup_all_job && !app.restore_job && app.drive_sign_in &&
           !app.account_wizard;
}

void start_back_up_all(App& app, const RepaintHandle& repaint) {
    // Cleared before the thread is tried, so a start that fails is not repeated on every frame.
    app.back_up_all_requested = false;
    std::vector<std::filesystem::path> books = list_book_paths();
    // The open book can lie outside the listed folder; it is then added, and the search keeps a
    // listed one from being backed up twice.
    if (app.book && app.book->merged_sources.empty() && !app.book->path.empty() &&
        std::find(books.begin(), books.end(), app.book->path) == books.end()) {
        books.push_back(app.book->path);
    }
    auto [sender, receiver] = make_job_channel<BackupAllResult>();
    if (!start_worker(app, "backup of all accounts", run_backup_all_job, app.service_addresses,
                      std::move(sender), std::move(books), app.last_backup_fingerprints, repaint)) {
        return;
    }
    // Stored only once the worker has started: a receiver kept for a job that never ran would make
    // backups_may_start refuse from then on.
    app.backup_all_job = std::move(receiver);
}

// The caller must have checked that a book is open, as app.book is read here without a test.
void start_open_book_backup(App& app, const RepaintHandle& repaint) {
    // Cleared at the start rather than at the end, so a change made while the backup runs sets it
    // again and leads to another backup afterwards.
    app.books_changed = false;
    const std::filesystem::path book = app.book->path;
    const auto known = app.last_backup_fingerprints.find(book.string());
    const std::optional<std::string> last = known == app.last_backup_fingerprints.end()
                                                ? std::nullopt
                                                : std::optional<std::string>(known->second);
    auto [sender, receiver] = make_job_channel<BackupOutcome>();
    if (!start_worker(app, "backup", run_backup_job, app.service_addresses, std::move(sender), book,
                      last, repaint)) {
        return;
    }
    app.backup_job = DriveBackupJob{book, std::move(receiver)};
}

}  // namespace

// The worker is given only the backup's id. The target stays on the UI side in restore_job, so it
// is not replaced until the finished download is installed.
void start_drive_restore(App& app, const DriveFile& backup, const std::filesystem::path& target,
                         const RepaintHandle& repaint) {
    if (app.restore_job) return;
    auto [sender, receiver] = make_job_channel<RestoreDownloadResult>();
    // The std::thread constructor throws std::system_error when no thread can be made. A started
    // thread is detached, because its result comes through the channel and nothing joins it.
    try {
        std::thread(run_drive_restore_job, app.service_addresses, backup.id, std::move(sender),
                    repaint)
            .detach();
    } catch (const std::system_error& error) {
        app.status_line = fmt::format("Restore failed: {}", error.what());
        return;
    }
    app.restore_job = DriveRestoreJob{backup, target, std::move(receiver)};
}

void install_drive_restore(App& app, const DriveFile& backup, const std::filesystem::path& target,
                           RestoreDownloadResult result, const RestoreFileOps& ops) {
    if (!result.file) {
        app.status_line = fmt::format("Restore failed: {}", result.file.error());
        return;
    }
    // Done before the file is replaced, so the open book does not stay on a file that is being
    // swapped. close_book also empties the status line, so the messages below must come after it.
    if (app.book && !app.book->path.empty() && app.book->path == target) close_book(app);
    const Result<std::optional<std::filesystem::path>> put =
        put_restored_file(*result.file, target, resolve_data_folder(), local_now(), ops);
    if (!put) {
        app.status_line = fmt::format("Restore failed: {}", put.error());
        app.drive_backups.reset();
        return;
    }
    std::string message = fmt::format("Restored the backup of {}", taken_time(backup));
    // The inner optional is none when there is no kept file to name.
    if (*put) message += fmt::format("; the file it replaced is kept as {}", (*put)->string());
    app.status_line = message;
    app.status_log.push_back(message);
    if (Result<Book> book = open_book(target)) {
        adopt_opened_book(app, std::move(*book));
        // Adopting the book can install it, which writes its own status text, so the restore
        // message is set again.
        app.status_line = message;
    } else {
        app.status_line = fmt::format("{}, but it did not open: {}", message, book.error());
    }
    app.drive_backups.reset();
}

void start_drive_listing(App& app, const RepaintHandle& repaint) {
    if (app.drive_list_job) return;
    auto [sender, receiver] = make_job_channel<DriveListResult>();
    if (!start_worker(app, "listing of the backups", run_drive_list_job, app.service_addresses,
                      std::move(sender), repaint)) {
        return;
    }
    app.drive_list_job = std::move(receiver);
}

void poll_backup_jobs(App& app, const RepaintHandle& repaint) {
    if (!app.drive_sign_in_loaded) {  // 1
        // Set before the load, so a load that finds no sign-in is not tried again each frame.
        app.drive_sign_in_loaded = true;
        app.drive_sign_in = load_drive_sign_in();
    }
    if (app.drive_sign_in_wait) {  // 2
        if (auto result = poll_job_slot(app.drive_sign_in_wait->receiver)) {
            app.drive_sign_in_wait.reset();
            apply_sign_in_result(app, std::move(*result));
        }
    }
    if (app.backup_job) {  // 3
        if (auto outcome = poll_job_slot(app.backup_job->receiver)) {
            // Taken out before the reset destroys the job. The outcome is filed under the book
            // that was backed up, which may no longer be the open one.
            const std::filesystem::path book = std::move(app.backup_job->book);
            app.backup_job.reset();
            apply_backup_outcome(app, book, std::move(*outcome));
        }
    }
    if (auto all = poll_job_slot(app.backup_all_job)) {  // 4
        apply_backup_all_result(app, std::move(*all));
    }
    if (auto listed = poll_job_slot(app.drive_list_job)) {  // 5
        if (listed->backups) {
            app.drive_backups = std::move(*listed->backups);
            app.drive_list_error.clear();
        } else {
            // An empty list, not none, marks a listing that was tried and failed; the reason goes
            // beside it.
            app.drive_backups = std::vector<DriveFile>{};
            app.drive_list_error = listed->backups.error();
        }
    }
    poll_restore_job(app);                                      // 6
    if (app.back_up_all_requested && backups_may_start(app)) {  // 7
        start_back_up_all(app, repaint);
    }
    // If the step above has just started a job, backups_may_start is now false; books_changed
    // stays set and the open book waits for a later frame.
    if (app.books_changed && backups_may_start(app) && app.book &&  // 8
        app.book->merged_sources.empty() && !app.book->path.empty()) {
        start_open_book_backup(app, repaint);
    }
}

void poll_restore_job(App& app, const RestoreFileOps& ops) {
    if (!app.restore_job) return;
    std::optional<RestoreDownloadResult> message = poll_job_slot(app.restore_job->receiver);
    if (!message) return;
    // Moved into locals first, because install_drive_restore takes references, which would dangle
    // if they pointed into the job reset below.
    const DriveFile backup = std::move(app.restore_job->backup);
    const std::filesystem::path target = std::move(app.restore_job->target);
    app.restore_job.reset();
    install_drive_restore(app, backup, target, std::move(*message), ops);
}

}  // namespace qm
