// The real web view under test: one virtual X screen per test process with
// GTK started on it, GTK pumped until a condition holds, and a probe that
// makes a view on its own profile folder and collects what it reports.
//
// Each view starts WebKit's network and web processes (some 300 MB): make
// few per test and drop them before the test ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"
#include "support/temp_data_folder.h"
#include "support/xvfb_screen.h"

namespace qm::test {

// Starts, once per process, an Xvfb screen and GTK on it (DISPLAY,
// GDK_BACKEND=x11, NO_AT_BRIDGE=1). False when Xvfb is missing or GTK
// cannot start: the test then skips.
bool web_view_screen_ready();
// That screen, once ready.
XvfbScreen& web_view_screen();

// Serves GTK (the GLib main context) until done() holds or the seconds run
// out; whether done() held.
bool pump_gtk_until(const std::function<bool()>& done, double seconds);
// Serves GTK for that long.
void pump_gtk_for(double seconds);

// How many web-view windows are mapped on the screen now.
int shown_web_view_windows();
// The window a web-view window is transient for (its X11 id), or 0.
unsigned long web_view_transient_for();

// A plain window of another X client on the screen, standing in for the
// main window: mapped once made.
class StandInMainWindow {
  public:
    StandInMainWindow();
    ~StandInMainWindow();
    StandInMainWindow(const StandInMainWindow&) = delete;
    StandInMainWindow& operator=(const StandInMainWindow&) = delete;
    // Maps or unmaps it (as a window manager does on minimising).
    void map(bool mapped);
    unsigned long id() const { return window_; }

  private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

struct ProbeLoad {
    std::string url;
    bool loading = false;
    bool operator==(const ProbeLoad&) const = default;
};

struct ProbeMessage {
    std::string page_url;
    std::string text;
    bool operator==(const ProbeMessage&) const = default;
};

// A real view showing start_url on profile_folder (a fresh temporary one
// when empty), its handlers collecting into the vectors. Navigations are
// allowed. `view` is empty and `error` says why when it could not be made.
class ViewProbe {
  public:
    explicit ViewProbe(const std::string& start_url, std::filesystem::path profile_folder = {});
    ViewProbe(const ViewProbe&) = delete;
    ViewProbe& operator=(const ViewProbe&) = delete;

    // Whether a finished load of url has been reported, waiting for it.
    bool wait_for_loaded(const std::string& url, double seconds = 10);
    // Runs the script and waits for its completion; nullopt on the deadline.
    std::optional<Status> evaluate(const std::string& script, double seconds = 10);

    std::filesystem::path profile_folder;
    std::vector<ProbeLoad> loads;
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
    std::vector<ProbeMessage> messages;
    size_t messages_read = 0;  // moved on by wait_for_message
    std::string error;

  private:
    std::optional<TempDir> own_folder_;

  public:
    // Last, so that it goes first.
    std::unique_ptr<WebView> view;
};

// The next message not read yet, waited for.
std::optional<ProbeMessage> wait_for_message(ViewProbe& probe, double seconds = 10);

// A view on a page of a fake site that runs page scripts and collects what
// they post, each message waited for seconds_per_message.
class ScriptView {
  public:
    explicit ScriptView(const std::string& page, double seconds_per_message = 20);

    // Whether the view was made and its first page has loaded.
    bool ready();
    ViewProbe& probe() { return probe_; }
    // Runs a script and collects what it posts until DONE or ERR (or, with
    // until_first, its first message).
    std::vector<std::string> run(const std::string& script, bool until_first = false);
    // What a script posts before a marker evaluated after it, so that a
    // script that posts nothing is not waited for in vain.
    std::vector<std::string> run_then_mark(const std::string& script);
    // Loads a page and waits for it; earlier loads of the same address do
    // not count.
    bool go(const std::string& url);

  private:
    ViewProbe probe_;
    double seconds_per_message_;
};

// A creator that fails as a build without a web view did, for the tests of
// what the shell does then: they never start WebKit.
inline constexpr const char* failing_web_view_text =
    "the embedded web view is not available in this build";
WebViewCreator failing_web_view_creator();

}  // namespace qm::test
