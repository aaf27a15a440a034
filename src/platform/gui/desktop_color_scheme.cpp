/*
 * Runs a watcher thread with its own GLib main context, which first asks the desktop portal over
 * D-Bus and turns to GSettings when that gives no usable value. Both sources end in set(), which
 * stores an atomic flag and requests a repaint when it flips, so readers load the flag without a
 * lock. The constructor waits a short time for the first answer. The destructor must stop, wake
 * and join the thread before the context is released.
 */
#include "platform/gui/desktop_color_scheme.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/folders.h"

namespace qm {

namespace {

// The session bus's address, when there is one to talk to. GLib's own
// lookup would start a bus through X11 autolaunch when none runs.
std::optional<std::string> session_bus_address() {
    // An empty variable counts as unset, so the lookup goes on to the runtime folder.
    if (auto address = env_var("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        return address;
    }
    if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        const std::string socket = *runtime + "/bus";
        // With XDG_RUNTIME_DIR=/run/user/1000 and a bus entry there, the result is
        // unix:path=/run/user/1000/bus. This tests existence alone; a bus that does not answer
        // shows up as a failed connection in try_portal().
        if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
    }
    return std::nullopt;
}

// The portal's value is a variant, wrapped once more by older portals:
// 1 means "prefer dark".
std::optional<bool> portal_value_is_dark(GVariant* value) {
    // Takes a reference of its own, so the loop can release each layer alike and the caller still
    // owns value.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    // Another type leaves the answer empty, which the callers treat as no answer. A variant
    // holding uint32 1 takes one round of the loop and gives true; a plain uint32 0 or 2 gives
    // false.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(inner) == 1;
    g_variant_unref(inner);
    return dark;
}

// The connection, subscription and settings object are used on the watcher thread alone. Other
// threads share the two atomics, and answered_ under mutex_.
class DesktopWatcher : public DesktopColorScheme {
  public:
    explicit DesktopWatcher(RepaintHandle repaint) : repaint_(std::move(repaint)) {
        context_ = g_main_context_new();
        thread_ = std::thread([this] { run(); });
        // The first answer usually comes at once; the first frame should
        // not show the wrong look for long, but start never waits more.
        std::unique_lock lock(mutex_);
        // The predicate covers both an answer given before the wait and a spurious wakeup. After
        // 500 ms construction ends with the light default, and a later dark answer arrives through
        // set() with a repaint.
        answered_cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return answered_; });
    }

    ~DesktopWatcher() override {
        // The flag is set before the wakeup, so the thread finds it when its blocking iteration
        // returns. The join comes before the unref because run() uses the context to its end.
        stop_.store(true);
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }

    bool prefers_dark() const override { return dark_.load(); }

  private:
    void set(bool dark) {
        // The exchange yields the old value in one step: a first reading of light against the
        // initial false asks for no repaint, a reading of dark does.
        if (dark_.exchange(dark) != dark) repaint_.request("desktop colour scheme");
    }

    // Releases the constructor's wait, also when neither source gave a value.
    void answered() {
        std::lock_guard lock(mutex_);
        answered_ = true;
        answered_cv_.notify_all();
    }

    // Called on the watcher thread, because the subscription was made while context_ was the
    // thread's default.
    static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The & formats lend strings owned by parameters, which must not be freed; v hands over a
        // new reference, released below.
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        // The subscription matches the namespace but not the key, so other appearance settings
        // arrive here too and are passed over.
        if (std::strcmp(ns, "org.freedesktop.appearance") == 0 &&
            std::strcmp(key, "color-scheme") == 0) {
            if (auto dark = portal_value_is_dark(value))
                static_cast<DesktopWatcher*>(self)->set(*dark);
        }
        g_variant_unref(value);
    }

    // Also called directly by try_gsettings() for the first reading. Any text other than
    // prefer-dark means light.
    static void on_gsettings_changed(GSettings* settings, const gchar*, gpointer self) {
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        static_cast<DesktopWatcher*>(self)->set(std::strcmp(scheme, "prefer-dark") == 0);
        g_free(scheme);
    }

    // True only when a usable value was read and the subscription stays in place. On failure
    // connection_ may still be set; run() drops it.
    bool try_portal() {
        auto address = session_bus_address();
        if (!address) return false;
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            g_clear_error(&error);
            return false;
        }
        // Subscribed before the value is read: the bus handles this
        // connection's messages in order, so no change announced after the
        // reading can be missed.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
            "SettingChanged", "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
            G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
        // Blocks the watcher thread for at most 2000 ms. A change signalled meanwhile waits on
        // context_ until run() iterates it, so it is applied after the value read here and not
        // overwritten by it.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            unsubscribe();
            return false;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const auto dark = portal_value_is_dark(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        // A reply of an unexpected type counts as no portal, and GSettings gets its turn.
        if (!dark) {
            unsubscribe();
            return false;
        }
        set(*dark);
        return true;
    }

    // May be called repeatedly, since the id is zeroed. It needs connection_, so it must run
    // before that is cleared.
    void unsubscribe() {
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
    }

    bool try_gsettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (source == nullptr) return false;
        // Schema and key are looked up first because GSettings aborts the program when asked for
        // one that is not installed.
        GSettingsSchema* schema =
            g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
        if (schema == nullptr) return false;
        const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
        if (has_key) settings_ = g_settings_new_full(schema, nullptr, nullptr);
        g_settings_schema_unref(schema);
        if (settings_ == nullptr) return false;
        on_gsettings_changed(settings_, "color-scheme", this);
        g_signal_connect(settings_, "changed::color-scheme", G_CALLBACK(on_gsettings_changed),
                         this);
        return true;
    }

    void run() {
        // Must come before the sources are set up: GLib delivers their signals to the context that
        // is the thread's default at that time.
        g_main_context_push_thread_default(context_);
        if (!try_portal()) {
            if (connection_ != nullptr) g_clear_object(&connection_);
            try_gsettings();
        }
        answered();
        while (!stop_.load()) g_main_context_iteration(context_, TRUE);
        unsubscribe();
        if (connection_ != nullptr) g_clear_object(&connection_);
        if (settings_ != nullptr) g_clear_object(&settings_);
        // Runs what is still queued on the context while this object exists.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    RepaintHandle repaint_;
    std::atomic<bool> dark_{false};
    std::atomic<bool> stop_{false};
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    GSettings* settings_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable answered_cv_;
    bool answered_ = false;
};

}  // namespace

std::unique_ptr<DesktopColorScheme> watch_desktop_color_scheme(RepaintHandle repaint) {
    return std::make_unique<DesktopWatcher>(std::move(repaint));
}

}  // namespace qm
