/*
 * Brings a book back from a Drive backup in two stages. The first downloads the zip into a
 * temporary file, unpacks its first .qmk entry into a second one, checks that as a database and
 * returns its path. The second, put_restored_file, takes that path, keeps a copy of the file now
 * at the target and then swaps the restored one in. Until that swap the target book is not written
 * to, so a failed download, unpacking or check leaves it as it was. The caller holds the temporary
 * file between the stages.
 */
#include "gdrive/backup_restore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "gdrive/book_backup.h"
#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"

namespace qm {

namespace {

constexpr long DOWNLOAD_SECONDS = 900;
constexpr size_t CHUNK_BYTES = 1 << 20;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// zip_discard closes the archive without writing anything back, unlike zip_close; the archive is
// only read here.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The first bytes of a file, for the error body of a refused download.
std::string read_head(const std::filesystem::path& path, uint64_t cap) {
    std::string bytes;
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return bytes;
    std::vector<char> buffer(64 * 1024);
    // Reads whole 64 KiB pieces, so the text can overshoot and is cut afterwards: with a cap of
    // 100000 it grows to 65536, then 131072, and is cut to 100000.
    while (bytes.size() < cap) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n == 0) break;
        bytes.append(buffer.data(), n);
    }
    if (bytes.size() > cap) bytes.resize(cap);
    return bytes;
}

// Writes the entry at index of the archive into the empty file at path,
// bounded by max_bytes.
Status unpack_entry(zip_t* archive, zip_uint64_t index, uint64_t declared,
                    const std::filesystem::path& path, uint64_t max_bytes) {
    // Refuses early on the size the archive claims. That size can be wrong, or 0 when unknown, so
    // the bytes are counted again while unpacking.
    if (declared > max_bytes) return fail(std::string(RESTORE_ENTRY_TOO_LARGE));
    std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return fail(std::string(zip_strerror(archive)));
    // Without O_CREAT the file must already exist; it keeps the permissions it was made with.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
    std::vector<char> buffer(CHUNK_BYTES);
    uint64_t written = 0;
    Status status;
    while (true) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
            status = fail(fmt::format("the backup is damaged: {}", zip_file_strerror(entry.get())));
            break;
        }
        if (n == 0) break;
        written += static_cast<uint64_t>(n);
        // Checked before the piece is written, so the file never grows past max_bytes. With a
        // limit of 1500000 and full pieces of 1048576, the second brings the count to 2097152 and
        // is refused.
        if (written > max_bytes) {
            status = fail(std::string(RESTORE_ENTRY_TOO_LARGE));
            break;
        }
        const char* at = buffer.data();
        size_t left = static_cast<size_t>(n);
        // write may take only part of the piece, so the rest is offered again until nothing is
        // left.
        while (left > 0) {
            const ssize_t put = ::write(fd, at, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                status =
                    fail(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
                break;
            }
            at += put;
            left -= static_cast<size_t>(put);
        }
        // The break above leaves only the inner loop; this one stops the reading after a failed
        // write.
        if (!status) break;
    }
    if (status && ::fsync(fd) != 0) {
        status = fail(fmt::format("could not write {}: {}", path.string(), errno_text(errno)));
    }
    ::close(fd);
    return status;
}

// Opens the temporary file and proves it a sound book.
Status check_restored_book(const std::filesystem::path& path) {
    // Opened read-only, so the check can't change the file. The integrity check finds damaged
    // pages; the name finds a sound database that is not a book.
    Result<Database> db = Database::open(path, OPEN_READ_ONLY_FLAGS);
    if (!db) return fail(db.error());
    Result<std::string> integrity = check_book_integrity(*db);
    if (!integrity) return fail(integrity.error());
    const Result<std::string> name = read_book_name(*db);
    if (*integrity != "ok" || !name) return fail("the backup is not a sound account file");
    return {};
}

// A rename within one file system replaces an existing target in one step; across file systems it
// fails, and the error code is returned instead of thrown.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

