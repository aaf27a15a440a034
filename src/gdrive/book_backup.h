// Backing up one book file to Google Drive, and the retention rule that
// prunes older backups of the same book.
//
// A backup is a consistent copy of the book (VACUUM INTO) in the data
// folder's backups/tmp, fingerprinted, and, unless nothing changed since the
// caller's last fingerprint or the newest backup's "qm_hash", zipped into a
// second temporary file and uploaded from it with four app properties. The
// temporary files are owner-only, in an owner-only folder, and removed on
// every path; files a crashed run left there are removed when a job starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "db/database.h"
#include "gdrive/drive_types.h"
#include "platform/service_addresses.h"
#include "result.h"

namespace qm {

// The result of backing up one book.
struct BackupOutcome {
    enum class Kind : uint8_t { NotConnected, Unchanged, Uploaded, Failed };
    Kind kind = Kind::NotConnected;
    std::string fingerprint;  // Unchanged, Uploaded
    std::string file_name;    // Uploaded: the name Drive gave back
    uint64_t pruned = 0;      // Uploaded: older backups deleted
    std::string message;      // Failed

    static BackupOutcome not_connected() { return {}; }
    static BackupOutcome unchanged(std::string fingerprint);
    static BackupOutcome uploaded(std::string fingerprint, std::string file_name, uint64_t pruned);
    static BackupOutcome failed(std::string message);
};

// Properties and the listing filter hold at most this many bytes.
inline constexpr size_t BACKUP_PROPERTY_MAX_BYTES = 100;

// Backs the book file at book_path up to the saved sign-in's Drive. With
// last_fingerprint equal to the copy's fingerprint nothing reaches Drive.
// Never throws; every failure is Failed with one message.
BackupOutcome back_up_book(const ServiceAddresses& addresses,
                           const std::filesystem::path& book_path,
                           const std::optional<std::string>& last_fingerprint);

// The data folder's backups/tmp (made owner-only when created).
std::filesystem::path backup_temp_folder();

// A new, empty, owner-only file "{name}-{pid}-{nanoseconds}{extension}" in
// backup_temp_folder (folders created), the name cut to 100 bytes so that a
// long book name still fits; or the file system's message.
Result<std::filesystem::path> backup_temp_path(std::string_view name,
                                               std::string_view extension = ".qmk");

// Deletes the files of backup_temp_folder named as backup_temp_path names
// them whose process is no longer running (a crashed run's copies). Errors
// are ignored.
void remove_stale_backup_temp_files();

// The file name without its last extension; "" when the path has none.
std::string file_stem_string(const std::filesystem::path& path);

// The text cut to at most max_bytes at a UTF-8 character boundary.
std::string cut_at_character_boundary(std::string_view text, size_t max_bytes);

// The meta key's text value; "" when missing, not text, or on failure.
std::string read_backup_meta_value(Database& db, std::string_view key);

// Whether the file is there and its "qm_hash" is exactly fingerprint.
bool drive_file_has_hash(const std::optional<DriveFile>& file, std::string_view fingerprint);

// "%Y-%m-%d %H%M%S", e.g. "2025-03-14 181502".
std::string backup_time_label(const DateTime& local);

// One backup as the retention rule sees it: its id and local creation time.
struct BackupAge {
    std::string id;
    DateTime created_local;
};

// The ids the retention rule deletes, newest first: it keeps the latest 3,
// the latest of each of the last 7 days and of each of the last 3 months.
// Equal times keep their input order.
std::vector<std::string> backups_to_prune(const std::vector<BackupAge>& backups, Date today);

// Deletes the file; any failure is ignored.
void remove_file_quietly(const std::filesystem::path& path);

// A temporary file deleted when the holder goes, on every path.
class TempCopy {
  public:
    explicit TempCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempCopy() { drop(); }
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Deletes the file now (quietly) and forgets it.
    void drop();
    // Keeps the file: the caller owns it from here.
    std::filesystem::path release();

  private:
    std::filesystem::path path_;
};

// remove_file_quietly on the copy, which is then released.
void drop_temp_copy(TempCopy& copy);

}  // namespace qm
