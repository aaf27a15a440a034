#include "support/xvfb_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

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

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// While the screen talks to the server, a window that another client closes
// between two requests (listed, then gone when its name is asked) is an
// error to skip: Xlib's default handler would end the whole test process,
// leaving its Xvfb behind.
class IgnoredXErrors {
  public:
    explicit IgnoredXErrors(Display* display)
        : display_(display), previous_(XSetErrorHandler(ignore_x_error)) {}
    ~IgnoredXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Starts Xvfb writing its display number to `display_fd` (as its
// descriptor 3). It holds none of the test's other descriptors (a server
// left holding the test's output pipe keeps the test runner waiting) and is
// killed when the test process ends, however it ends.
pid_t spawn_xvfb(const std::filesystem::path& xvfb, int display_fd) {
    std::vector<std::string> words{xvfb.string(),  "-displayfd", "3",   "-screen", "0",
                                   "1600x1000x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (display_fd == 3) {
        fcntl(3, F_SETFD, 0);
    } else if (dup2(display_fd, 3) != 3) {
        _exit(127);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    close_range(4, ~0U, 0);
    execv(xvfb.c_str(), argv.data());
    _exit(127);
}

// Reads the window's pixels as RGBA rows.
std::vector<unsigned char> window_pixels(Display* display, const ScreenWindow& window) {
    // What the screen shows where the window lies: read from the root window,
    // so that windows above it (the web view's) are in the picture; a
    // window's own pixels are undefined where another covers it.
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window.id, root, 0, 0, &x, &y, &child)) return {};
    XImage* image = XGetImage(display, root, x, y, window.width, window.height, AllPlanes, ZPixmap);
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
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes the display number it chose to descriptor 3, so
    // tests running side by side never fight over a number.
    server_ = spawn_xvfb(*xvfb, fds[1]);
    close(fds[1]);
    if (server_ < 0) {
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waitpid(server_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(server_, SIGKILL);
                waitpid(server_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::optional<ScreenWindow> XvfbScreen::wait_for_window(const std::string& title, double seconds) {
    if (x_display_ == nullptr) return std::nullopt;
    Display* display = as_display(x_display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        IgnoredXErrors ignored(display);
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
    std::vector<unsigned char> rgba;
    {
        IgnoredXErrors ignored(as_display(x_display_));
        rgba = window_pixels(as_display(x_display_), window);
    }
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
    std::vector<unsigned char> rgba;
    {
        IgnoredXErrors ignored(as_display(x_display_));
        rgba = window_pixels(as_display(x_display_), window);
    }
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        colours.insert(rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]);
    }
    return colours.size();
}

}  // namespace qm::test
