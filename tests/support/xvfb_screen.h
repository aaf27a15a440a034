// A virtual X screen for the window tests: its own Xvfb on a display number
// the server picks, windows found by title, and screenshots as PNG files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace qm::test {

struct ScreenWindow {
    unsigned long id = 0;
    std::string title;
    int width = 0;
    int height = 0;
};

class XvfbScreen {
  public:
    // Whether Xvfb is installed (tests skip without it).
    static bool available();

    XvfbScreen();  // a 1600 x 1000 screen, 24-bit
    ~XvfbScreen();
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;

    bool ready() const { return !display_.empty(); }
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

    // The first top-level window with that title, waited for up to `seconds`.
    std::optional<ScreenWindow> wait_for_window(const std::string& title, double seconds);
    // The window's pixels as a PNG file; false when they cannot be read.
    bool screenshot(const ScreenWindow& window, const std::filesystem::path& png);
    // Moves the pointer to a place on the screen.
    void move_pointer(int x, int y);
    // How many distinct colours the window shows (1 for a blank window).
    size_t colour_count(const ScreenWindow& window);

  private:
    pid_t server_ = -1;
    std::string display_;
    void* x_display_ = nullptr;
};

}  // namespace qm::test
