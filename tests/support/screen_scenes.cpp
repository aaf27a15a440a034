/*
 * Steps the real window through twice the list of names and tries to save a picture as each scene
 * ends. One running number drives it all: its remainder by the number of names picks the scene,
 * and its half picks the look. A frame may close the scene before it, then set up a new one, and
 * draws last, so set_up comes before the first update of its scene.
 */
#include "support/screen_scenes.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm::test {

bool shoot_scenes(XvfbScreen& screen, const ScreenScenes& scenes, std::vector<std::string>& taken) {
    const std::filesystem::path shots(QM_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    const size_t count = scenes.names.size();
    // With three names, scene 4 is names[1] in the dark look. A picture that fails is just absent
    // from taken; the run goes on.
    auto shoot = [&](size_t scene) {
        auto window = screen.wait_for_window("KROVE", 10);
        if (!window) return;
        const std::string file =
            fmt::format("{}-{}-{}.png", scenes.prefix, scenes.names[scene % count],
                        scene < count ? "light" : "dark");
        if (screen.screenshot(*window, shots / file)) taken.push_back(file);
    };

    // The window opens on this screen through X, without the desktop's
    // accessibility bus.
    ScopedEnv display("DISPLAY", screen.display());
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv bridge("NO_AT_BRIDGE", "1");
    WindowOptions options;
    options.title = "qmx";
    options.height = scenes.window_height;
    WindowHooks hooks;
    hooks.create = scenes.create;
    size_t scene = 0;
    int step = 0;
    auto scene_start = std::chrono::steady_clock::now();
    const auto scene_length = std::chrono::duration<double>(scenes.seconds_per_scene);
    hooks.update = [&](FrameContext& ctx) {
        const auto now = std::chrono::steady_clock::now();
        // Both limits must be met. The check comes before this frame's update, so frames_per_scene
        // updates have already run.
        if (step >= scenes.frames_per_scene && now - scene_start >= scene_length) {
            shoot(scene);
            ++scene;
            step = 0;
        }
        // Must come before set_up, or number 2 * count would start the first light scene again.
        if (scene == 2 * count) {
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            return;
        }
        if (step == 0) {
            scenes.set_up(scene % count, scene >= count);
            scene_start = now;
        }
        ++step;
        scenes.update(ctx);
        // The scenes advance only in this hook, so each frame has to ask for the next.
        ctx.repaint.request("screenshot scenes");
    };
    return static_cast<bool>(run_window(options, hooks));
}

std::unique_ptr<App> app_with_quiet_book(const std::filesystem::path& book_path) {
    auto app = std::make_unique<App>();
    install_book(*app, reopen(book_path));
    app->auto_corporate_actions_done = true;  // no fetch from the window
    app->auto_prices_done = true;
    return app;
}

}  // namespace qm::test
