/*
 * Restores account files from a fake Google Drive into a temporary data folder and checks what is
 * left on disk and in the App. A test zips up a book, puts it on the fake Drive, and lets
 * download_drive_backup unpack and check it before install_drive_restore swaps it in and opens it.
 * Some tests stop after the download or call the path and file steps directly, and the last one
 * goes through the background job and its poll. Markers written into the meta table tell which
 * book ended up where.
 */
#include "gdrive/backup_restore.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <thread>

#include "app_backup.h"
#include "db/book_files.h"
#include "gdrive/book_backup.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/book_builder.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::GoogleCall;

struct Entry {
    std::string name;
    std::string bytes;
};

// A zip of the entries, stored (not deflated) so that a test can spoil a
// byte of an entry's data and so its CRC.
std::string make_zip(const std::vector<Entry>& entries) {
    // The archive is written to a memory source. zip_close gives up the archive's reference to
    // that source, so zip_source_keep takes one more beforehand; without it the buffer would be
    // gone before it could be read back. The final zip_source_free releases that extra reference.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    for (const Entry& e : entries) {
        // The buffer source does not copy the bytes, and they are read only in zip_close, so the
        // entries must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    zip_source_open(target);
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    std::string out(static_cast<size_t>(size), '\0');
    zip_source_read(target, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

class BackupRestore : public ::testing::Test {
  protected:
    // A download needs a saved sign-in. The backup list starts as an empty list, not unset, so
    // that a test can tell whether a restore dropped it.
    void SetUp() override {
        ASSERT_TRUE(save_drive_sign_in({"me@example.com", "1//r", {}}));
        app_.service_addresses = google_.addresses();
        app_.drive_backups = std::vector<DriveFile>{};
    }
    // A sound book file's bytes, named name inside, with a marker in meta.
    std::string book_bytes(const std::string& name, const std::string& marker) {
        // The book is created under another name and removed again, so only its bytes remain and
        // the books folder stays clear for the restore. The inner scope closes the database before
        // the file is read, so that the edits are in the bytes.
        const auto path = test::make_book(test::book_request("made " + marker)).path;
        {
            Database db = test::open_raw(path);
            test::run_sql(db, "UPDATE meta SET value='" + name + "' WHERE key='name'");
            test::run_sql(db, "INSERT INTO meta VALUES('marker', '" + marker + "')");
        }
        std::string bytes = test::read_file(path);
        std::filesystem::remove(path);
        return bytes;
    }
    DriveFile backup_on_drive(const std::string& zip, const std::string& qm_file) {
        test::FakeDriveItem item;
        item.name = qm_file + " 2026-03-01 100000.qmk.zip";
        item.content = zip;
        item.properties = {{"qm_file", qm_file}};
        DriveFile file;
        file.id = google_.add(item);
        file.name = item.name;
        file.created = DateTime{make_date(2026, 3, 1), {10, 0, 0}};
        file.properties = item.properties;
        return file;
    }
    std::string marker_of(const std::filesystem::path& path) {
        Database db = test::open_raw(path);
        return read_backup_meta_value(db, "marker");
    }
    bool temp_folder_empty() const {
        std::error_code ec;
        // A folder that was never created counts as empty: is_empty then returns false and sets
        // ec, which is tested after it.
        return std::filesystem::is_empty(data_.path() / "backups" / "tmp", ec) || ec;
    }
    std::vector<std::filesystem::path> kept_copies() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_.path() / "backups", ec)) {
            // The tmp folder inside backups is a directory and is passed over, so only the copies
            // of replaced books are counted.
            if (e.is_regular_file()) out.push_back(e.path());
        }
        return out;
    }
    // The whole road: download on this thread, then the installation.
    void restore(const DriveFile& file, const std::filesystem::path& target,
                 const RestoreFileOps& ops = default_restore_file_ops()) {
        // The download result is handed on whether it holds a file or an error, so a failed
        // download also goes through the installation code.
        install_drive_restore(
            app_, file, target,
            RestoreDownloadResult{download_drive_backup(app_.service_addresses, file.id)}, ops);
    }

    // Members are built in this order and destroyed in reverse: the environment is set before the
    // App exists, and the App and the fake server are gone before the variables are restored and
    // the folders removed.
    test::TempDataFolder data_;
    test::TempDir config_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::ScopedEnv tz_{"TZ", "UTC"};
    test::FakeGoogle google_;
    App app_;
};

