// The App's side of the Drive backups: starting a restore and installing
// its result on the UI thread.
#pragma once

#include <filesystem>

#include "app.h"
#include "gdrive/backup_restore.h"
#include "platform/repaint.h"

namespace qm {

// Starts the restore download of backup on a worker thread and keeps it as
// restore_job with the target; nothing while one runs. When no thread can
// start, the status line says so and no job is kept.
void start_drive_restore(App& app, const DriveFile& backup, const std::filesystem::path& target,
                         const RepaintHandle& repaint);

// Installs a restore job's message (UI thread). A failed download sets
// "Restore failed: {}" and nothing else. A checked file replaces target:
// an open book on it is closed first, the current file kept under backups,
// then the restored book opened and adopted, with "Restored the backup of
// {}[; the file it replaced is kept as {}]" in the status line and log.
// After every installation, failed or not, drive_backups is none.
void install_drive_restore(App& app, const DriveFile& backup, const std::filesystem::path& target,
                           RestoreDownloadResult result,
                           const RestoreFileOps& ops = default_restore_file_ops());

// Takes the restore job's message when it has come and installs it.
void poll_restore_job(App& app, const RestoreFileOps& ops = default_restore_file_ops());

}  // namespace qm
