/*
 * Drives the Drive backup logic one frame at a time, as the app's main loop would, against a fake
 * Google server and temporary data and config folders. A test sets request flags or puts a job's
 * receiver into app_, calls frame(), and then reads the messages, flags and fingerprints left in
 * app_. Jobs come in two forms: real ones that talk to the fake server and are waited for with
 * frames_until_idle(), and fed ones whose result the test sends itself. Most tests run one frame
 * before anything else, because the first frame loads the stored sign-in.
 */
#include "app_backup.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/book_files.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/book_builder.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using Kind = BackupOutcome::Kind;

class BackupCoordinator : public ::testing::Test {
  protected:
    void SetUp() override {
        // The members are built before SetUp runs, so XDG_CONFIG_HOME already points at config_
        // and the sign-in is saved there. It has to be on disk before the first frame, which reads
        // it once.
        ASSERT_TRUE(save_drive_sign_in({"me@example.com", "1//r", {}}));
        app_.service_addresses = google_.addresses();
    }
    void frame() { poll_backup_jobs(app_, RepaintHandle()); }
    // Frames until no backup job runs.
    void frames_until_idle() {
        // At most 6000 rounds with a 5 ms sleep give a job about 30 seconds, so one that never
        // ends fails the assertion below instead of hanging the run. One frame can end a job and
        // start the next, so the loop goes on until neither kind is running.
        for (int i = 0; i < 6000 && (app_.backup_job || app_.backup_all_job); ++i) {
            frame();
            // Checked again after the frame so that no sleep is spent once the last job has ended.
            if (app_.backup_job || app_.backup_all_job) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_FALSE(app_.backup_job || app_.backup_all_job);
    }
    // A backup job whose message the test sends.
    JobSender<BackupOutcome> fed_backup_job(const std::filesystem::path& book) {
        // No worker stands behind this job. It counts as running until the test sends an outcome
        // and a later frame takes it.
        auto [sender, receiver] = make_job_channel<BackupOutcome>();
        app_.backup_job = DriveBackupJob{book, std::move(receiver)};
        return sender;
    }
    // Works like fed_backup_job for a backup of all. A test that holds the sender without sending
    // keeps the job running for as many frames as it needs.
    JobSender<BackupAllResult> fed_backup_all_job() {
        auto [sender, receiver] = make_job_channel<BackupAllResult>();
        app_.backup_all_job = std::move(receiver);
        return sender;
    }

    // The order of these members matters. config_ must exist before config_home_ takes its path,
    // and destruction runs in reverse, so app_ and its jobs go before the fake server, the
    // environment values and the folders they use.
    test::TempDataFolder data_;
    test::TempDir config_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::FakeGoogle google_;
    App app_;
};

TEST_F(BackupCoordinator, TheFirstFrameLoadsTheSignInWithoutAskingForABackup) {
    frame();
    EXPECT_TRUE(app_.drive_sign_in_loaded);
    ASSERT_TRUE(app_.drive_sign_in);
    EXPECT_EQ(app_.drive_sign_in->email, "me@example.com");
    EXPECT_FALSE(app_.back_up_all_requested);
    EXPECT_FALSE(app_.backup_all_job);
    // Read once: a later change of the file is not seen.
    std::filesystem::remove(drive_sign_in_path());
    frame();
    EXPECT_TRUE(app_.drive_sign_in);
}

TEST_F(BackupCoordinator, ASignInStartsTheBackupOfAllInTheSameFrame) {
    frame();
    // Puts the app in a signed-out state with leftovers of an earlier connection: a listing, a
    // fingerprint and a message. The checks after the frame show that a new sign-in clears them.
    app_.drive_sign_in.reset();
    app_.drive_backups = std::vector<DriveFile>{};
    app_.last_backup_fingerprints["/x.qmk"] = "f";
    app_.drive_message = "old";
    auto [sender, receiver] = make_job_channel<DriveSignInResult>();
    app_.drive_sign_in_wait = DriveSignInWait{"url", nullptr, std::move(receiver)};
    // Sent before the frame, so a single frame finds the result, stores the sign-in, and both
    // raises and consumes the request for a backup of all. That is why the job is running while
    // the flag is already false.
    sender.send(DriveSignInResult{DriveSignIn{"new@example.com", "1//n", {}}});
    frame();
    EXPECT_FALSE(app_.drive_sign_in_wait);
    ASSERT_TRUE(app_.drive_sign_in);
    EXPECT_EQ(app_.drive_sign_in->email, "new@example.com");
    EXPECT_TRUE(app_.backup_all_job);
    EXPECT_FALSE(app_.back_up_all_requested);
    EXPECT_FALSE(app_.drive_backups);
    EXPECT_TRUE(app_.last_backup_fingerprints.empty());
    EXPECT_TRUE(app_.drive_message.empty());
    frames_until_idle();

    // A failed sign-in: the bare message under the card, prefixed in the log.
    auto [failed_sender, failed_receiver] = make_job_channel<DriveSignInResult>();
    app_.drive_sign_in_wait = DriveSignInWait{"url", nullptr, std::move(failed_receiver)};
    failed_sender.send(DriveSignInResult{fail("Google Drive access was not allowed")});
    frame();
    EXPECT_EQ(app_.drive_message, "Google Drive access was not allowed");
    EXPECT_TRUE(app_.drive_message_is_error);
    EXPECT_EQ(app_.status_log.back(),
              "Google Drive sign-in failed: Google Drive access was not allowed");
}

TEST_F(BackupCoordinator, ARebuildDuringABackupOfAllIsBackedUpWhenItEnds) {
    install_book(app_, test::make_book(test::book_request("Family")));
    frame();
    frames_until_idle();  // the backup that opening the book asked for
    // Nothing is sent yet, so the backup of all stays in progress while the book changes.
    const auto all = fed_backup_all_job();
    app_.books_changed = true;
    frame();
    // The change is held back, not dropped: no single backup starts and the flag stays set for a
    // later frame.
    EXPECT_FALSE(app_.backup_job);
    EXPECT_TRUE(app_.books_changed);
    // An empty result is enough to end the job. The same frame that takes it starts the waiting
    // backup of the open book and clears the flag.
    all.send(BackupAllResult{});
    frame();
    ASSERT_TRUE(app_.backup_job);
    EXPECT_EQ(app_.backup_job->book, app_.book->path);
    EXPECT_FALSE(app_.books_changed);
    frames_until_idle();
}

TEST_F(BackupCoordinator, TheBackupOfAllCoversTheFolderAndAnOpenBookElsewhere) {
    const auto a = test::make_book(test::book_request("Asha")).path;
    const auto b = test::make_book(test::book_request("Bina")).path;
    const auto made = test::make_book(test::book_request("Outside")).path;
    test::TempDir elsewhere;
    const auto outside = elsewhere.path() / "Outside.qmk";
    // Moves the book out of the data folder, so the run can reach it only because it is the open
    // book.
    std::filesystem::rename(made, outside);
    // Asha and the outside book already have their backups; Bina has none.
    // (The first open after creation writes settings of its own.)
    for (const auto& path : {a, b, outside}) (void)test::reopen(path);
    // These two uploads give the later run something to compare with. Of three books it then
    // uploads Bina and finds the other two unchanged, and it remembers three fingerprints.
    ASSERT_EQ(back_up_book(google_.addresses(), a, std::nullopt).kind, Kind::Uploaded);
    ASSERT_EQ(back_up_book(google_.addresses(), outside, std::nullopt).kind, Kind::Uploaded);
    app_.book = test::reopen(outside);
    frame();
    app_.back_up_all_requested = true;
    frame();
    ASSERT_TRUE(app_.backup_all_job);
    frames_until_idle();
    EXPECT_EQ(app_.backup_message, "All accounts: 1 backed up, 2 unchanged");
    EXPECT_EQ(app_.status_line, app_.backup_message);
    EXPECT_EQ(app_.last_backup_fingerprints.size(), 3u);
    for (const auto& path : {a, b, outside}) {
        EXPECT_TRUE(app_.last_backup_fingerprints.contains(path.string())) << path;
    }
    EXPECT_FALSE(app_.drive_backups);

    // The open book in the folder is one of its files, backed up once.
    app_.book = test::reopen(a);
    // With the map empty, an unchanged result cannot come from the remembered fingerprints. The
    // count of 2 is Asha and Bina; the open Asha is not counted a third time.
    app_.last_backup_fingerprints.clear();
    app_.back_up_all_requested = true;
    frame();
    frames_until_idle();
    EXPECT_EQ(app_.backup_message, "All accounts: 0 backed up, 2 unchanged");

    // A merged view adds no path and is never backed up by itself.
    app_.book->merged_sources = {{a, "Asha", "ABCDE1234F"}};
    app_.book->path.clear();
    app_.books_changed = true;
    app_.back_up_all_requested = true;
    frame();
    frames_until_idle();
    EXPECT_EQ(app_.backup_message, "All accounts: 0 backed up, 2 unchanged");
    // One more frame gives the pending change a chance to start a single backup, which must not
    // happen for a book with an empty path.
    frame();
    EXPECT_FALSE(app_.backup_job);

    // gdrive.json gone while the sign-in is still held: nothing is counted.
    std::filesystem::remove(drive_sign_in_path());
    app_.back_up_all_requested = true;
    // The sign-in in memory still lets the run start, but neither book ends up as backed up or
    // unchanged.
    frame();
    frames_until_idle();
    EXPECT_EQ(app_.backup_message, "All accounts: 0 backed up, 0 unchanged");
}

TEST_F(BackupCoordinator, OneFailureOfThreeIsNamed) {
    frame();
    const auto all = fed_backup_all_job();
    // The 3 is the number of older backups removed. The single-backup line reports such a number,
    // while the summary of a run of all leaves it out.
    all.send(BackupAllResult{
        {{"/b/Asha.qmk", BackupOutcome::uploaded("fa", "Asha 2026-03-01 100000.qmk.zip", 3)},
         {"/b/Bina.qmk", BackupOutcome::failed("Google Drive list: quota")},
         {"/b/Chand.qmk", BackupOutcome::unchanged("fc")}}});
    frame();
    EXPECT_EQ(app_.backup_message,
              "Backup failed for 1 account(s) (Bina: Google Drive list: quota); All accounts: 1 "
              "backed up, 1 unchanged");
    EXPECT_EQ(app_.status_line, app_.backup_message);
    // The whole log is compared: one line for the upload, one for the failure and none for the
    // unchanged book.
    const std::vector<std::string> expected_log = {
        "Google Drive backup: Asha 2026-03-01 100000.qmk.zip",
        "Google Drive backup of Bina failed: Google Drive list: quota"};
    EXPECT_EQ(app_.status_log, expected_log);
    // The failed book gets no fingerprint, so it is not remembered as backed up.
    EXPECT_EQ(app_.last_backup_fingerprints,
              (std::map<std::string, std::string>{{"/b/Asha.qmk", "fa"}, {"/b/Chand.qmk", "fc"}}));
}

TEST_F(BackupCoordinator, SingleBackupOutcomesSetTheBackupLine) {
    frame();
    const std::filesystem::path book = "/b/Family.qmk";
    // The sender is a temporary that is gone after this statement; the outcome waits in the
    // channel for the next frame.
    fed_backup_job(book).send(BackupOutcome::unchanged("f1"));
    frame();
    EXPECT_EQ(app_.backup_message, "Up to date: no changes since the latest backup");
    EXPECT_EQ(app_.last_backup_fingerprints.at(book.string()), "f1");

    // Stands for a listing already on screen. The upload makes it out of date, so it must be
    // dropped.
    app_.drive_backups = std::vector<DriveFile>{};
    fed_backup_job(book).send(BackupOutcome::uploaded("f2", "Family 1.qmk.zip", 0));
    frame();
    EXPECT_TRUE(app_.backup_message.starts_with("Backed up Family 1.qmk.zip at "));
    EXPECT_EQ(app_.backup_message.find("removed"), std::string::npos);
    EXPECT_EQ(app_.status_log.back(), "Google Drive backup: Family 1.qmk.zip");
    EXPECT_FALSE(app_.drive_backups);
    const std::string backed_up = app_.backup_message;

    // An unchanged outcome right after an upload keeps the line that names the uploaded file,
    // instead of replacing it with the up-to-date text.
    fed_backup_job(book).send(BackupOutcome::unchanged("f2"));
    frame();
    EXPECT_EQ(app_.backup_message, backed_up);

    fed_backup_job(book).send(BackupOutcome::uploaded("f3", "Family 2.qmk.zip", 2));
    frame();
    EXPECT_TRUE(app_.backup_message.ends_with("; 2 older backup(s) removed"));

    fed_backup_job(book).send(BackupOutcome::failed("Google Drive upload: HTTP 500"));
    frame();
    EXPECT_EQ(app_.backup_message, "Backup failed: Google Drive upload: HTTP 500");
    EXPECT_EQ(app_.status_line, "Google Drive backup failed: Google Drive upload: HTTP 500");
    EXPECT_EQ(app_.status_log.back(), app_.status_line);

    const size_t log_size = app_.status_log.size();
    fed_backup_job(book).send(BackupOutcome::not_connected());
    frame();
    EXPECT_EQ(app_.status_log.size(), log_size);
    // The fingerprint of the last upload survives both the failure and the unconnected outcome.
    EXPECT_EQ(app_.last_backup_fingerprints.at(book.string()), "f3");
}

TEST_F(BackupCoordinator, TheWizardAndOtherJobsMakeBackupsWait) {
    install_book(app_, test::make_book(test::book_request("Family")));
    frame();
    frames_until_idle();
    // Both requests are raised while the wizard is open, and both must still be set once it
    // closes.
    app_.account_wizard = new_account_wizard();
    app_.books_changed = true;
    app_.back_up_all_requested = true;
    frame();
    EXPECT_FALSE(app_.backup_job);
    EXPECT_FALSE(app_.backup_all_job);
    EXPECT_TRUE(app_.books_changed);
    EXPECT_TRUE(app_.back_up_all_requested);
    app_.account_wizard.reset();
    auto [sender, receiver] = make_job_channel<RestoreDownloadResult>();
    // No result is ever sent, so the restore blocks backups until the test resets the job by hand.
    app_.restore_job = DriveRestoreJob{DriveFile{}, "/nowhere.qmk", std::move(receiver)};
    frame();
    EXPECT_FALSE(app_.backup_job || app_.backup_all_job);
    app_.restore_job.reset();
    frame();
    EXPECT_TRUE(app_.backup_all_job);  // the request first, the change after it
    EXPECT_FALSE(app_.backup_job);
    frames_until_idle();
    EXPECT_FALSE(app_.books_changed);  // the automatic backup followed it
}

TEST_F(BackupCoordinator, AFailedListingShowsItsMessageAndAnEmptyList) {
    frame();
    auto [sender, receiver] = make_job_channel<DriveListResult>();
    app_.drive_list_job = std::move(receiver);
    sender.send(DriveListResult{fail("Google Drive list: HTTP 500")});
    frame();
    EXPECT_FALSE(app_.drive_list_job);
    // The list is set even after a failure, only empty, with the reason kept beside it in
    // drive_list_error.
    ASSERT_TRUE(app_.drive_backups);
    EXPECT_TRUE(app_.drive_backups->empty());
    EXPECT_EQ(app_.drive_list_error, "Google Drive list: HTTP 500");
    auto [ok_sender, ok_receiver] = make_job_channel<DriveListResult>();
    app_.drive_list_job = std::move(ok_receiver);
    // A later success must replace the empty list and also clear the earlier error.
    ok_sender.send(DriveListResult{std::vector<DriveFile>{DriveFile{}}});
    frame();
    EXPECT_EQ(app_.drive_backups->size(), 1u);
    EXPECT_TRUE(app_.drive_list_error.empty());
}

}  // namespace
}  // namespace qm
