/*
 * Hosts each web view in an undecorated GTK window of its own, kept above the main window and
 * hidden while that one is unmapped. create_web_view() builds the view and start() wires WebKit's
 * signals to the caller's handlers. The owner window and the set of live views are shared state:
 * set_web_view_owner_window() and an X event filter update the owner, then have every live view
 * apply it. Callbacks carry raw pointers to the view, so its destructor disconnects them before
 * releasing anything.
 */
#include "platform/gui/webkit_web_view.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro would hide the project's Status.
#undef Status

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/web_view.h"

namespace qm {

namespace {

class WebKitHostView;

// The main window the views stay above, as GDK and the X server know it.
struct OwnerWindow {
    // 0 while no owner is known; the event filter then ignores every event.
    unsigned long xid = 0;
    GdkWindow* window = nullptr;  // foreign, ours to unref
    // True also without an owner, so that views then follow show() and hide() alone.
    bool mapped = true;
    bool filter_installed = false;
};

OwnerWindow& owner() {
    static OwnerWindow o;
    return o;
}

// Views enter in their constructor and leave in their destructor, so the set holds no dangling
// pointer. It does not own them.
std::set<WebKitHostView*>& live_views() {
    static std::set<WebKitHostView*> views;
    return views;
}

// Null without a display or when GDK runs on something other than X11, such as Wayland. The owner
// is then not tracked.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

GdkFilterReturn watch_owner_map_state(GdkXEvent* xevent, GdkEvent*, gpointer);

// GLib and WebKit may return null for a missing text, from which std::string must not be built.
std::string text_of(const char* s) { return s != nullptr ? s : ""; }

class WebKitHostView : public WebView {
  public:
    explicit WebKitHostView(WebViewHandlers handlers) : handlers_(std::move(handlers)) {
        live_views().insert(this);
    }

    // Also runs after start() stopped halfway, hence the null checks.
    ~WebKitHostView() override {
        live_views().erase(this);
        *alive_ = false;
        // Cancelled evaluations still call on_evaluated() later from the main loop, when this
        // object is gone. The flag cleared above, held weakly by each of them, keeps their
        // handlers from being called.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
        if (content_ != nullptr) {
            g_signal_handlers_disconnect_by_data(content_, this);
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                content_, page_message_handler_name, page_script_world_name);
        }
        if (view_ != nullptr) {
            // Disconnected before loading is stopped, so the stop does not reach the load handlers
            // of a view being destroyed.
            g_signal_handlers_disconnect_by_data(view_, this);
            webkit_web_view_stop_loading(view_);
        }
        // The window holds the view's only reference.
        if (window_ != nullptr) gtk_widget_destroy(window_);
        if (content_ != nullptr) g_object_unref(content_);
        if (context_ != nullptr) g_object_unref(context_);
        if (data_ != nullptr) g_object_unref(data_);
    }

    // Must succeed once before the other methods are used, since they take view_ and window_ as
    // given. After a failure the view can only be destroyed.
    Status start(const std::filesystem::path& profile_folder, const std::string& start_url) {
        std::error_code ec;
        std::filesystem::create_directories(profile_folder, ec);
        if (ec) return fail("could not create " + profile_folder.string() + ": " + ec.message());
        const std::string data_dir = (profile_folder / "data").string();
        const std::string cache_dir = (profile_folder / "cache").string();
        // Data, cache and cookies all live below the profile folder, so views with different
        // folders share no logins.
        data_ = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                "base-cache-directory", cache_dir.c_str(), nullptr);
        // Cookies are kept in memory only unless a storage file is set, and logins would end with
        // the program.
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data_),
            (profile_folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        context_ = webkit_web_context_new_with_website_data_manager(data_);

        // The message handler lives in our script world only: the broker's
        // own scripts never see it.
        content_ = webkit_user_content_manager_new();
        const std::string signal =
            std::string("script-message-received::") + page_message_handler_name;
        // Connected before the handler is registered, so no message can arrive unheard.
        g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
        if (!webkit_user_content_manager_register_script_message_handler_in_world(
                content_, page_message_handler_name, page_script_world_name)) {
            return fail("could not register the page message handler");
        }

        // The context and content manager can only be given at construction, so both are made
        // first.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                             "user-content-manager", content_, nullptr));
        // A page may ask for a window without a click: the request is
        // reported (create below) and no window is ever opened.
        webkit_settings_set_javascript_can_open_windows_automatically(
            webkit_web_view_get_settings(view_), TRUE);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        // Realizing creates the GDK window without showing it; apply_owner() needs that window to
        // tie it to the owner.
        gtk_widget_realize(window_);
        // wanted_shown_ is still false, so the window stays hidden until show() while the page
        // already loads.
        apply_owner();

        webkit_web_view_load_uri(view_, start_url.c_str());
        return {};
    }

    void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
    void reload() override { webkit_web_view_reload(view_); }

