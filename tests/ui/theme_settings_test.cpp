/*
 * Follows the theme choice through its whole path: the bytes of the settings file, the control
 * that rewrites them, the palette a frame ends up with, and the desktop's own preference read over
 * D-Bus. The first three tests run without a bus, on a temporary data folder and, where needed, a
 * fake desktop. The last one starts a private bus daemon and must keep its order: bus, environment
 * variable, portal, then watcher. The portal serves on a thread of its own, so that test polls for
 * results with a time limit instead of expecting them at once.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "platform/gui/desktop_color_scheme.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Each test gets a fresh temporary data folder, so it starts without a settings file and what one
// test writes cannot reach the next.
class ThemeSettings : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    std::filesystem::path settings() const { return data_.path() / "settings.txt"; }
};

TEST_F(ThemeSettings, TheFileGivesDarkOrLightOnlyWhenItSaysExactlySo) {
    EXPECT_EQ(settings_file_path(), settings());
    EXPECT_EQ(load_theme_preference(), THEME_SYSTEM) << "no file";
    struct Case {
        const char* bytes;
        uint8_t theme;
    };
    // White space around the one line is ignored, so a leading newline or a trailing tab still
    // gives light. Capitals, spaces around the equals sign, a second setting or a stray byte after
    // the value make the whole file count as no choice, and the theme follows the system.
    for (const Case c :
         {Case{"theme=dark  \n\n\n", THEME_DARK}, Case{"THEME=DARK", THEME_SYSTEM},
          Case{"\n theme=light\t\r\n", THEME_LIGHT}, Case{"theme=system\n", THEME_SYSTEM},
          Case{"theme=dark\ntheme=light\n", THEME_SYSTEM}, Case{"theme = dark", THEME_SYSTEM},
          Case{"theme=dark\xff", THEME_SYSTEM}, Case{"", THEME_SYSTEM}}) {
        test::write_file(settings(), c.bytes);
        EXPECT_EQ(load_theme_preference(), c.theme) << '"' << c.bytes << '"';
    }
    // Written again because the loop's last case left the file without a choice.
    test::write_file(settings(), "theme=dark\n");
    EXPECT_EQ(create_app_state({})->theme, THEME_DARK) << "the start reads the choice";
}

TEST_F(ThemeSettings, TheSwitchWritesOnlyAChangeAndNeverFails) {
    test::HeadlessUi ui;
    uint8_t theme = THEME_LIGHT;
    auto draw = [&] {
        ImGui::Begin("theme");
        draw_theme_control(theme);
        ImGui::End();
    };
    ui.frame(draw);
    // A new window without a set size fits itself to its content during its first frames. The
    // second frame lets positions settle before the clicks aim at them.
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Light", draw));
    EXPECT_EQ(theme, THEME_LIGHT);
    EXPECT_FALSE(std::filesystem::exists(settings())) << "the selected option writes nothing";

    ASSERT_TRUE(ui.click("Dark", draw));
    EXPECT_EQ(theme, THEME_DARK);
    EXPECT_EQ(test::read_file(settings()), "theme=dark\n");
    ASSERT_TRUE(ui.click("Light", draw));
    EXPECT_EQ(theme, THEME_LIGHT);
    EXPECT_EQ(test::read_file(settings()), "theme=light\n");

    // A file that cannot be written: the choice still holds for the run.
    std::filesystem::remove(settings());
    // A directory in the file's place makes the write fail even for a user who ignores permission
    // bits. The file has to be removed first, or the directory could not be created.
    std::filesystem::create_directory(settings());
    ASSERT_TRUE(ui.click("System", draw));
    EXPECT_EQ(theme, THEME_SYSTEM);
    // The failed write has not replaced or removed what stood at the path.
    EXPECT_TRUE(std::filesystem::is_directory(settings()));
}

TEST_F(ThemeSettings, TheLookFollowsTheChoiceAndWithSystemTheDesktop) {
    test::HeadlessUi ui;
    FakeDesktopColorScheme desktop;
    App app;
    app.theme = THEME_SYSTEM;
    FrameContext ctx;
    // The context holds a plain pointer, so the fake desktop must outlive the frames that use it.
    ctx.desktop = &desktop;
    auto window_fill = [] { return ImGui::GetColorU32(ImGuiCol_WindowBg); };
    struct Case {
        uint8_t theme;
        bool desktop_dark;
        bool dark;
    };
    // The order matters, because one app runs through all cases: with the system theme the desktop
    // goes light, dark and light again, which shows that changes are followed both ways. The last
    // two cases set the choice against the desktop, and the choice wins.
    for (const Case c : {Case{THEME_SYSTEM, false, false}, Case{THEME_SYSTEM, true, true},
                         Case{THEME_SYSTEM, false, false}, Case{THEME_DARK, false, true},
                         Case{THEME_LIGHT, true, false}}) {
        SCOPED_TRACE(testing::Message() << int(c.theme) << " desktop dark " << c.desktop_dark);
        app.theme = c.theme;
        desktop.set_dark(c.desktop_dark);
        ImU32 fill = 0;
        const ThemePalette* palette = nullptr;
        // Colours are read inside the frame and after update_app, which is where the theme for
        // that frame gets applied.
        ui.frame([&] {
            update_app(app, ctx);
            fill = window_fill();
            palette = &palette_for();
        });
        // Compares addresses, not contents: palette_for must hand out the same lasting object for
        // a look each time.
        EXPECT_EQ(palette, &palette_for(c.dark));
        EXPECT_EQ(fill, palette_for(c.dark).background);
    }
    EXPECT_FALSE(std::filesystem::exists(settings())) << "following the desktop writes nothing";
}

// A desktop portal of our own on a private session bus: it answers the
// appearance setting and announces changes of it.
class FakePortal {
  public:
    // Starts the thread in the body, once all members are built, then waits up to ten seconds for
    // it. The thread reports ready even if it could not connect, so callers check serving() before
    // anything else.
    FakePortal(std::string address, uint32_t scheme)
        : address_(std::move(address)), scheme_(scheme) {
        context_ = g_main_context_new();
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
    }
    ~FakePortal() {
        // The flag must be set before the wake-up, or the loop could wake, see no stop and block
        // again. The context is released only after the join, because the thread uses it to its
        // very end.
        stop_.store(true);
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }
    // The thread stores the connection before it sets ready_ under the mutex, so once the
    // constructor has seen ready_ this read sees the final pointer.
    bool serving() const { return connection_ != nullptr; }
    // Needs a live connection. It is called from the test's thread while the portal's thread
    // answers calls.
    void announce(uint32_t scheme) {
        // Stored before the signal goes out, so a listener that reacts by reading the setting
        // again gets the new value.
        scheme_.store(scheme);
        // No destination is given, so the bus hands the signal to every subscriber that matches
        // it.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(scheme)),
                                      nullptr);
        // Waits until the signal has been written to the bus, so the time limits that follow do
        // not include buffering here.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

  private:
    // Runs on the portal's thread. The object pointer arrives as the user data given at
    // registration.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
        if (std::string_view(method) != "Read") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
            return;
        }
        // Wrapped twice, as older portals answer.
        const uint32_t scheme = static_cast<FakePortal*>(self)->scheme_.load();
        // For scheme 1 the reply is a tuple holding a variant, which holds another variant, which
        // holds the number 1. A reader has to unwrap both layers to get at it.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
    }

    void run() {
        // GDBus delivers an object's calls to the context that is the thread's default at
        // registration. Pushed later, the calls would go to the global context, which this thread
        // does not run.
        g_main_context_push_thread_default(context_);
        static const char* XML =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(XML, nullptr);
        static const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};
        // Opens a connection of its own instead of the process-wide shared one, so the portal and
        // the watcher are separate peers on the bus although they live in one process.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection != nullptr) {
            // Registered before the name is requested, so whoever finds the name on the bus also
            // finds the object behind it.
            g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                              node->interfaces[0], &VTABLE, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            connection_ = connection;
        }
        {
            // Done whether or not the connection came up, so a failure ends the constructor's wait
            // at once instead of after ten seconds.
            std::lock_guard lock(mutex_);
            ready_ = true;
            ready_cv_.notify_all();
        }
        while (!stop_.load()) g_main_context_iteration(context_, TRUE);
        if (connection != nullptr) g_object_unref(connection);
        g_dbus_node_info_unref(node);
        // Runs what is still queued after the connection was let go, without blocking, so no
        // callback is left in the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    std::string address_;
    // Atomic because announce() writes it on the test's thread while on_call() reads it on the
    // portal's.
    std::atomic<uint32_t> scheme_;
    GMainContext* context_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    // Guarded by mutex_. The wait tests it, so a notification sent before the wait began is not
    // lost.
    bool ready_ = false;
};

// Polls every 20 ms. The condition is tested before the deadline, so it is tried at least once,
// and the call returns as soon as it holds.
bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(ThemeSettings, TheDesktopsPortalIsReadAtStartAndFollowedWhenItAnnouncesAChange) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    test::TempDir dir;
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    // Without forking, the daemon stays the very process that was started here, so its handle and
    // error output remain useful.
    test::ChildProcess bus("/usr/bin/dbus-daemon",
                           {"--session", "--nofork", "--nopidfile", "--address=" + address});
    ASSERT_TRUE(bus.started());
    // A started process may not be listening yet. The socket's appearance in the folder is the
    // sign that the bus can be reached.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir.path() / "bus"); }, 10))
        << bus.stderr_text();
    // Must be in place before the watcher is created, since that is how it finds the session bus.
    // The portal is given the address directly.
    test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address);

    // Scheme 1 means prefer dark, which the first check relies on.
    FakePortal portal(address, 1);
    ASSERT_TRUE(portal.serving());
    auto queue = std::make_shared<RepaintQueue>();
    auto desktop = watch_desktop_color_scheme(RepaintHandle(queue));
    EXPECT_TRUE(wait_until([&] { return desktop->prefers_dark(); }, 5)) << "read at start";

    // Takes out repaints that the first read may have queued, so the count checked below comes
    // from the announced change.
    queue->take_due();
    portal.announce(2);  // prefer light
    EXPECT_TRUE(wait_until([&] { return !desktop->prefers_dark(); }, 5));
    EXPECT_TRUE(wait_until([&] { return queue->pending_count() > 0; }, 5))
        << "a change asks for a repaint";
    portal.announce(1);
    EXPECT_TRUE(wait_until([&] { return desktop->prefers_dark(); }, 5));
}

}  // namespace
}  // namespace qm
