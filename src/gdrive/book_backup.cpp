/*
 * Copies a book into a temporary file, fingerprints the copy and uploads it zipped to Google
 * Drive, unless its content is what was backed up last. Control runs straight down back_up_book,
 * which returns a Failed outcome at the first step that goes wrong; only a failed deletion of an
 * older backup is passed over. Each temporary file belongs to a TempCopy, so an early return
 * removes it as well. The file names carry the process id, by which the next run tells a crashed
 * run's leftovers from the files of a running one. The listing made before the upload serves
 * twice, for comparing with the newest backup and for choosing the ones to prune.
 */
#include "gdrive/book_backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

#include "db/book_files.h"
#include "gdrive/book_fingerprint.h"
#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"

namespace qm {

namespace {

// How long SQLite keeps trying while another connection holds a lock, so that a short write to the
// book does not fail the backup.
constexpr int BUSY_TIMEOUT_MS = 30'000;
constexpr int DEFLATE_LEVEL = 6;
// 1 January 1980, 00:00:00 in MS-DOS form: every entry carries the same
// stamp, so two backups of the same content zip to the same bytes.
constexpr zip_uint16_t DOS_TIME_MIDNIGHT = 0;
// The DOS date holds the years since 1980 from bit 9 up, the month from bit 5 and the day in the
// lowest bits, so this is 0 + 32 + 1 = 33.
constexpr zip_uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// from_chars stops at the first character that is no digit, so the comparison of end is what
// refuses "12a". A sign, an empty text and a value above 2^64 - 1 are refused too; out counts only
// when the result is true.
bool parse_decimal(std::string_view text, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The process id of a name "{name}-{pid}-{nanoseconds}.qmk[.zip]", or none.
std::optional<uint64_t> temp_file_pid(std::string name) {
    if (name.ends_with(".zip")) name.resize(name.size() - 4);
    if (!name.ends_with(".qmk")) return std::nullopt;
    name.resize(name.size() - 4);
    // Read from the end, because the book's own name may hold dashes: in "my-book-4711-99" the
    // last dash gives 99 as the nanoseconds and the one before it 4711 as the process id.
    const size_t last = name.rfind('-');
    // With the dash at position 0 there is no room for a process id, and last - 1 would wrap
    // around to the largest size_t.
    if (last == std::string::npos || last == 0) return std::nullopt;
    const size_t before = name.rfind('-', last - 1);
    if (before == std::string::npos) return std::nullopt;
    uint64_t pid = 0;
    uint64_t nanos = 0;
    if (!parse_decimal(std::string_view(name).substr(last + 1), nanos) ||
        !parse_decimal(std::string_view(name).substr(before + 1, last - before - 1), pid)) {
        return std::nullopt;
    }
    return pid;
}

bool process_running(uint64_t pid) {
    // kill with process id 0 addresses the caller's whole process group, and a number above
    // INT32_MAX does not fit the cast to pid_t, so neither may reach the call below.
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
    if (pid == static_cast<uint64_t>(::getpid())) return true;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does
    // but belongs to another user, so its files are kept.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string zip_message(zip_error_t* error) {
    // The text belongs to the zip_error_t, so it is copied before the caller's zip_error_fini
    // releases it.
    std::string text = zip_error_strerror(error);
    return text;
}

// Zips the copy into zip_path: one entry "{stem}.qmk", deflate 6, dated
// 1 January 1980. libzip streams the entry from the file and writes ZIP64
// fields for an entry of 2^32 - 1 bytes or more.
Status write_backup_zip(const std::filesystem::path& copy, const std::filesystem::path& zip_path,
                        const std::string& stem) {
    int code = 0;
    // backup_temp_path has already created zip_path as an empty file; ZIP_TRUNCATE makes libzip
    // start a new archive instead of reading what is there.
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = zip_message(&error);
        zip_error_fini(&error);
        return fail(std::move(message));
    }
    // For failures while the archive is open. zip_discard frees the archive, so the message is
    // copied out of it first.
    auto give_up = [&]() -> Status {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        return fail(std::move(message));
    };
    // Start 0 and length -1 take the whole file. libzip reads it only during zip_close, so the
    // copy has to stay on disk until then.
    zip_source_t* source = zip_source_file(archive, copy.c_str(), 0, -1);
    if (source == nullptr) return give_up();
    const std::string entry = stem + ".qmk";
    const zip_int64_t index = zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add takes over the source only when it succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        return give_up();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
        zip_file_set_dostime(archive, at, DOS_TIME_MIDNIGHT, DOS_DATE_1980_01_01, 0) != 0) {
        return give_up();
    }
    // Compressing and writing happen here, so a full disk shows up at this call. A failed
    // zip_close leaves the archive open, which is why give_up can still read its error and discard
    // it.
    if (zip_close(archive) != 0) return give_up();
    ::chmod(zip_path.c_str(), 0600);
    return {};
}

}  // namespace