// Copies from into the new file to and flushes it to the disk.
std::error_code copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {errno, std::generic_category()};
    // O_EXCL makes the open fail if the name is taken. That failure returns before the clean-up
    // below, so a file that was already there is not removed.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(in);
        return {error, std::generic_category()};
    }
    std::vector<char> buffer(CHUNK_BYTES);
    std::error_code ec;
    while (!ec) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ec = {errno, std::generic_category()};
        if (n <= 0) break;
        const char* at = buffer.data();
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const ssize_t put = ::write(out, at, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write that returns 0 sets no errno, so EIO stands in; an empty code would read
                // as success.
                ec = {put < 0 ? errno : EIO, std::generic_category()};
                break;
            }
            at += put;
            left -= static_cast<size_t>(put);
        }
    }
    // Flushed before the caller renames the copy into place, so the book's name doesn't come to
    // point at data still missing from the disk.
    if (!ec && ::fsync(out) != 0) ec = {errno, std::generic_category()};
    ::close(out);
    ::close(in);
    if (ec) remove_file_quietly(to);
    return ec;
}

}  // namespace

Result<std::string> check_book_integrity(Database& db) {
    // SQLite answers a single row "ok" for a sound file and otherwise describes the damage. The
    // text is returned as it is, so the caller must compare it; a successful Result alone doesn't
    // mean a sound book.
    Result<std::optional<std::string>> row = db.query_one<std::string>("PRAGMA integrity_check");
    if (!row) return fail(row.error());
    if (!*row) return fail("the integrity check gave no answer");
    return **row;
}

Result<std::string> read_book_name(Database& db) {
    Result<std::optional<std::string>> row =
        db.query_one<std::string>("SELECT value FROM meta WHERE key='name'");
    if (!row) return fail(row.error());
    if (!*row) return fail("the account file has no name");
    return **row;
}

Result<std::filesystem::path> download_drive_backup(const ServiceAddresses& addresses,
                                                    const std::string& file_id,
                                                    const RestoreLimits& limits) {
    const std::optional<DriveSignIn> sign_in = load_drive_sign_in();
    if (!sign_in) return fail("Google Drive is not connected");
    // Runs before this call makes its own temporary files.
    remove_stale_backup_temp_files();
    Result<DriveAccess> access = refresh_drive_access_token(addresses, *sign_in);
    if (!access) return fail(access.error());

    Result<std::filesystem::path> zip_temp = backup_temp_path("restore", ".qmk.zip");
    if (!zip_temp) return fail(zip_temp.error());
    TempCopy zip_file(std::move(*zip_temp));
    HttpAgent agent = drive_http_agent(DOWNLOAD_SECONDS);
    // The body goes straight into the file, not into memory, and is bounded by max_download_bytes.
    Result<HttpResponse> answer =
        agent.get_to_file(fmt::format("{}/files/{}?alt=media", addresses.google_drive,
                                      percent_encode_form_value(file_id)),
                          {{"Authorization", "Bearer " + access->access_token}}, zip_file.path(),
                          limits.max_download_bytes);
    if (!answer) {
        // Tells a transfer that broke off from a server not reached by the start of the HTTP
        // agent's error text; if that wording changes, these cases fall through to "not reached".
        if (answer.error().starts_with("the answer is longer") ||
            answer.error().starts_with("cannot write")) {
            return fail(fmt::format("download broke off: {}", answer.error()));
        }
        return fail(fmt::format("Google Drive not reached (download): {}", answer.error()));
    }
    if (answer->status != 200) {
        if (answer->ok()) return fail("Google Drive refused the download");
        // The error body went into the file as well, so its start is read back for
        // drive_error_message to use.
        answer->body = read_head(zip_file.path(), DRIVE_ANSWER_MAX_BYTES);
        return fail(drive_error_message("download", answer).error());
    }

    int code = 0;
    std::unique_ptr<zip_t, ZipClose> archive(zip_open(zip_file.path().c_str(), ZIP_RDONLY, &code));
    if (!archive) {
        // A failed open leaves no archive to ask for its error, so the text comes from the code.
        // It is copied into a string before zip_error_fini releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(fmt::format("the backup is damaged: {}", message));
    }
    std::optional<zip_uint64_t> book_entry;
    uint64_t declared = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count && !book_entry; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) !=
                0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            continue;
        }
        // The first match wins, and case counts: "a.QMK" is passed over, as is a folder, whose
        // name ends in "/". The name serves only for this choice; the entry is unpacked to a path
        // made here.
        if (std::string_view(stat.name).ends_with(".qmk")) {
            book_entry = static_cast<zip_uint64_t>(i);
            declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        }
    }
    if (!book_entry) return fail("the backup holds no account file");

    Result<std::filesystem::path> book_temp = backup_temp_path("restore");
    if (!book_temp) return fail(book_temp.error());
    TempCopy book(std::move(*book_temp));
    if (Status unpacked =
            unpack_entry(archive.get(), *book_entry, declared, book.path(), limits.max_entry_bytes);
        !unpacked) {
        return fail(unpacked.error());
    }
    // The archive reads from the zip file, so it is closed before that file is dropped.
    archive.reset();
    zip_file.drop();
    if (Status sound = check_restored_book(book.path()); !sound) return fail(sound.error());
    // Only a checked book gets this far; release hands the file to the caller.
    return book.release();
}

