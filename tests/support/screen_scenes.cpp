#include "support/screen_scenes.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <filesystem>

namespace qm::test {

bool shoot_scenes(XvfbScreen& screen, const ScreenScenes& scenes, std::vector<std::string>& taken) {
    const std::filesystem::path shots(QM_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    const size_t count = scenes.names.size();
    int frame_number = 0;
    auto shoot = [&](size_t scene) {
        auto window = screen.wait_for_window("KROVE", 10);
        if (!window) return;
        const std::string file =
            fmt::format("{}-{}-{}.png", scenes.prefix, scenes.names[scene % count],
                        scene < count ? "light" : "dark");
        if (screen.screenshot(*window, shots / file)) taken.push_back(file);
    };

    WindowOptions options;
    options.title = "qmx";
    WindowHooks hooks;
    hooks.create = scenes.create;
    hooks.update = [&](FrameContext& ctx) {
        const size_t scene = static_cast<size_t>(frame_number / scenes.frames_per_scene);
        const int step = frame_number % scenes.frames_per_scene;
        ++frame_number;
        if (step == 0 && scene > 0) shoot(scene - 1);
        if (scene == 2 * count) {
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
            return;
        }
        if (step == 0) scenes.set_up(scene % count, scene >= count);
        scenes.update(ctx);
        ctx.repaint.request("screenshot scenes");
    };
    return static_cast<bool>(run_window(options, hooks));
}

}  // namespace qm::test