BackupOutcome BackupOutcome::unchanged(std::string fingerprint) {
    BackupOutcome out;
    out.kind = Kind::Unchanged;
    out.fingerprint = std::move(fingerprint);
    return out;
}

BackupOutcome BackupOutcome::uploaded(std::string fingerprint, std::string file_name,
                                      uint64_t pruned) {
    BackupOutcome out;
    out.kind = Kind::Uploaded;
    out.fingerprint = std::move(fingerprint);
    out.file_name = std::move(file_name);
    out.pruned = pruned;
    return out;
}

BackupOutcome BackupOutcome::failed(std::string message) {
    BackupOutcome out;
    out.kind = Kind::Failed;
    out.message = std::move(message);
    return out;
}

std::filesystem::path backup_temp_folder() { return resolve_data_folder() / "backups" / "tmp"; }

// Reserves the name by creating the file, which the caller then has to delete. The form of the
// name must stay in step with temp_file_pid, which reads the process id back out of it.
Result<std::filesystem::path> backup_temp_path(std::string_view name, std::string_view extension) {
    const std::filesystem::path folder = backup_temp_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));
    // The copies hold whole books: only the owner may look into the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count, whose minus sign would be a second dash
    // in the name and keep temp_file_pid from reading it; such a count becomes 0.
    const int64_t nanos = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    // The name is cut so that a long book name still fits a file name.
    const std::filesystem::path path =
        folder / fmt::format("{}-{}-{}{}", cut_at_character_boundary(name, 100), ::getpid(), nanos,
                             extension);
    // O_EXCL refuses a name that exists already, a symbolic link included, and the mode given here
    // applies before any byte of the book is in the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("could not create {}: {}", path.string(), errno_text(errno)));
    ::close(fd);
    return path;
}

void remove_stale_backup_temp_files() {
    std::error_code ec;
    std::filesystem::directory_iterator it(backup_temp_folder(), ec);
    // Before the first backup there is no folder and so nothing to remove.
    if (ec) return;
    for (const auto& entry : it) {
        const auto pid = temp_file_pid(entry.path().filename().string());
        // A name that temp_file_pid cannot read gives no process id, and the file is left alone.
        if (pid && !process_running(*pid)) remove_file_quietly(entry.path());
    }
}

std::string file_stem_string(const std::filesystem::path& path) {
    if (!path.has_filename()) return {};
    return path.stem().string();
}