void run_drive_restore_job(ServiceAddresses addresses, std::string file_id,
                           JobSender<RestoreDownloadResult> sender, RepaintHandle repaint) {
    sender.send(RestoreDownloadResult{download_drive_backup(addresses, file_id)});
    repaint.request("Drive backup downloaded");
}

Result<std::filesystem::path> restore_target_path(const std::filesystem::path& books_folder,
                                                  const std::filesystem::path& open_book_path,
                                                  std::string_view qm_file) {
    // A backup of the open book goes back to where that book lies, even outside books_folder.
    if (!open_book_path.empty() && open_book_path.has_filename() &&
        file_stem_string(open_book_path) == qm_file) {
        return open_book_path;
    }
    std::string name;
    name.reserve(qm_file.size() + 1);
    for (const char c : qm_file) {
        const auto byte = static_cast<unsigned char>(c);
        // Separators and control bytes become "_", so "a/b:c" gives "a_b_c.qmk". Bytes from 0x80
        // up stay, which keeps UTF-8 names whole.
        name.push_back(c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F ? '_' : c);
    }
    // An empty name becomes "_" and ".." becomes "_..".
    if (name.empty() || name == "." || name == "..") name.insert(name.begin(), '_');
    const std::filesystem::path target = books_folder / (name + ".qmk");
    // Checks that the joined path is still a direct child of the folder. The comparison goes by
    // path elements, so a books_folder ending in "/" is refused too.
    if (target.parent_path() != books_folder || target.filename() != name + ".qmk") {
        return fail("the backup's account file name cannot be used");
    }
    return target;
}

RestoreFileOps default_restore_file_ops() { return RestoreFileOps{rename_file, copy_flushed}; }

// The name is exact to the second, so two restores of one book within the same second get the same
// path, and the second fails at the copy.
std::filesystem::path restore_keep_copy_path(const std::filesystem::path& data_folder,
                                             const std::filesystem::path& target,
                                             const DateTime& local) {
    return data_folder / "backups" /
           fmt::format("{}-before-restore-{}.qmk", file_stem_string(target),
                       format_date_time(local, "%Y%m%d-%H%M%S"));
}

Result<std::optional<std::filesystem::path>> put_restored_file(
    const std::filesystem::path& temp, const std::filesystem::path& target,
    const std::filesystem::path& data_folder, const DateTime& local_now,
    const RestoreFileOps& ops) {
    TempCopy restored(temp);
    std::optional<std::filesystem::path> kept;
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as present; copying it then
    // fails and ends the restore before the target is touched.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        const std::filesystem::path folder = data_folder / "backups";
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));
        const std::filesystem::path copy_path =
            restore_keep_copy_path(data_folder, target, local_now);
        // With copy_options::none an existing copy is an error, not overwritten. Without a kept
        // copy the restore stops here.
        std::filesystem::copy_file(target, copy_path, std::filesystem::copy_options::none, ec);
        if (ec)
            return fail(fmt::format("could not keep a copy of the current file: {}", ec.message()));
        kept = copy_path;
    }
    // A rollback journal belongs to the old book; left in place, SQLite could play its pages into
    // the restored one. It goes only once the copy is kept.
    remove_file_quietly(target.string() + "-journal");
    // An empty error code means success. The temporary file has then become the book, so the guard
    // must let go of its old path.
    if (!ops.rename(temp, target)) {
        (void)restored.release();
        return kept;
    }
    // Not renamed (another file system, say): a flushed copy beside the
    // target replaces it in one rename, so the book is never half-written.
    const std::filesystem::path beside = target.string() + fmt::format(".restoring-{}", ::getpid());
    // The copy refuses an existing name, so a leftover from an earlier try would block it.
    remove_file_quietly(beside);
    std::error_code failed = ops.copy(temp, beside);
    // Both names are in one folder, so this rename doesn't cross file systems. If it fails, the
    // old book is still at the target.
    if (!failed) failed = ops.rename(beside, target);
    if (failed) {
        remove_file_quietly(beside);
        return fail(fmt::format("could not restore the file: {}", failed.message()));
    }
    return kept;
}

}  // namespace qm
