// Screenshots of the real window under Xvfb, scene by scene: each scene is
// set up, drawn for some frames and saved as "{prefix}-{name}-{look}.png"
// in the build's screenshots folder, first every scene in the light look,
// then every one in the dark.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "platform/gui/frame_context.h"
#include "platform/gui/window_runner.h"
#include "support/xvfb_screen.h"

namespace qm::test {

struct ScreenScenes {
    std::string prefix;
    std::vector<std::string> names;
    int frames_per_scene = 12;
    // And at least this long (for what counts whole seconds).
    double seconds_per_scene = 0;
    // The window's height (the screen is 1000 high).
    int window_height = 820;
    // Makes the application state, once the window is there.
    std::function<void(const CreationContext&)> create;
    // Sets up scene `index` of names in the light or dark look.
    std::function<void(size_t index, bool dark)> set_up;
    // One frame of the application.
    std::function<void(FrameContext&)> update;
};

// Runs the window on the screen (DISPLAY set to it for the run) through the
// scenes; the names of the files written.
// False when the window could not run.
bool shoot_scenes(XvfbScreen& screen, const ScreenScenes& scenes, std::vector<std::string>& taken);

// The application state with the book at book_path open and its
// market-data fetches marked done, so that a window under test fetches
// nothing.
std::unique_ptr<App> app_with_quiet_book(const std::filesystem::path& book_path);

}  // namespace qm::test