std::string cut_at_character_boundary(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // text[n] is the first byte to be cut off; while it is a UTF-8 continuation byte, the cut
    // would split a character and moves back. With a limit of 100 and a two-byte character at
    // positions 99 and 100, n goes from 100 to 99 and the character is dropped whole.
    size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string read_backup_meta_value(Database& db, std::string_view key) {
    auto statement = db.prepare("SELECT value FROM meta WHERE key=?1");
    if (!statement) return {};
    statement->bind(1, std::string(key));
    if (!statement->step() || statement->column_type(0) != ColumnType::Text) return {};
    return statement->column_text(0);
}

bool drive_file_has_hash(const std::optional<DriveFile>& file, std::string_view fingerprint) {
    // A backup without the property yields "", which does not match a fingerprint of 64 digits.
    return file && find_app_property(*file, "qm_hash") == fingerprint;
}

std::string backup_time_label(const DateTime& local) {
    return format_date_time(local, "%Y-%m-%d %H%M%S");
}

// Goes from the newest backup to the oldest, so the first one met in a day or month is its latest.
// The three rules stand side by side: one that applies is enough to stay.
std::vector<std::string> backups_to_prune(const std::vector<BackupAge>& backups, Date today) {
    std::vector<const BackupAge*> ordered;
    ordered.reserve(backups.size());
    for (const BackupAge& b : backups) ordered.push_back(&b);
    std::stable_sort(ordered.begin(), ordered.end(), [](const BackupAge* a, const BackupAge* b) {
        return a->created_local > b->created_local;
    });
    // Counts months across years, so that a difference works over New Year: January 2025 is 24301
    // and November 2024 is 24299, two months apart.
    const auto month_number = [](Date d) {
        return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month()));
    };
    std::set<Date> days;
    std::set<int> months;
    std::vector<std::string> pruned;
    for (size_t position = 0; position < ordered.size(); ++position) {
        const BackupAge& backup = *ordered[position];
        const Date date = backup.created_local.date;
        // The newest three stay whatever their dates, even when the last backup is years old.
        bool stays = position < 3;
        const int age = days_between(date, today);
        // insert reports true only for the first backup of a date. With today the 14th, ages 0 to
        // 6 reach back to the 8th; a date after today has a negative age and wins nothing here.
        // The newest three run through this too and so take their day's place.
        if (age >= 0 && age <= 6 && days.insert(date).second) stays = true;
        const int d = month_number(date) - month_number(today);
        // The current calendar month and the two before it: in March, January still counts and
        // December does not.
        if (d >= -2 && d <= 0 && months.insert(month_number(date)).second) stays = true;
        if (!stays) pruned.push_back(backup.id);
    }
    return pruned;
}

void remove_file_quietly(const std::filesystem::path& path) {
    // With an error_code, remove reports failures there instead of throwing, which matters because
    // TempCopy's destructor ends up here.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void TempCopy::drop() {
    if (!path_.empty()) remove_file_quietly(path_);
    // With the path forgotten, a later drop, such as the destructor's, does nothing.
    path_.clear();
}

std::filesystem::path TempCopy::release() {
    std::filesystem::path kept = std::move(path_);
    // A moved-from path need not be empty; without this the destructor could delete the file the
    // caller has just taken over.
    path_.clear();
    return kept;
}

void drop_temp_copy(TempCopy& copy) { copy.drop(); }

