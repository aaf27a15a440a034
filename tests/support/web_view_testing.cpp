/*
 * Runs real WebKitGTK views on a virtual X server and turns their callbacks into data a test can
 * wait for. web_view_screen_ready() has to return true before anything else here touches the
 * screen or GTK. Callbacks are delivered while pump_gtk_until() turns the GLib main loop, so the
 * waiting calls are built on it. ViewProbe's handlers append to its vectors, the waiters look
 * through those vectors, and ScriptView uses a probe to gather what page scripts post.
 */
#include "support/web_view_testing.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "browser/page_script.h"
// Xlib's macro would hide the project's Status.
#undef Status

#include <chrono>

namespace qm::test {

namespace {

// Made once and never freed: the server ends with the process, after GTK
// is done with it.
XvfbScreen* screen = nullptr;

// The environment has to be set before GTK starts, because GDK chooses its backend and display at
// that moment. gtk_init_check reports a failure as FALSE where gtk_init would end the process.
bool start_screen() {
    if (!XvfbScreen::available()) return false;
    screen = new XvfbScreen();
    if (!screen->ready()) return false;
    setenv("DISPLAY", screen->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

template <class F>
void for_each_view_window(F f) {
    // The caller owns the list but not the windows in it, and the list holds no references, so f
    // must not destroy windows.
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) f(GTK_WIDGET(it->data));
    }
    g_list_free(windows);
}

}  // namespace

bool web_view_screen_ready() {
    // A static local runs start_screen() once and keeps its answer, a failure included, so later
    // calls do not try again.
    static const bool ready = start_screen();
    return ready;
}

XvfbScreen& web_view_screen() { return *screen; }

// Each round serves all pending events without blocking, then asks done(), then looks at the
// clock. So done() is asked at least once even with 0 seconds, and a condition met in the last
// round still counts. A slow callback can overrun the deadline.
bool pump_gtk_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_usleep(2000);
    }
}

void pump_gtk_for(double seconds) {
    pump_gtk_until([] { return false; }, seconds);
}

int shown_web_view_windows() {
    int shown = 0;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    for_each_view_window([&](GtkWidget* window) {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (gdk == nullptr) return;
        XWindowAttributes attributes{};
        // Asks the X server, not GTK, for the state. IsViewable means that the window and its
        // ancestors are all mapped.
        if (XGetWindowAttributes(display, gdk_x11_window_get_xid(gdk), &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            ++shown;
        }
    });
    return shown;
}

// With several web-view windows, the last one in GTK's list that has the hint decides the answer.
unsigned long web_view_transient_for() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window owner = 0;
    for_each_view_window([&](GtkWidget* window) {
        GdkWindow* gdk = gtk_widget_get_window(window);
        Window transient_for = 0;
        if (gdk != nullptr &&
            XGetTransientForHint(display, gdk_x11_window_get_xid(gdk), &transient_for) != 0) {
            owner = transient_for;
        }
    });
    return owner;
}

StandInMainWindow::StandInMainWindow() {
    // A connection of its own makes this window belong to a different X client than GTK's. If it
    // cannot be opened, id() stays 0 and map() does nothing.
    Display* display = XOpenDisplay(web_view_screen().display().c_str());
    display_ = display;
    if (display == nullptr) return;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 300, 0, 0, 0);
    map(true);
}