TEST_F(BackupRestore, OverTheOpenBookKeepsACopyAndOpensTheRestoredFile) {
    install_book(app_, test::make_book(test::book_request("Family")));
    const std::filesystem::path target = app_.book->path;
    const std::string before = test::read_file(target);
    const DriveFile file =
        backup_on_drive(make_zip({{"Family.qmk", book_bytes("Family", "restored")}}), "Family");
    ASSERT_EQ(restore_target_path(resolve_books_folder(), app_.book->path, "Family").value(),
              target);
    // SQLite takes a journal beside a database as belonging to it and may roll its pages back into
    // the file. One left from the replaced book must therefore not survive next to the restored
    // one.
    test::write_file(target.string() + "-journal", "left over");
    restore(file, target);
    ASSERT_TRUE(app_.book);
    EXPECT_EQ(app_.book->path, target);
    EXPECT_EQ(marker_of(target), "restored");
    const auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].filename().string().starts_with("Family-before-restore-"));
    EXPECT_EQ(test::read_file(copies[0]), before);
    EXPECT_EQ(app_.status_line,
              "Restored the backup of 01 Mar 2026, 10:00; the file it replaced is kept as " +
                  copies[0].string());
    EXPECT_NE(std::find(app_.status_log.begin(), app_.status_log.end(), app_.status_line),
              app_.status_log.end());
    EXPECT_FALSE(std::filesystem::exists(target.string() + "-journal"));
    EXPECT_FALSE(app_.drive_backups);
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(BackupRestore, ABookNotOnThisComputerLandsInTheBooksFolder) {
    // The first entry is skipped for its ending and the third because a ".qmk" entry came before
    // it. The file is named after the qm_file property, Elsewhere, and not after the name inside
    // the book, Far.
    const DriveFile file = backup_on_drive(make_zip({{"notes.txt", "x"},
                                                     {"Elsewhere.qmk", book_bytes("Far", "one")},
                                                     {"Second.qmk", book_bytes("Far", "two")}}),
                                           "Elsewhere");
    const auto target = restore_target_path(resolve_books_folder(), {}, "Elsewhere").value();
    EXPECT_EQ(target, resolve_books_folder() / "Elsewhere.qmk");
    restore(file, target);
    EXPECT_EQ(app_.status_line, "Restored the backup of 01 Mar 2026, 10:00");
    EXPECT_EQ(marker_of(target), "one");  // the first ".qmk" entry
    EXPECT_TRUE(kept_copies().empty());
    ASSERT_TRUE(app_.book);
    EXPECT_EQ(app_.book->path, target);
}

TEST_F(BackupRestore, DamagedOrForeignBackupsAreRefused) {
    std::string good = book_bytes("Family", "x");
    std::string spoiled = make_zip({{"Family.qmk", good}});
    // The stored data begins after the local header; spoil a byte inside it.
    spoiled[spoiled.find("SQLite format 3") + 200] ^= 0x55;
    std::string no_name;
    {
        const auto path = data_.path() / "made" / "noname.qmk";
        std::filesystem::create_directories(path.parent_path());
        Database db = test::open_raw(path);
        test::run_sql(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value)");
        test::run_sql(db, "INSERT INTO meta VALUES('pan', 'ABCDE1234F')");
    }
    no_name = test::read_file(data_.path() / "made" / "noname.qmk");
    struct Case {
        const char* what;
        std::string zip;
        std::string message;
    };
    // The cases fail at different steps: finding the entry (the ending is case-sensitive),
    // checking its CRC, opening the archive, reading the name from meta, and opening the file as
    // SQLite. None may leave its temporary file behind.
    const Case cases[] = {
        {"upper-case entry", make_zip({{"Family.QMK", good}}), "the backup holds no account file"},
        {"bad CRC", spoiled, "the backup is damaged: CRC error"},
        {"not a zip", "plain bytes", "the backup is damaged: Not a zip archive"},
        {"no meta name", make_zip({{"Family.qmk", no_name}}),
         "the backup is not a sound account file"},
        {"not SQLite", make_zip({{"Family.qmk", std::string(4096, 'z')}}),
         "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DriveFile file = backup_on_drive(c.zip, "Family");
        const auto result = download_drive_backup(google_.addresses(), file.id);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(temp_folder_empty());
    }
}

TEST_F(BackupRestore, EntriesAndDownloadsAreBounded) {
    const std::string zip = make_zip({{"Family.qmk", book_bytes("Family", "big")}});
    const DriveFile file = backup_on_drive(zip, "Family");
    // The first limit is for the download and the second for the unpacked entry. One byte less
    // than the zip's size is enough to break the download off; below, 100 bytes let the zip
    // through but not the book in it.
    auto over = download_drive_backup(google_.addresses(), file.id,
                                      RestoreLimits{zip.size() - 1, 1ULL << 34});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), fmt::format("download broke off: the answer is longer than {} bytes",
                                        zip.size() - 1));
    auto entry =
        download_drive_backup(google_.addresses(), file.id, RestoreLimits{1ULL << 31, 100});
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), RESTORE_ENTRY_TOO_LARGE);
    EXPECT_TRUE(temp_folder_empty());
    google_.fail_next(GoogleCall::Download, {403, R"({"error":{"message":"no"}})"});
    auto refused = download_drive_backup(google_.addresses(), "a/b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Google Drive download: no");
    // Without the sign-in file each later download would fail, so this check comes last.
    std::filesystem::remove(drive_sign_in_path());
    EXPECT_EQ(download_drive_backup(google_.addresses(), file.id).error(),
              "Google Drive is not connected");
}

