#include "app_backup.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "db/book_files.h"
#include "gdrive/book_backup.h"

namespace qm {

namespace {

// As the Backup section shows a backup's time: "%d %b %Y, %H:%M", local.
std::string taken_time(const DriveFile& backup) {
    return format_date_time(utc_to_local(backup.created), "%d %b %Y, %H:%M");
}

}  // namespace

void start_drive_restore(App& app, const DriveFile& backup, const std::filesystem::path& target,
                         const RepaintHandle& repaint) {
    if (app.restore_job) return;
    auto [sender, receiver] = make_job_channel<RestoreDownloadResult>();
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
    if (app.book && !app.book->path.empty() && app.book->path == target) close_book(app);
    const Result<std::optional<std::filesystem::path>> put =
        put_restored_file(*result.file, target, resolve_data_folder(), local_now(), ops);
    if (!put) {
        app.status_line = fmt::format("Restore failed: {}", put.error());
        app.drive_backups.reset();
        return;
    }
    std::string message = fmt::format("Restored the backup of {}", taken_time(backup));
    if (*put) message += fmt::format("; the file it replaced is kept as {}", (*put)->string());
    app.status_line = message;
    app.status_log.push_back(message);
    if (Result<Book> book = open_book(target)) {
        adopt_opened_book(app, std::move(*book));
        app.status_line = message;
    } else {
        app.status_line = fmt::format("{}, but it did not open: {}", message, book.error());
    }
    app.drive_backups.reset();
}

void poll_restore_job(App& app, const RestoreFileOps& ops) {
    if (!app.restore_job) return;
    std::optional<RestoreDownloadResult> message = poll_job_slot(app.restore_job->receiver);
    if (!message) return;
    const DriveFile backup = std::move(app.restore_job->backup);
    const std::filesystem::path target = std::move(app.restore_job->target);
    app.restore_job.reset();
    install_drive_restore(app, backup, target, std::move(*message), ops);
}

}  // namespace qm