StandInMainWindow::~StandInMainWindow() {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

void StandInMainWindow::map(bool mapped) {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    if (mapped) {
        XMapWindow(display, window_);
    } else {
        XUnmapWindow(display, window_);
    }
    // Waits until the server has handled the request, so a query over GTK's connection right after
    // sees the new state.
    XSync(display, False);
}

// The handlers capture this, so the probe must stay at one address for as long as the view lives.
ViewProbe::ViewProbe(const std::string& start_url, std::filesystem::path folder) {
    if (folder.empty()) {
        own_folder_.emplace();
        folder = own_folder_->path() / "profile";
    }
    profile_folder = folder;
    WebViewHandlers handlers;
    handlers.on_page_load = [this](const std::string& url, bool loading) {
        loads.push_back({url, loading});
    };
    handlers.on_navigation = [this](const std::string& url) {
        navigations.push_back(url);
        return true;
    };
    handlers.on_message = [this](const std::string& page_url, const std::string& text) {
        messages.push_back({page_url, text});
    };
    handlers.on_new_window = [this](const std::string& url) { new_windows.push_back(url); };
    auto made = create_web_view(profile_folder, start_url, std::move(handlers));
    if (made) {
        view = std::move(*made);
    } else {
        error = made.error();
    }
}

bool ViewProbe::wait_for_loaded(const std::string& url, double seconds) {
    return pump_gtk_until(
        [&] {
            // Any finished load recorded so far counts, even one from before the call, and the
            // address must match exactly.
            for (const ProbeLoad& load : loads) {
                if (load.url == url && !load.loading) return true;
            }
            return false;
        },
        seconds);
}

std::optional<Status> ViewProbe::evaluate(const std::string& script, double seconds) {
    // Shared with the callback, so that a completion arriving after the deadline still writes to
    // live memory and not to a stack frame that is gone.
    auto result = std::make_shared<std::optional<Status>>();
    view->evaluate(script, [result](Status status) { *result = std::move(status); });
    pump_gtk_until([&] { return result->has_value(); }, seconds);
    return *result;
}

std::optional<ProbeMessage> wait_for_message(ViewProbe& probe, double seconds) {
    if (!pump_gtk_until([&] { return probe.messages.size() > probe.messages_read; }, seconds)) {
        return std::nullopt;
    }
    // Messages stay in the vector and only the index moves: with three messages and messages_read
    // at 1, this returns messages[1] and leaves 2.
    return probe.messages[probe.messages_read++];
}

WebViewCreator failing_web_view_creator() {
    return [](const std::filesystem::path&, const std::string&,
              WebViewHandlers) -> Result<std::unique_ptr<WebView>> {
        return fail(failing_web_view_text);
    };
}

ScriptView::ScriptView(const std::string& page, double seconds_per_message)
    : probe_(page), seconds_per_message_(seconds_per_message) {}

bool ScriptView::ready() {
    return probe_.view != nullptr && pump_gtk_until(
                                         [&] {
                                             for (const auto& load : probe_.loads) {
                                                 if (!load.loading) return true;
                                             }
                                             return false;
                                         },
                                         10);
}

std::vector<std::string> ScriptView::run(const std::string& script, bool until_first) {
    std::vector<std::string> texts;
    // A missed deadline gives nullopt, which also differs from Status{}, so it is reported like a
    // failed script.
    if (probe_.evaluate(script) != Status{}) return {"(script did not run)"};
    // The wait starts afresh for each message, and silence ends the loop too. The closing DONE or
    // ERR text is part of the result.
    while (auto message = wait_for_message(probe_, seconds_per_message_)) {
        texts.push_back(message->text);
        if (until_first || message->text == "DONE" || message->text.starts_with("ERR\n")) break;
    }
    return texts;
}

std::vector<std::string> ScriptView::run_then_mark(const std::string& script) {
    probe_.evaluate(script);
    // The marker is evaluated after the script, so texts read before MARK were posted ahead of it.
    // Anything the script posts later stays unread for the next call.
    probe_.evaluate(plain_page_script("  post('MARK');"));
    std::vector<std::string> texts;
    while (auto message = wait_for_message(probe_, 10)) {
        if (message->text == "MARK") break;
        texts.push_back(message->text);
    }
    return texts;
}

bool ScriptView::go(const std::string& url) {
    // Without this, an earlier finished load of the same address would satisfy the wait at once.
    probe_.loads.clear();
    probe_.view->load(url);
    return probe_.wait_for_loaded(url);
}

}  // namespace qm::test
