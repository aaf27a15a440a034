// What the window runner hands to the frame update besides the toolkit's
// current context: the repaint queue, the native window's controls and the
// platform services the frame reaches (each replaceable by a test).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/file_dialog.h"
#include "platform/image.h"
#include "platform/repaint.h"
#include "platform/uninstall_entry.h"
#include "platform/web_view.h"
#include "shortcuts/shortcuts.h"

namespace qm {

class DesktopColorScheme;

// A point on the screen, in pixels.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// The native window, as far as the frame may change it.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    // The top-left corner of the window's content on the screen.
    virtual ScreenPoint content_position() const { return {}; }
    // Gives the keyboard focus to the window.
    virtual void focus() {}
    virtual void set_title(const std::string& title) = 0;
    virtual void set_icon(const RgbaImage& icon) = 0;
    // Loads the image as the toolkit texture of that name, with linear
    // filtering, replacing (and freeing) an earlier texture of the name.
    // Returns the texture id, or none when it cannot be made.
    virtual std::optional<uint64_t> load_texture(std::string_view name, const RgbaImage& image) = 0;
    // Asks the window to close after this frame, as the user's close would.
    virtual void request_close() {}
};

// The platform services the frame calls; the defaults are the real ones.
struct ShellServices {
    // The running program file; none when it cannot be found.
    std::function<std::optional<std::filesystem::path>()> program_path;
    // The home folder; none when HOME is not set.
    std::function<std::optional<std::filesystem::path>()> home_folder;
    // The installer's uninstall entry.
    UninstallEntryOpener open_uninstall_entry;
    // Runs the launcher refresh without waiting for it (a detached thread).
    std::function<void(ShortcutJob)> start_shortcut_job;
    // Makes the broker browser's web view.
    WebViewCreator create_web_view;
    // Hands a folder to the desktop's file manager without waiting; a
    // failure is not reported.
    std::function<void(const std::filesystem::path&)> open_folder;
    // Hands an address to the default browser without waiting; a failure
    // is not reported.
    std::function<void(const std::string&)> open_in_browser;
};

// The real services.
ShellServices default_shell_services();

struct FrameContext {
    RepaintHandle repaint;
    WindowControl* window = nullptr;  // none in headless frames
    // The desktop's colour scheme, which the System theme follows; none:
    // light.
    const DesktopColorScheme* desktop = nullptr;
    ShellServices services = default_shell_services();
    // The desktop's file dialogs; none: no dialog can be shown.
    std::shared_ptr<FileDialogs> file_dialogs{};
};

}  // namespace qm
