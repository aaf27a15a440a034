/*
 * Draws the home screen's Backup section on a virtual X screen and takes one picture for each
 * scene and look. The create callback sets up the fonts and builds a single App, set_up puts that
 * App's fields into the state of a scene, and update runs the app's whole frame. No request to
 * Drive is needed, since the sign-in and the backups are written straight into the App. Only the
 * number of pictures is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// The id joins the book's name and the day, as in Family14, so backups of one book on different
// days stay apart.
DriveFile shot_backup(const std::string& qm_file, unsigned day, int hour, uint64_t size) {
    DriveFile file;
    file.id = qm_file + std::to_string(day);
    file.name = qm_file + ".qmk.zip";
    file.created = DateTime{make_date(2026, 3, day), {hour, 15, 0}};
    file.size = size;
    file.properties = {{"qm_file", qm_file}};
    return file;
}

// Looked at, not compared: the Backup section not connected, waiting for
// the browser, connected with three backups, and with the restore question
// open over it, light and dark.
TEST(BackupSectionShots, TheDriveCardTheBackupsAndTheQuestionInBothLooks) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::TempDir config;
    // A temporary settings folder keeps a sign-in saved on this machine out of the pictures.
    test::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
    test::ScopedEnv client_id("QM_GDRIVE_CLIENT_ID", "123456789012-client.example");
    test::ScopedEnv tz("TZ", "UTC");
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");
    test::make_book(test::book_request("Family"));
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    // Empty until the create callback has run, so set_up and update may only be called after it.
    // It is declared out here because all three callbacks refer to it.
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "backup-section";
    scenes.names = {"not-connected", "waiting", "connected", "question"};
    scenes.frames_per_scene = 40;  // past the cards' entrance
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        app->home_section = HomeSection::Backup;
        // Marks the sign-in as already read, so the one that set_up chooses is used.
        app->drive_sign_in_loaded = true;
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        // One App serves all the scenes, so what an earlier scene set is taken back before the
        // next is built.
        app->drive_sign_in.reset();
        app->drive_sign_in_wait.reset();
        app->pending_restore.reset();
        app->drive_message.clear();
        if (scene == 1) {
            auto [sender, receiver] = make_job_channel<DriveSignInResult>();
            app->drive_sign_in_wait =
                DriveSignInWait{"https://accounts.example/auth",
                                std::make_shared<std::atomic<bool>>(false), std::move(receiver)};
        }
        if (scene >= 2) {
            app->drive_sign_in = DriveSignIn{"asha.rao@example.com", "1//r", std::nullopt};
            // The sizes show both units: 15.0 MB, 1024 KB for one byte less than a megabyte, and
            // 717 KB.
            app->drive_backups = std::vector<DriveFile>{shot_backup("Family", 14, 18, 15'728'640),
                                                        shot_backup("Family", 13, 9, 1'048'575),
                                                        shot_backup("Ravi Rao", 2, 21, 734'003)};
            app->backup_message = "Backed up Family 2026-03-14 181502.qmk.zip at 18:15";
        }
        // Needs the list filled just above, which also runs for this scene. The question is about
        // the backup of 14 March.
        if (scene == 3) app->pending_restore = app->drive_backups->front();
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Four scenes in two looks.
    EXPECT_EQ(taken.size(), 8u);
}

}  // namespace
}  // namespace qm
