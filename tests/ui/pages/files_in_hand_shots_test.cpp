// Looked at, not compared: the Import page with its files-in-hand card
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
#include "import/import_entry.h"
#include "platform/gui/window_runner.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/xvfb_screen.h"
#include "ui/fonts.h"
#include "ui/pages/import_page.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(FilesInHand, ImportPageWithTheCardUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        ASSERT_TRUE(add_saved_broker(book, "GROWW", ""));
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv display("DISPLAY", screen.display());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv bridge("NO_AT_BRIDGE", "1");

    const std::filesystem::path shots(QM_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    constexpr int FRAMES_PER_SCENE = 30;
    // Scenes: idle light, idle dark, running light, running dark.
    constexpr const char* SCENES[] = {"idle-light", "idle-dark", "running-light", "running-dark"};
    constexpr int SCENE_COUNT = 4;
    std::unique_ptr<App> app;
    // Kept unsent, so that the import looks as if it were running.
    std::optional<JobSender<FileImportResult>> running_sender;
    int frame_number = 0;
    std::vector<std::string> taken;
    auto shoot = [&](const char* scene) {
        auto window = screen.wait_for_window("Import page files", 10);
        if (!window) return;
        const std::string file = fmt::format("import-files-in-hand-{}.png", scene);
        if (screen.screenshot(*window, shots / file)) taken.push_back(file);
    };

    WindowOptions options;
    options.title = "Import page files";
    WindowHooks hooks;
    hooks.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({book_path.string()});
        app->page = Page::Import;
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
    hooks.update = [&](FrameContext& ctx) {
        const int scene = frame_number / FRAMES_PER_SCENE;
        const int step = frame_number % FRAMES_PER_SCENE;
        ++frame_number;
        if (step == 0 && scene > 0) shoot(SCENES[scene - 1]);
        if (scene == SCENE_COUNT) {
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            return;
        }
        if (scene == 2 && step == 0) {
            auto [sender, receiver] = make_job_channel<FileImportResult>();
            running_sender.emplace(std::move(sender));
            app->files_in_hand.job = std::move(receiver);
            app->files_in_hand.progress = std::make_shared<FileImportProgress>();
            app->files_in_hand.progress->total = 3;
            app->files_in_hand.progress->current = 2;
        }
        sync_theme(scene % 2 == 0 ? THEME_LIGHT : THEME_DARK, nullptr);
        const ThemePalette& palette = palette_for();
        const ImGuiViewport& viewport = *ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport.WorkPos);
        ImGui::SetNextWindowSize(viewport.WorkSize);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.background);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(28, 20));
        ImGui::Begin("import", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_import_page(*app);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        ctx.repaint.request("screenshot scenes");
    };
    ASSERT_TRUE(run_window(options, hooks));
    ASSERT_TRUE(app);
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