TEST_F(BackupRestore, AFailedDownloadOnlySetsTheStatusLine) {
    const DriveFile file = backup_on_drive("not a zip", "Family");
    restore(file, resolve_books_folder() / "Family.qmk");
    EXPECT_EQ(app_.status_line, "Restore failed: the backup is damaged: Not a zip archive");
    // The list of backups stays when the download fails, since nothing was touched. A restore that
    // fails later, while replacing the file, drops it.
    EXPECT_TRUE(app_.drive_backups);
}

TEST_F(BackupRestore, ATargetThatCannotBeReplacedIsLeftAsItWas) {
    install_book(app_, test::make_book(test::book_request("Family")));
    const std::filesystem::path target = app_.book->path;
    const std::string before = test::read_file(target);
    const DriveFile file =
        backup_on_drive(make_zip({{"Family.qmk", book_bytes("Family", "new")}}), "Family");
    const auto refuse = [](const std::filesystem::path&, const std::filesystem::path&) {
        return std::make_error_code(std::errc::permission_denied);
    };
    // Both the rename and the copy are refused. The open book has been closed by then and its copy
    // kept, which also shows that the copy is not made through these operations. The old file
    // keeps its bytes, but no book is open afterwards.
    restore(file, target, RestoreFileOps{refuse, refuse});
    EXPECT_TRUE(app_.status_line.starts_with("Restore failed: could not restore the file: "))
        << app_.status_line;
    EXPECT_FALSE(app_.book);
    EXPECT_EQ(test::read_file(target), before);
    EXPECT_EQ(kept_copies().size(), 1u);
    EXPECT_FALSE(app_.drive_backups);
    EXPECT_TRUE(temp_folder_empty());
    // Not renamed but copied: the copy beside the target is renamed over it.
    test::TempDataFolder other;
    const Result<std::filesystem::path> temp = backup_temp_path("restore");
    ASSERT_TRUE(temp);
    test::write_file(*temp, "restored bytes");
    const auto book = other.accounts() / "B.qmk";
    test::write_file(book, "old bytes");
    const auto ops = default_restore_file_ops();
    // Only the rename from the temporary file fails, as it would between two file systems. The
    // code then copies the file beside the target and renames that copy, which passes through here
    // to the real rename. The single file left in the folder shows that the copy did not stay
    // behind.
    RestoreFileOps first_rename_fails{
        [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            return from == *temp ? std::make_error_code(std::errc::cross_device_link)
                                 : ops.rename(from, to);
        },
        ops.copy};
    const auto put =
        put_restored_file(*temp, book, other.path(), DateTime{make_date(2025, 3, 14), {18, 15, 2}},
                          first_rename_fails);
    ASSERT_TRUE(put);
    EXPECT_EQ(**put, other.path() / "backups" / "B-before-restore-20250314-181502.qmk");
    EXPECT_EQ(test::read_file(book), "restored bytes");
    EXPECT_FALSE(std::filesystem::exists(*temp));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.accounts()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(BackupRestore, TheTargetStaysInTheBooksFolder) {
    const auto books = resolve_books_folder();
    install_book(app_, test::make_book(test::book_request("Family")));
    for (const std::filesystem::path& open : {app_.book->path, std::filesystem::path()}) {
        // Separators, colons and control characters each become "_", an empty name becomes "_",
        // and "." and ".." get one in front, so that no name can lead out of the folder. The
        // string with a zero byte needs its length, 4, or it would end after "a". None of these
        // names is the open book's, so an open book makes no difference.
        for (const auto& [qm_file, name] : std::vector<std::pair<std::string, std::string>>{
                 {"../x", ".._x.qmk"},
                 {"a/b", "a_b.qmk"},
                 {"C:x", "C_x.qmk"},
                 {"", "_.qmk"},
                 {"..", "_...qmk"},
                 {".", "_..qmk"},
                 {std::string("a\0b\x1f", 4), "a_b_.qmk"},
                 {"a\\b", "a_b.qmk"},
                 {"Family (old)", "Family (old).qmk"}}) {
            SCOPED_TRACE(qm_file);
            const auto target = restore_target_path(books, open, qm_file);
            ASSERT_TRUE(target);
            EXPECT_EQ(*target, books / name);
        }
    }
    EXPECT_EQ(restore_target_path(books, app_.book->path, "Family").value(), app_.book->path);
}

TEST_F(BackupRestore, TheJobStartsAndIsInstalledByThePoll) {
    const DriveFile file =
        backup_on_drive(make_zip({{"Job.qmk", book_bytes("Job", "job")}}), "Job");
    const auto target = resolve_books_folder() / "Job.qmk";
    start_drive_restore(app_, file, target, RepaintHandle());
    ASSERT_TRUE(app_.restore_job);
    EXPECT_EQ(app_.restore_job->target, target);
    // The job is installed only by a poll on this thread, so the loop must keep polling. It gives
    // up after about 2000 times 5 ms, 10 seconds, and the check below then fails instead of the
    // test hanging.
    for (int i = 0; i < 2000 && app_.restore_job; ++i) {
        poll_restore_job(app_);
        if (app_.restore_job) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(app_.restore_job);
    EXPECT_EQ(marker_of(target), "job");
}

}  // namespace
}  // namespace qm
