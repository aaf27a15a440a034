#include "support/xvfb_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::test {

namespace {

std::optional<std::filesystem::path> find_xvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::filesystem::path candidate = std::filesystem::path(dir) / "Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

Display* as_display(void* d) { return static_cast<Display*>(d); }

// Reads the window's pixels as RGBA rows.
std::vector<unsigned char> window_pixels(Display* display, const ScreenWindow& window) {
    XImage* image =
        XGetImage(display, window.id, 0, 0, window.width, window.height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<unsigned char> rgba(static_cast<size_t>(window.width) * window.height * 4);
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgba[(static_cast<size_t>(y) * window.width + x) * 4];
            out[0] = (pixel >> 16) & 0xFF;
            out[1] = (pixel >> 8) & 0xFF;
            out[2] = pixel & 0xFF;
            out[3] = 0xFF;
        }
    }
    XDestroyImage(image);
    return rgba;
}

}  // namespace

bool XvfbScreen::available() { return find_xvfb().has_value(); }

XvfbScreen::XvfbScreen() {
    auto xvfb = find_xvfb();
    if (!xvfb) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    // The server writes the display number it chose to descriptor 3, so
    // tests running side by side never fight over a number.
    std::vector<std::string> words{xvfb->string(), "-displayfd", "3",   "-screen", "0",
                                   "1600x1000x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int err = posix_spawn(&server_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        server_ = -1;
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 200) <= 0) continue;
        char c = 0;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    x_display_ = XOpenDisplay(display_.c_str());
    if (x_display_ == nullptr) display_.clear();
}

XvfbScreen::~XvfbScreen() {
    if (x_display_ != nullptr) XCloseDisplay(as_display(x_display_));
    if (server_ > 0) {
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
    }
}

std::optional<ScreenWindow> XvfbScreen::wait_for_window(const std::string& title, double seconds) {
    if (x_display_ == nullptr) return std::nullopt;
    Display* display = as_display(x_display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::optional<ScreenWindow> found;
        if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                       &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes;
                if (XFetchName(display, children[i], &name) && name != nullptr) {
                    if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                        attributes.map_state == IsViewable) {
                        found =
                            ScreenWindow{children[i], name, attributes.width, attributes.height};
                    }
                    XFree(name);
                }
            }
            if (children != nullptr) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

bool XvfbScreen::screenshot(const ScreenWindow& window, const std::filesystem::path& png) {
    if (x_display_ == nullptr) return false;
    const auto rgba = window_pixels(as_display(x_display_), window);
    if (rgba.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(png.parent_path(), ec);
    return stbi_write_png(png.c_str(), window.width, window.height, 4, rgba.data(),
                          window.width * 4) != 0;
}

void XvfbScreen::move_pointer(int x, int y) {
    if (x_display_ == nullptr) return;
    Display* display = as_display(x_display_);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XFlush(display);
}

size_t XvfbScreen::colour_count(const ScreenWindow& window) {
    if (x_display_ == nullptr) return 0;
    const auto rgba = window_pixels(as_display(x_display_), window);
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    }
    return colours.size();
}

}  // namespace qm::test
