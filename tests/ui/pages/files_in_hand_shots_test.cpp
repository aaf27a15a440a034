// Looked at, not compared: the window on the Import page with its files-in-hand card
// after an import of three files (one refused), idle and while an import
// runs, light and dark, as PNG files in the build's screenshots folder.
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_import.h"
#include "app_main.h"
#include "db/accounts.h"
#include "frame_update.h"
#include "import/import_entry.h"
#include "platform/gui/window_runner.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "support/xvfb_screen.h"
#include "ui/fonts.h"
#include "ui/pages/import_page.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Prepares a book on disk, then lets the app open it by its path and draws two scenes in both
// themes. No import is run: the log lines and the running job are put into the app's state by
// hand.
TEST(FilesInHand, ImportPageWithTheCardUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        // The inner block closes this book before the app opens the same file.
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        ASSERT_TRUE(add_saved_broker(book, "GROWW", ""));
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    // Declared out here because the callbacks below hold it by reference; it is filled in create,
    // once the window's scale is known.
    std::unique_ptr<App> app;
    // Kept unsent, so that the import looks as if it were running.
    std::optional<JobSender<FileImportResult>> running_sender;
    test::ScreenScenes scenes;
    scenes.prefix = "import-files-in-hand";
    scenes.names = {"idle", "running"};
    scenes.frames_per_scene = 30;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({book_path.string()});
        app->page = Page::Import;
        // The refused file uses the application's own error constant, so the picture follows any
        // change of its wording.
        app->status_log = {
            "tradebook-AB1234-EQ.csv: Trade book (ZERODHA AB1234) — imported 42 new, 0 already "
            "present",
            "CN_ABCPEXXXXF_20240331.pdf: Contract notes (ZERODHA AB1234) — imported 1 new, 0 "
            "already present",
            "   ⚠ CNT-23/24-1234567 (2024-03-31): trade line 3 could not be read",
            fmt::format("holdings.txt: import FAILED — {}", NOT_A_BROKER_FILE_ERROR),
            "Books rebuilt: 12 vouchers generated, 0 warnings",
        };
    };
    // Each scene first drops the sender, job and progress of the one before, so an idle picture
    // never shows a leftover import.
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        running_sender.reset();
        app->files_in_hand.job = {};
        app->files_in_hand.progress.reset();
        if (scene == 1) {
            auto [sender, receiver] = make_job_channel<FileImportResult>();
            // The local sender would end with this block, so it is moved to the outer variable
            // that lasts through the scene's frames.
            running_sender.emplace(std::move(sender));
            app->files_in_hand.job = std::move(receiver);
            app->files_in_hand.progress = std::make_shared<FileImportProgress>();
            // Shows the second of three files in work.
            app->files_in_hand.progress->total = 3;
            app->files_in_hand.progress->current = 2;
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    ASSERT_TRUE(app);
    // Two scenes, each in light and dark.
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
