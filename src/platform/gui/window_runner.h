// The native window: GTK 3 (for the file dialogs and the web view, on X11)
// is initialised first, then one GLFW window with an OpenGL 3.3 context and
// the Dear ImGui context with its GLFW and OpenGL backends. The event loop
// paints only on input or a due repaint request (run_repaint_loop) and
// serves GTK events while a GTK window is open or any web view exists.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/gui/frame_context.h"
#include "platform/image.h"
#include "result.h"

namespace qm {

struct WindowOptions {
    int width = 1280;
    int height = 820;
    int min_width = 900;
    int min_height = 600;
    std::string title;
    RgbaImage icon;                       // none: the system's default
    std::array<float, 4> clear_colour{};  // RGBA 0..1, not premultiplied
};

// What the runner knows when the application is made.
struct CreationContext {
    float pixels_per_point = 1;  // the window's content scale
    RepaintHandle repaint;
};

struct WindowHooks {
    // Called once the toolkit's context exists, before the first frame.
    std::function<void(const CreationContext&)> create;
    // Draws one frame.
    std::function<void(FrameContext&)> update;
    // Called after the loop has ended.
    std::function<void()> on_exit;
};

// Opens the window and runs the loop until the window is closed. Fails with
// "could not open the window: {}" and the window system's text.
Status run_window(const WindowOptions& options, const WindowHooks& hooks);

// How often the loop serves GTK events, in seconds: every 50 ms while a GTK
// window is shown or any web view exists (hidden ones too), else never.
std::optional<double> gtk_service_interval();

}  // namespace qm
