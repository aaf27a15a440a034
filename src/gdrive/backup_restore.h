// Restoring a book from a Drive backup: the worker's download and checks,
// the target a backup restores to, and putting the checked file in place.
//
// The download is written to a temporary file and the book entry unpacked
// from it into a second one, so neither is ever held in memory; the entry
// is bounded (16 GiB) by its declared size and while it is written. The
// file is put in place by a rename, or else by a copy beside the target
// that is flushed and renamed over it, so the target is never half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "dates/date.h"
#include "db/database.h"
#include "gdrive/drive_types.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"
#include "result.h"

namespace qm {

// The restore job's one message: the checked temporary book file, or why not.
struct RestoreDownloadResult {
    Result<std::filesystem::path> file;
};

// A restore running: the backup, the book file it is to become, the job.
struct DriveRestoreJob {
    DriveFile backup;
    std::filesystem::path target;
    JobSlot<RestoreDownloadResult> receiver;
};

struct RestoreLimits {
    uint64_t max_download_bytes = 2'147'483'648ULL;  // 2 GiB
    uint64_t max_entry_bytes = 17'179'869'184ULL;    // 16 GiB
};

inline constexpr std::string_view RESTORE_ENTRY_TOO_LARGE =
    "the backup is damaged: the account file is too large";

// Downloads the backup with this Drive file id, unpacks its first entry
// named "*.qmk" and proves it a sound book: the path of the temporary file
// (backups/tmp/restore-…qmk), or the message. Nothing is left on disk on
// failure.
Result<std::filesystem::path> download_drive_backup(const ServiceAddresses& addresses,
                                                    const std::string& file_id,
                                                    const RestoreLimits& limits = {});

// Worker body: download_drive_backup, one message, a repaint.
void run_drive_restore_job(ServiceAddresses addresses, std::string file_id,
                           JobSender<RestoreDownloadResult> sender, RepaintHandle repaint);

// The first line of "PRAGMA integrity_check", or the database's message.
Result<std::string> check_book_integrity(Database& db);
// meta name as text, or the database's message (also for no row, not text).
Result<std::string> read_book_name(Database& db);

// The book file a backup with this qm_file restores to: the open book's
// path when its stem is qm_file (an empty path, as a merged view has, is no
// open book), else books_folder / "{qm_file}.qmk" with every "/", "\", ":",
// NUL and control character made "_" and a leading "_" before an empty,
// "." or ".." name. Fails when the result would not lie directly in
// books_folder.
Result<std::filesystem::path> restore_target_path(const std::filesystem::path& books_folder,
                                                  const std::filesystem::path& open_book_path,
                                                  std::string_view qm_file);

// How a restored file reaches its target; tests replace them to make the
// file system refuse.
struct RestoreFileOps {
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename;
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        copy;
};
RestoreFileOps default_restore_file_ops();

// backups/{stem}-before-restore-{%Y%m%d-%H%M%S}.qmk in the data folder.
std::filesystem::path restore_keep_copy_path(const std::filesystem::path& data_folder,
                                             const std::filesystem::path& target,
                                             const DateTime& local);

// Puts the checked temporary file in place of target: a copy of an existing
// target is kept first (its path is returned), a "-journal" beside it
// removed, then the file renamed (or copied, flushed and renamed) over it.
// The temporary file is gone afterwards on every path. Fails with "could
// not keep a copy of the current file: {}" (target untouched) or "could not
// restore the file: {}", or the file system's message.
Result<std::optional<std::filesystem::path>> put_restored_file(
    const std::filesystem::path& temp, const std::filesystem::path& target,
    const std::filesystem::path& data_folder, const DateTime& local_now,
    const RestoreFileOps& ops = default_restore_file_ops());

}  // namespace qm
