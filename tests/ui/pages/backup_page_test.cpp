/*
 * Drives the Backup section against a fake Google, from connecting through listing and backing up
 * to restoring. Tests draw either the whole app with draw(), which also moves background jobs
 * along, or the section alone with section(), where a test has to load the sign-in and poll the
 * jobs itself. Jobs finish on their own time, so tests that wait for one repeat frames until a
 * condition holds. Results are read from the labels on screen, the App's fields and the number of
 * calls that the fake received.
 */
#include "ui/pages/backup_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <thread>

#include "app_backup.h"
#include "app_drive.h"
#include "db/book_files.h"
#include "frame_update.h"
#include "gdrive/drive_sign_in_file.h"
#include "support/book_builder.h"
#include "support/fake_google.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

using test::GoogleCall;

// The id joins the name and the day, as in id-Family3, and tests use it to tell which row was
// chosen. The qm_file property carries the name of the book that the backup belongs to.
DriveFile backup_of(const std::string& qm_file, int day, uint64_t size = 2048) {
    DriveFile file;
    file.id = "id-" + qm_file + std::to_string(day);
    file.name = qm_file + ".qmk.zip";
    file.created = DateTime{make_date(2026, 3, static_cast<unsigned>(day)), {10, 30, 0}};
    file.size = size;
    file.properties = {{"qm_file", qm_file}};
    return file;
}

// A colour without its alpha, which the cards' entrance fades.
unsigned rgb(std::optional<unsigned> colour) { return colour.value_or(0) & 0x00FFFFFFu; }

// The home screen's Backup section with the fake Google and a browser that
// only records the pages it is asked to open.
class BackupSection : public ::testing::Test {
  protected:
    void SetUp() override {
        app_.title_refresh = false;
        app_.home_section = HomeSection::Backup;
        // Sends the app's Google requests to the fake instead of the real service.
        app_.service_addresses = google_.addresses();
        ctx_.services.open_in_browser = [this](const std::string& url) { opened_.push_back(url); };
    }
    // Writes the sign-in file only and leaves app_ alone. Frames of the whole app read that file,
    // while tests that draw just the section load it into app_ themselves.
    void connect(std::string email = "me@example.com") {
        ASSERT_TRUE(save_drive_sign_in({email, "1//r", {}}));
    }
    // Frames of the whole update, coordinator included.
    std::function<void()> draw() {
        return [this] { update_app(app_, ctx_); };
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) ui_.frame(draw());
    }
    // Frames of the section alone (a book may be open).
    std::function<void()> section() {
        // Nothing here polls the jobs, so a job started by a click stays in app_ until the test
        // polls it.
        return [this] {
            test::draw_in_light_window("home", [&] { draw_backup_section(app_, ctx_); });
        };
    }
    bool shows(std::string_view label) const { return ui_.find(label).has_value(); }
    // Waits for work on other threads: up to 2000 frames with 5 ms between them, so at least ten
    // seconds before giving up. The assertion at the end leaves only this helper, and the calling
    // test goes on after it.
    void frames_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done());
    }

    // The order matters. The folders and environment variables come before app_, so they are in
    // place when it is built and outlast it, and config_home_ needs the path of config_.
    test::TempDataFolder data_;
    test::TempDir config_;
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
    test::ScopedEnv client_id_{"QM_GDRIVE_CLIENT_ID", "123456789012-client.example"};
    test::ScopedEnv client_secret_{"QM_GDRIVE_CLIENT_SECRET", "client-secret-value"};
    test::ScopedEnv tz_{"TZ", "UTC"};
    test::FakeGoogle google_;
    test::HeadlessUi ui_;
    App app_;
    FrameContext ctx_;
    std::vector<std::string> opened_;
};