    // The script runs in the same script world as the message handler, so it can reach that
    // handler while the page's own scripts cannot. done is called later from the main loop, or not
    // at all once the view is destroyed.
    void evaluate(const std::string& script, EvaluateDone done) override {
        // Owned by on_evaluated(), which frees it however the evaluation ends.
        auto* pending = new PendingEvaluation{alive_, std::move(done)};
        webkit_web_view_evaluate_javascript(
            view_, script.data(), static_cast<gssize>(script.size()), page_script_world_name,
            nullptr, cancellable_, on_evaluated, pending);
    }

    void set_bounds(const ScreenRect& b) override {
        gtk_window_move(GTK_WINDOW(window_), b.x, b.y);
        // GTK demands sizes above zero, so a collapsed area of 0 by 0 becomes 1 by 1.
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, b.width), std::max(1, b.height));
    }

    // Records the wish only; the window appears when the owner is mapped too. A view shown while
    // the main window is minimised comes up when that is restored.
    void show() override {
        wanted_shown_ = true;
        apply_visibility();
    }
    void hide() override {
        wanted_shown_ = false;
        apply_visibility();
    }
    void focus() override {
        // Presenting a hidden window would show it, against hide() or a minimised owner, so only a
        // mapped one is presented.
        if (gtk_widget_get_mapped(window_)) gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    // Waits for WebKit's asynchronous clearing by running the default main context itself, for up
    // to 10 seconds. Other callbacks of the program can therefore run inside this call.
    Status clear_website_data() override {
        struct Wait {
            bool done = false;
            std::optional<std::string> error;
        };
        // Shared with the callback, which holds its own heap-allocated share. If the clearing
        // finishes after the timeout, it still writes to live memory although this function has
        // returned.
        auto wait = std::make_shared<Wait>();
        GCancellable* cancellable = g_cancellable_new();
        webkit_website_data_manager_clear(
            data_, WEBKIT_WEBSITE_DATA_ALL, 0, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes over that share and frees it when the callback ends.
                std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
                GError* error = nullptr;
                if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                              result, &error)) {
                    (*w)->error = error != nullptr ? error->message : "unknown error";
                }
                if (error != nullptr) g_error_free(error);
                (*w)->done = true;
            },
            new std::shared_ptr<Wait>(wait));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!wait->done && std::chrono::steady_clock::now() < deadline) {
            // The iteration does not block, so the deadline is still checked when no event
            // arrives; the 2 ms sleep keeps the loop from spinning.
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
        }
        const bool done = wait->done;
        if (!done) g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        if (!done) return fail("timed out");
        if (wait->error) return fail(*wait->error);
        return {};
    }

    // The owner window or its map state changed.
    void apply_owner() {
        // The transient hint asks the window manager to keep the view above the main window.
        // Visibility is applied in any case, as the map state may have changed too.
        GdkWindow* mine = gtk_widget_get_window(window_);
        if (mine != nullptr && owner().window != nullptr) {
            gdk_window_set_transient_for(mine, owner().window);
        }
        apply_visibility();
    }

  private:
    // What an evaluation needs after the view may be gone: it tests alive before it calls done.
    struct PendingEvaluation {
        std::weak_ptr<bool> alive;
        EvaluateDone done;
    };

    // The one place that shows or hides the window: shown needs both the caller's wish and a
    // mapped owner. Keeping the wish apart lets a restored main window bring back only the views
    // that were shown.
    void apply_visibility() {
        if (wanted_shown_ && owner().mapped) {
            gtk_widget_show(window_);
        } else {
            gtk_widget_hide(window_);
        }
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
        GError* error = nullptr;
        // Finishing is required even though the value is unused, as it reports the error and hands
        // over a reference to release.
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        Status status;
        bool cancelled = false;
        if (error != nullptr) {
            cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            // The value is never read: one that cannot be handed back is
            // no failure of the script.
            if (!g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                                 WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT)) {
                status = fail(text_of(error->message));
            }
            g_error_free(error);
        }
        const auto alive = pending->alive.lock();
        // An evaluation cancelled by the destructor ends silently. A script that throws still
        // reaches done, with its error text.
        if (cancelled || !alive || !*alive || !pending->done) return;
        pending->done(status);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* self = static_cast<WebKitHostView*>(data);
        if (!self->handlers_.on_message) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* text = jsc_value_to_string(value);
        const std::string message = text_of(text);
        g_free(text);
        // The address is the view's own at the time of delivery, not one taken from the message,
        // so the handler can judge where a message came from.
        self->handlers_.on_message(text_of(webkit_web_view_get_uri(self->view_)), message);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebKitHostView*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // A new load forgets an earlier failure, so its finish is not reported under the old
            // address.
            self->failed_uri_.reset();
            if (self->handlers_.on_page_load)
                self->handlers_.on_page_load(text_of(webkit_web_view_get_uri(view)), true);
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // After a failed load the view's own address may not be the one that failed, so the
            // address noted by on_load_failed() goes first. It is used once.
            const std::string uri =
                self->failed_uri_.value_or(text_of(webkit_web_view_get_uri(view)));
            self->failed_uri_.reset();
            if (self->handlers_.on_page_load) self->handlers_.on_page_load(uri, false);
        }
    }

    // A failed load still ends with a finished load-changed, which then
    // names the address that failed.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*,
                                   gpointer data) {
        static_cast<WebKitHostView*>(data)->failed_uri_ = text_of(failing_uri);
        // FALSE lets WebKit go on with its own handling, such as its error page.
        return FALSE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        // Only navigations are judged here. FALSE leaves other decisions to WebKit; a new-window
        // request then reaches on_create().
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* self = static_cast<WebKitHostView*>(data);
        if (!self->handlers_.on_navigation) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri =
            text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        // The handler's answer decides: true loads the address, false drops the navigation and
        // leaves the current page. TRUE below tells WebKit that the decision has been made.
        if (self->handlers_.on_navigation(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<WebKitHostView*>(data);
        if (self->handlers_.on_new_window) {
            self->handlers_.on_new_window(
                text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
        }
        // Null means no view was made for the request, so WebKit opens nothing; the handler may
        // load the address itself.
        return nullptr;
    }

    WebViewHandlers handlers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Shared by all evaluations of this view, so one cancel in the destructor ends them together.
    GCancellable* cancellable_ = g_cancellable_new();
    WebKitWebsiteDataManager* data_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;  // owned by window_
    bool wanted_shown_ = false;
    std::optional<std::string> failed_uri_;
};

// Map and unmap of the main window (a window manager unmaps a minimised
// window), seen on GDK's own connection.
GdkFilterReturn watch_owner_map_state(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(xevent);
    OwnerWindow& o = owner();
    if (o.xid == 0) return GDK_FILTER_CONTINUE;
    bool mapped = false;
    if (event->type == MapNotify && event->xmap.window == o.xid) {
        mapped = true;
    } else if (event->type == UnmapNotify && event->xunmap.window == o.xid) {
        mapped = false;
    } else {
        // The filter sees events of all windows on the connection; those of others pass through
        // untouched, and so do the owner's own.
        return GDK_FILTER_CONTINUE;
    }
    // A repeated event with the same state does no work; a real change reaches every live view.
    if (mapped != o.mapped) {
        o.mapped = mapped;
        for (WebKitHostView* view : live_views()) view->apply_owner();
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

// Replaces the owner; 0 clears it. The old state is reset first, so when the new window cannot be
// used there is simply no owner and views follow their own wish.
void set_web_view_owner_window(unsigned long xid) {
    OwnerWindow& o = owner();
    if (o.window != nullptr) {
        g_object_unref(o.window);
        o.window = nullptr;
    }
    o.xid = 0;
    o.mapped = true;
    Display* display = x_display();
    if (xid != 0 && display != nullptr) {
        GdkDisplay* gdk = gdk_display_get_default();
        // The window may belong to another client and vanish at any moment. Without the trap, the
        // X error would end the program.
        gdk_x11_display_error_trap_push(gdk);
        XWindowAttributes attributes{};
        // XSelectInput replaces this connection's whole event mask for the window, so the existing
        // mask is added to the new flag; otherwise events selected earlier would stop.
        if (XGetWindowAttributes(display, xid, &attributes) != 0) {
            // Our own connection's events of that window: its map state.
            XSelectInput(display, xid, attributes.your_event_mask | StructureNotifyMask);
            o.mapped = attributes.map_state != IsUnmapped;
            o.window = gdk_x11_window_foreign_new_for_display(gdk, xid);
            // Both are set or neither, so the filter does not follow a window that GDK could not
            // wrap.
            o.xid = o.window != nullptr ? xid : 0;
        }
        gdk_x11_display_error_trap_pop_ignored(gdk);
        // Installed once for the whole program: a second copy would handle each event twice. It
        // looks up the current owner on each event, so a new owner needs no new filter.
        if (!o.filter_installed) {
            gdk_window_add_filter(nullptr, watch_owner_map_state, nullptr);
            o.filter_installed = true;
        }
    }
    for (WebKitHostView* view : live_views()) view->apply_owner();
}

size_t live_web_view_count() { return live_views().size(); }

// Needs a GDK display, and with it GTK already initialised. When start() fails, the half-built
// view is destroyed here and only the error text is returned.
Result<std::unique_ptr<WebView>> create_web_view(const std::filesystem::path& profile_folder,
                                                 const std::string& start_url,
                                                 WebViewHandlers handlers) {
    if (gdk_display_get_default() == nullptr) return fail("no display for the web view");
    auto view = std::make_unique<WebKitHostView>(std::move(handlers));
    if (auto started = view->start(profile_folder, start_url); !started)
        return fail(started.error());
    return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace qm