BackupOutcome back_up_book(const ServiceAddresses& addresses,
                           const std::filesystem::path& book_path,
                           const std::optional<std::string>& last_fingerprint) {
    const std::optional<DriveSignIn> sign_in = load_drive_sign_in();
    if (!sign_in) return BackupOutcome::not_connected();
    remove_stale_backup_temp_files();
    const std::string stem = file_stem_string(book_path);
    // The upload's property and the listing filter use this same cut value; if they differed, a
    // book with a long name would not find its own backups.
    const std::string file_property = cut_at_character_boundary(stem, BACKUP_PROPERTY_MAX_BYTES);

    Result<std::filesystem::path> temp = backup_temp_path(stem);
    if (!temp) return BackupOutcome::failed(temp.error());
    TempCopy copy(std::move(*temp));
    {
        // The book is open only within this block, not during the slow network steps that follow.
        Result<Database> book = Database::open(book_path, OPEN_READ_ONLY_FLAGS);
        if (!book) return BackupOutcome::failed(book.error());
        if (sqlite3_busy_timeout(book->handle(), BUSY_TIMEOUT_MS) != SQLITE_OK) {
            return BackupOutcome::failed(book->error_message());
        }
        // VACUUM INTO accepts a target that exists only if it is empty, as the file just created
        // is.
        const Result<int64_t> vacuumed = book->execute("VACUUM INTO ?1", copy.path().string());
        if (!vacuumed) {
            return BackupOutcome::failed(
                fmt::format("could not copy the file for backup: {}", vacuumed.error()));
        }
    }
    std::string fingerprint;
    std::string name;
    std::string pan;
    {
        // Everything is read from the copy, not from the book, so it describes exactly what is
        // uploaded even if the book changes meanwhile.
        Result<Database> db = Database::open(copy.path(), OPEN_READ_ONLY_FLAGS);
        if (!db) return BackupOutcome::failed(db.error());
        Result<std::string> print = fingerprint_book(*db);
        if (!print) return BackupOutcome::failed(print.error());
        fingerprint = std::move(*print);
        name = read_backup_meta_value(*db, "name");
        pan = read_backup_meta_value(*db, "pan");
    }
    if (last_fingerprint && *last_fingerprint == fingerprint) {
        return BackupOutcome::unchanged(std::move(fingerprint));
    }

    // The same access goes through listing and upload: the listing leaves the folder's id in it,
    // and the upload starts from that.
    Result<DriveAccess> access = refresh_drive_access_token(addresses, *sign_in);
    if (!access) return BackupOutcome::failed(access.error());
    Result<std::vector<DriveFile>> listed = list_drive_backups(
        addresses, *access, std::pair<std::string, std::string>("qm_file", file_property));
    if (!listed) return BackupOutcome::failed(listed.error());
    // The listing is sorted newest first. Only the newest backup is compared, so a book that
    // returns to an older state is backed up again.
    const std::optional<DriveFile> newest =
        listed->empty() ? std::nullopt : std::optional<DriveFile>(listed->front());
    if (drive_file_has_hash(newest, fingerprint)) {
        return BackupOutcome::unchanged(std::move(fingerprint));
    }

    Result<std::filesystem::path> zip_temp = backup_temp_path(stem, ".qmk.zip");
    if (!zip_temp) return BackupOutcome::failed(zip_temp.error());
    TempCopy zip(std::move(*zip_temp));
    if (Status zipped = write_backup_zip(copy.path(), zip.path(), stem); !zipped) {
        return BackupOutcome::failed(zipped.error());
    }
    drop_temp_copy(copy);  // the zip holds it now

    // One reading of the clock serves both the file name and the pruning, so the two agree on the
    // day around midnight.
    const DateTime now = local_now();
    const std::string file_name = fmt::format("{} {}.qmk.zip", stem, backup_time_label(now));
    const std::array<std::pair<std::string, std::string>, 4> properties = {
        std::pair<std::string, std::string>{"qm_file", file_property},
        {"qm_hash", fingerprint},
        {"qm_name", cut_at_character_boundary(name, BACKUP_PROPERTY_MAX_BYTES)},
        {"qm_pan", pan}};
    Result<DriveFile> uploaded =
        upload_drive_backup(addresses, *access, file_name, zip.path(), properties);
    if (!uploaded) return BackupOutcome::failed(uploaded.error());
    drop_temp_copy(zip);

    std::vector<BackupAge> ages;
    ages.reserve(listed->size() + 1);
    // The listing is older than the upload, so the new backup is added by hand, and first: at
    // equal times the stable sort then counts it as the newer. Times become local because the
    // retention rule counts local days.
    ages.push_back({uploaded->id, utc_to_local(uploaded->created)});
    for (const DriveFile& file : *listed) ages.push_back({file.id, utc_to_local(file.created)});
    uint64_t pruned = 0;
    for (const std::string& id : backups_to_prune(ages, now.date)) {
        if (delete_drive_file(addresses, *access, id)) ++pruned;
    }
    return BackupOutcome::uploaded(std::move(fingerprint), uploaded->name, pruned);
}

}  // namespace qm