TEST_F(BackupSection, SizesAreWholeKilobytesOrMegabytesToOneDecimal) {
    // Kilobytes are rounded up, so 1 byte is 1 KB and 1025 bytes are 2 KB. Megabytes start at
    // exactly 1'048'576 bytes; one byte less still reads 1024 KB.
    const std::pair<uint64_t, const char*> cases[] = {{0, "0 KB"},
                                                      {1, "1 KB"},
                                                      {1024, "1 KB"},
                                                      {1025, "2 KB"},
                                                      {1'048'575, "1024 KB"},
                                                      {1'048'576, "1.0 MB"},
                                                      {15'728'640, "15.0 MB"},
                                                      {1'153'434, "1.1 MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(backup_size_text(bytes), text) << bytes;
}

TEST_F(BackupSection, NotConnectedInvitesAndConnectOpensTheBrowser) {
    frames(2);
    EXPECT_TRUE(shows("Backup to Google Drive"));
    EXPECT_TRUE(
        shows("Back up your account files to your own Google Drive. KROVE can see only "
              "the files it puts there."));
    EXPECT_FALSE(shows("Backups"));
    ASSERT_TRUE(ui_.click("Connect Google Drive", draw()));
    // The click alone both starts the wait and opens the page; no further frame is needed.
    ASSERT_TRUE(app_.drive_sign_in_wait);
    ASSERT_EQ(opened_.size(), 1u);
    frames(1);
    EXPECT_TRUE(shows("Waiting for you to sign in to Google in your browser…"));
    ASSERT_TRUE(ui_.click("Open the sign-in page again", draw()));
    EXPECT_EQ(opened_.size(), 2u);
    // The same address is opened again, so the sign-in already being waited for goes on and no new
    // one is begun.
    EXPECT_EQ(opened_[1], opened_[0]);
    ASSERT_TRUE(ui_.click("Cancel", draw()));
    EXPECT_FALSE(app_.drive_sign_in_wait);
    frames(1);
    EXPECT_TRUE(shows("Connect Google Drive"));
}

TEST_F(BackupSection, WithoutAClientIdOnlyTheNoticeAndTheMessageShow) {
    // A saved sign-in exists, so it is the missing client id that hides the connection and its
    // buttons.
    connect();
    app_.drive_message = "Disconnected. Backups already on Drive stay there.";
    // Covers the fixture's value until the end of this test.
    test::ScopedEnv no_client("QM_GDRIVE_CLIENT_ID", "");
    frames(2);
    EXPECT_TRUE(shows("Google Drive backup is not set up in this copy of KROVE."));
    EXPECT_TRUE(shows("Disconnected. Backups already on Drive stay there."));
    EXPECT_FALSE(shows("Connected as me@example.com"));
    EXPECT_FALSE(shows("Disconnect"));
    EXPECT_FALSE(shows("Connect Google Drive"));
    EXPECT_TRUE(shows("Backups"));
    EXPECT_TRUE(shows("Refresh"));
}

TEST_F(BackupSection, AnEmptyEmailIsYourGoogleAccount) {
    connect("");
    frames(2);
    EXPECT_TRUE(shows("Connected as your Google account"));
    EXPECT_TRUE(shows("Disconnect"));
    const ThemePalette& palette = palette_for();
    // Compared without alpha, because after two frames the card may still be fading in.
    EXPECT_EQ(rgb(ui_.colour_of("Disconnect")), rgb(palette.bad));
}

TEST_F(BackupSection, TheListIsReadOnceAndAgainOnRefresh) {
    connect();
    test::FakeDriveItem folder_file;
    frames(1);
    ASSERT_TRUE(app_.drive_list_job);  // listed once when connected and not listed
    frames(1);
    EXPECT_TRUE(shows("Reading your backups…"));
    // "Refresh" during the listing starts nothing.
    ASSERT_TRUE(ui_.click("Refresh", draw()));
    // Both conditions are needed, since a failed listing also ends the job but leaves no list.
    frames_until([&] { return !app_.drive_list_job && app_.drive_backups.has_value(); });
    // A single call shows that the click on Refresh during the listing was ignored.
    EXPECT_EQ(google_.count(GoogleCall::List), 1u);
    frames(1);
    EXPECT_TRUE(shows("No backups yet."));

    // A failed listing shows its message and is not tried again.
    google_.fail_next(GoogleCall::List, {500, R"({"error":{"message":"Backend Error"}})"});
    ASSERT_TRUE(ui_.click("Refresh", draw()));
    // Refresh drops the old list at once, so the reading notice appears in place of rows that may
    // be out of date.
    EXPECT_FALSE(app_.drive_backups);
    frames(1);
    EXPECT_TRUE(shows("Reading your backups…"));
    frames_until([&] { return !app_.drive_list_job; });
    // Extra frames give the section the chance to start another listing by itself. Without a guard
    // it would, since it is connected and has no list, and the fake would count a third call.
    frames(3);
    EXPECT_TRUE(shows("Google Drive list: Backend Error"));
    EXPECT_EQ(rgb(ui_.colour_of("Google Drive list: Backend Error")), rgb(palette_for().bad));
    EXPECT_FALSE(app_.drive_list_job);
    EXPECT_EQ(google_.count(GoogleCall::List), 2u);
    ASSERT_TRUE(ui_.click("Refresh", draw()));
    frames_until([&] { return !app_.drive_list_job; });
    EXPECT_EQ(google_.count(GoogleCall::List), 3u);
    frames(1);
    EXPECT_TRUE(shows("No backups yet."));
}

TEST_F(BackupSection, BackUpAllWhileOneRunsOnlySetsTheRequest) {
    connect();
    // An empty list counts as already read, so the frames here don't start a listing of their own.
    app_.drive_backups = std::vector<DriveFile>{};
    frames(1);
    // The test keeps the sending end, so the job counts as running until the test sends a result.
    auto [sender, receiver] = make_job_channel<BackupAllResult>();
    app_.backup_all_job = std::move(receiver);
    frames(1);
    EXPECT_TRUE(shows("Checking every account file for changes…"));
    ASSERT_TRUE(ui_.click("Back up all accounts", draw()));
    EXPECT_TRUE(app_.back_up_all_requested);
    EXPECT_TRUE(app_.backup_all_job);
    sender.send(BackupAllResult{});
    frames(1);
    // The request is taken once the running one has ended.
    EXPECT_TRUE(app_.backup_all_job);
    EXPECT_FALSE(app_.back_up_all_requested);
}

TEST_F(BackupSection, TheQuestionNamesTheTargetAndOnlyItsButtonsCloseIt) {
    connect();
    // Done by hand because frames of the section alone don't read the saved sign-in.
    app_.drive_sign_in = load_drive_sign_in();
    app_.drive_sign_in_loaded = true;
    install_book(app_, test::make_book(test::book_request("Family")));
    // The question must name the path of the open book, so it is taken from the book itself.
    const std::filesystem::path open_path = app_.book->path;
    app_.drive_backups =
        std::vector<DriveFile>{backup_of("Family", 3), backup_of("Elsewhere", 2, 1'048'576)};
    ui_.frame(section());
    ui_.frame(section());  // the table has measured its columns
    EXPECT_TRUE(shows("ACCOUNT FILE"));
    EXPECT_TRUE(shows("03 Mar 2026, 10:30"));
    EXPECT_TRUE(shows("1.0 MB"));
    // The first row's "Restore…" is the open book's backup.
    ASSERT_TRUE(ui_.click("Restore…", section()));
    ASSERT_TRUE(app_.pending_restore);
    EXPECT_EQ(app_.pending_restore->id, "id-Family3");
    ui_.frame(section());
    ui_.frame(section());  // the question has measured itself
    EXPECT_TRUE(shows("Restore this backup?"));
    EXPECT_TRUE(shows("Family, taken 03 Mar 2026, 10:30"));
    // For the open book the sentence names its path and says that it is the one open now. The
    // restore test for other books expects the wording without that remark.
    const std::string replaces = fmt::format(
        "It replaces {} (the account open now). The current file is kept in the backups folder "
        "first, so this can be undone.",
        open_path.string());
    EXPECT_TRUE(shows(replaces));
    EXPECT_EQ(rgb(ui_.colour_of(replaces)), rgb(palette_for().warn));

    // Escape, a click on the dimmed screen and a disconnect leave it open.
    ImGui::SetCurrentContext(ui_.context());
    constexpr int ESCAPE = 27;
    // Tells ImGui which slot of its key array means Escape. Without this the key press below would
    // not count as Escape, and the check would pass without testing anything.
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE;
    ui_.press_key(ESCAPE, true);
    ui_.frame(section());
    ui_.press_key(ESCAPE, false);
    ui_.frame(section());
    // A point in the corner of the window, outside the question.
    ui_.move_pointer(5, 5);
    ui_.press_pointer(true);
    ui_.frame(section());
    ui_.press_pointer(false);
    ui_.frame(section());
    disconnect_drive(app_);
    ui_.frame(section());
    EXPECT_TRUE(app_.pending_restore);
    EXPECT_TRUE(shows("Restore this backup?"));

    // Cancel closes it and changes nothing.
    const auto before = test::snapshot(data_.path());
    ui_.frame(section());
    ASSERT_TRUE(ui_.click("Cancel", section()));
    EXPECT_FALSE(app_.pending_restore);
    // Cancel must not only close the question but also start no download.
    EXPECT_FALSE(app_.restore_job);
    ui_.frame(section());
    EXPECT_FALSE(shows("Restore this backup?"));
    // Compares the data folder with the snapshot taken before Cancel, so any file written or
    // replaced would show.
    EXPECT_EQ(test::snapshot(data_.path()), before);
}

TEST_F(BackupSection, ABackupOfAnotherBookIsSavedInTheBooksFolder) {
    const auto books = resolve_books_folder();
    install_book(app_, test::make_book(test::book_request("Family")));
    for (const bool merged : {false, true}) {
        if (merged) {
            // Turns the open book into a merged view, which lists its sources and has no path of
            // its own. A restore then can't take its target from the open book.
            app_.book->merged_sources = {{app_.book->path, "Family", "ABCDE1234F"}};
            app_.book->path.clear();
        }
        // Pairs the book name in a backup with the file name it must get. Slashes and colons
        // become underscores, so ../x turns into .._x.qmk and stays within the books folder. An
        // empty name becomes _, and two dots get an underscore in front, which with the extension
        // gives _...qmk.
        for (const auto& [qm_file, name] : std::vector<std::pair<std::string, std::string>>{
                 {"Elsewhere", "Elsewhere.qmk"},
                 {"../x", ".._x.qmk"},
                 {"a/b", "a_b.qmk"},
                 {"C:x", "C_x.qmk"},
                 {"", "_.qmk"},
                 {"..", "_...qmk"},
                 {"Family", merged ? "Family.qmk" : ""}}) {
            // In the plain view Family is the open book and gets the other wording, so that case
            // is left out here.
            if (name.empty()) continue;
            SCOPED_TRACE(qm_file);
            app_.pending_restore = backup_of(qm_file, 2);
            ui_.frame(section());
            const std::string line = fmt::format("It is saved as {}.", (books / name).string());
            const std::string replaces = fmt::format(
                "It replaces {}. The current file is kept in the backups folder first, so this "
                "can be undone.",
                (books / name).string());
            // Family.qmk was created at the start of the test, so in the merged view the question
            // may say that it replaces this file.
            EXPECT_TRUE(shows(line) || (qm_file == "Family" && shows(replaces)));
        }
    }
}

TEST_F(BackupSection, RestoreStartsTheDownloadAndHidesTheButtons) {
    connect();
    app_.drive_sign_in = load_drive_sign_in();
    app_.drive_sign_in_loaded = true;
    app_.drive_backups = std::vector<DriveFile>{backup_of("Elsewhere", 2)};
    ui_.frame(section());
    ui_.frame(section());
    ASSERT_TRUE(ui_.click("Restore…", section()));
    ui_.frame(section());
    ui_.frame(section());
    ASSERT_TRUE(ui_.click("Restore", section()));
    // Accepting closes the question and starts the job in the same click.
    EXPECT_FALSE(app_.pending_restore);
    EXPECT_EQ(app_.status_line, "Downloading the backup of 02 Mar 2026, 10:30…");
    ASSERT_TRUE(app_.restore_job);
    EXPECT_EQ(app_.restore_job->backup.id, "id-Elsewhere2");
    // No book is open here, so the target is built from the backup's book name within the books
    // folder.
    EXPECT_EQ(app_.restore_job->target, resolve_books_folder() / "Elsewhere.qmk");
    ui_.frame(section());
    // With a restore running, the list offers no button to start a second one.
    EXPECT_FALSE(shows("Restore…"));
    EXPECT_FALSE(shows("Restore this backup?"));
    EXPECT_TRUE(shows("Restoring the backup of 02 Mar 2026, 10:30…"));
    EXPECT_EQ(rgb(ui_.colour_of("Restoring the backup of 02 Mar 2026, 10:30…")),
              rgb(palette_for().accent));
    // The download fails (the fake has no such file): only the status line.
    for (int i = 0; i < 2000 && app_.restore_job; ++i) {
        // Stands in for the app's own frame, which would normally collect the result of the job.
        poll_backup_jobs(app_, RepaintHandle());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(app_.status_line.starts_with("Restore failed: ")) << app_.status_line;
}

}  // namespace
}  // namespace qm
