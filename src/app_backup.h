// The App's side of the Drive backups: the backup coordinator that the
// frame update calls every frame, the job starts, and the restore's
// installation on the UI thread.
#pragma once

#include <filesystem>

#include "app.h"
#include "app_jobs.h"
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

// Starts the listing of the Drive backups (run_drive_list_job); nothing
// while one runs.
void start_drive_listing(App& app, const RepaintHandle& repaint);

// The backup coordinator, once per frame (declared in app_jobs.h):
//   1. the saved sign-in, read on the first frame only;
//   2. the sign-in job's result (a sign-in asks for a back-up of all);
//   3. the single-book backup's outcome;  4. the back-up of all's results;
//   5. the listing;  6. the restore, installed;
//   7. the back-up of all started when asked and nothing else runs;
//   8. the open book backed up after its books changed.
// Backups start only while connected, with no other backup or restore
// running and the account wizard closed; a merged view is never backed up.

}  // namespace qm
