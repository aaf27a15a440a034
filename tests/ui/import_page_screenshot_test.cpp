// Looked at, not compared: the Import page after a log-in that the
// stand-in web view host refused, light and dark, as PNG files in the
// build's screenshots folder.
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_jobs.h"
#include "app_main.h"
#include "db/accounts.h"
#include "platform/gui/window_runner.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/web_view_testing.h"
#include "support/xvfb_screen.h"
#include "ui/fonts.h"
#include "ui/pages/import_page.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Runs a real window whose update hook counts frames and switches from light to dark. Besides the
// pictures it checks the message of the failed login in the status log.
TEST(ImportPageScreenshot, AFailedLoginInRedUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    {
        // The book lives only in this block. It is closed before the app opens the same file by
        // its path.
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        // Saved without a client code, so the page has one broker of each kind to show.
        ASSERT_TRUE(add_saved_broker(book, "GROWW", ""));
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv display("DISPLAY", screen.display());
    // Removes the variable, so that the window opens on the Xvfb display even when the tests run
    // in a Wayland session.
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Keeps GTK from looking for the accessibility bus.
    test::ScopedEnv bridge("NO_AT_BRIDGE", "1");

    const std::filesystem::path shots(QM_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    constexpr int FRAMES_PER_LOOK = 30;
    std::unique_ptr<App> app;
    int frame_number = 0;
    std::vector<std::string> taken;
    // Without a window it takes nothing and does not fail by itself; the count at the end of the
    // test shows the gap.
    auto shoot = [&](const char* look) {
        auto window = screen.wait_for_window("Import page", 10);
        if (!window) return;
        const std::string file = fmt::format("import-login-failed-{}.png", look);
        if (screen.screenshot(*window, shots / file)) taken.push_back(file);
    };

    WindowOptions options;
    options.title = "Import page";
    WindowHooks hooks;
    hooks.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({book_path.string()});
        app->page = Page::Import;
        // The creator fails at once, so the error is in the status log before the first frame is
        // drawn.
        open_broker_browser(*app, BrowserLoginRequest{"ZERODHA", "AB1234"}, RepaintHandle(),
                            test::failing_web_view_creator());
    };
    hooks.update = [&](FrameContext& ctx) {
        // Frames 0 to 29 are light and 30 to 59 dark. Frame 60 only takes the last picture and
        // closes the window.
        const int look = frame_number / FRAMES_PER_LOOK;
        const int step = frame_number % FRAMES_PER_LOOK;
        ++frame_number;
        // Taken at the start of the next look, before it is drawn, so the screen still shows the
        // previous one: frame 30 saves light and frame 60 saves dark.
        if (step == 0 && look > 0) shoot(look == 1 ? "light" : "dark");
        if (look == 2) {
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            return;
        }
        sync_theme(look == 0 ? THEME_LIGHT : THEME_DARK, nullptr);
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
        // Asks for the next frame each time. Without it an idle window could stop painting and the
        // frame count would never reach the end.
        ctx.repaint.request("screenshot scenes");
    };
    // Returns only after the window has closed, so the checks below see the final state.
    ASSERT_TRUE(run_window(options, hooks));
    ASSERT_TRUE(app);
    ASSERT_FALSE(app->status_log.empty());
    EXPECT_EQ(app->status_log.back(),
              "Broker login FAILED — could not start the in-app browser (is WebKitGTK 4.1 "
              "installed?): the embedded web view is not available in this build");
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace qm
