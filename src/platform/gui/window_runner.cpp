/*
 * Opens the main window and runs its drawing loop from start to shutdown. run_window builds the
 * layers in order and gives the repaint loop GlfwLoopEvents, which folds window callbacks into one
 * input flag and does the waiting, and a paint function that draws a frame through the update
 * hook. Frames reach the window through GlfwWindowControl, and a shared RepaintQueue can wake a
 * sleeping loop. GTK is optional: when it did not start, the loop gets no service hooks.
 */
#include "platform/gui/window_runner.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// Xlib's macro would hide the project's Status.
#undef Status
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtk/gtk.h>
#include <imgui.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "platform/folders.h"
#include "platform/gui/desktop_color_scheme.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/webkit_web_view.h"
#include "platform/gui/widget_memory.h"
#include "platform/repaint_loop.h"

namespace qm {

namespace {

// glfwInit and glfwCreateWindow only report that they failed; the reason arrives through the error
// callback and is copied here, because GLFW's own text may be gone once the callback returns.
std::string last_glfw_error;

void on_glfw_error(int, const char* description) {
    last_glfw_error = description != nullptr ? description : "unknown error";
}

// Input and wake-ups of the GLFW window. The callbacks are installed before
// the toolkit's backend, which chains to them.
class GlfwLoopEvents : public LoopEvents {
  public:
    // The user pointer is set first because mark reads it without a null check. This object must
    // therefore stay alive and in place for as long as the window can call back.
    explicit GlfwLoopEvents(GLFWwindow* window) : window_(window) {
        glfwSetWindowUserPointer(window, this);
        glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { mark(w); });
        glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { mark(w); });
        glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { mark(w); });
        glfwSetKeyCallback(window, [](GLFWwindow* w, int, int, int, int) { mark(w); });
        glfwSetCharCallback(window, [](GLFWwindow* w, unsigned) { mark(w); });
        glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { mark(w); });
        glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { mark(w); });
        glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int, int) { mark(w); });
        glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { mark(w); });
        glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { mark(w); });
        glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { mark(w); });
        // The web view follows the window and hides while it is minimised.
        glfwSetWindowPosCallback(window, [](GLFWwindow* w, int, int) { mark(w); });
        glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { mark(w); });
    }

    // No timeout sleeps until an event arrives, 0.05 sleeps for at most 50 ms, and zero or less
    // handles what is queued and returns at once. The window's callbacks run inside these calls.
    void wait(std::optional<double> timeout) override {
        if (!timeout) {
            glfwWaitEvents();
        } else if (*timeout > 0) {
            glfwWaitEventsTimeout(*timeout);
        } else {
            glfwPollEvents();
        }
    }
    // Reading the flag clears it, so one burst of events counts as one input. An empty event
    // posted by the waker ends the wait without setting it.
    bool take_input() override { return std::exchange(input_, false); }
    bool should_close() override { return glfwWindowShouldClose(window_) != 0; }

  private:
    static void mark(GLFWwindow* w) {
        static_cast<GlfwLoopEvents*>(glfwGetWindowUserPointer(w))->input_ = true;
    }
    GLFWwindow* window_;
    bool input_ = false;
};

class GlfwWindowControl : public WindowControl {
  public:
    explicit GlfwWindowControl(GLFWwindow* window) : window_(window) {}
    void request_close() override { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
    ScreenPoint content_position() const override {
        // X11 screen coordinates are pixels.
        ScreenPoint at;
        glfwGetWindowPos(window_, &at.x, &at.y);
        return at;
    }
    void focus() override { glfwFocusWindow(window_); }
    void set_title(const std::string& title) override {
        glfwSetWindowTitle(window_, title.c_str());
    }
    void set_icon(const RgbaImage& icon) override {
        if (icon.empty()) return;
        GLFWimage image{icon.width, icon.height, const_cast<unsigned char*>(icon.pixels.data())};
        glfwSetWindowIcon(window_, 1, &image);
    }

    // Needs the window's GL context to be current. Loading a name again deletes its earlier
    // texture, so a number returned before for that name must no longer be drawn. An empty image
    // or a failed allocation gives nullopt and leaves the stored texture alone.
    std::optional<uint64_t> load_texture(std::string_view name, const RgbaImage& image) override {
        if (image.empty()) return std::nullopt;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        if (texture == 0) return std::nullopt;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.pixels.data());
        // The images are drawn a quarter of their size and less: without
        // smaller levels the thin strokes of their small text drop out.
        using GenerateMipmap = void (*)(GLenum);
        auto generate_mipmap =
            reinterpret_cast<GenerateMipmap>(glfwGetProcAddress("glGenerateMipmap"));
        if (generate_mipmap != nullptr) {
            generate_mipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        } else {
            // GL's default filter expects mipmap levels; without them the texture would count as
            // incomplete and not show its image.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
        // A new name starts at 0, which GL never gives a texture, so there is nothing to delete.
        auto& slot = textures_[std::string(name)];
        if (slot != 0) glDeleteTextures(1, &slot);
        slot = texture;
        return static_cast<uint64_t>(texture);
    }

  private:
    GLFWwindow* window_;
    // Freed with the GL context when the window closes.
    std::map<std::string, GLuint> textures_;
};

// GTK is there for the file dialogs and the web view; without a display it
// is simply not used.
bool init_gtk() {
    // GTK reads this during initialisation, so it is set first. X11 is needed because the web
    // views attach to the main window by its X11 id; a value already in the environment is kept.
    if (!env_var("GDK_BACKEND")) setenv("GDK_BACKEND", "x11", 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

bool gtk_window_shown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(it->data))) shown = true;
    }
    g_list_free(windows);
    return shown;
}

// Made only after glfwInit succeeded, it ends GLFW on each way out of run_window, including a
// failed window creation.
struct GlfwSession {
    ~GlfwSession() { glfwTerminate(); }
};

}  // namespace

std::optional<double> gtk_service_interval() {
    // A hidden web view still loads, runs its scripts and posts messages,
    // which arrive only while GTK is served.
    if (gtk_window_shown() || live_web_view_count() > 0) return 0.05;
    return std::nullopt;
}

Status run_window(const WindowOptions& options, const WindowHooks& hooks) {
    const bool gtk = init_gtk();

    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return fail("could not open the window: " + last_glfw_error);
    GlfwSession session;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.title.c_str());
    GLFWwindow* window =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return fail("could not open the window: " + last_glfw_error);
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    GlfwWindowControl control(window);
    control.set_icon(options.icon);
    // The web views stay above the main window and hide while it is
    // minimised.
    if (gtk) {
        set_web_view_owner_window(glfwGetX11Window(window));
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    auto queue = std::make_shared<RepaintQueue>();
    // glfwPostEmptyEvent may be called from any thread, and it ends even a wait that has no
    // timeout.
    queue->set_waker([] { glfwPostEmptyEvent(); });
    GlfwLoopEvents events(window);

    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // widget memory is our own and never saved
    io.LogFilename = nullptr;
    // A blinking caret would need a frame every half second.
    io.ConfigInputTextCursorBlink = false;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    float scale_x = 1, scale_y = 1;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    CreationContext creation{scale_x > 0 ? scale_x : 1, RepaintHandle(queue)};
    if (hooks.create) hooks.create(creation);

    widget_memory().set_repaint(RepaintHandle(queue));
    // The frame is given a bare pointer to this watcher, so it has to live until the loop ends.
    const auto desktop = watch_desktop_color_scheme(RepaintHandle(queue));
    FrameContext frame{RepaintHandle(queue), &control, desktop.get()};
    frame.file_dialogs = desktop_file_dialogs(RepaintHandle(queue));
    LoopHooks loop;
    loop.paint = [&](bool) {
        // The backends come first: they supply the size, time and input that ImGui::NewFrame
        // starts the frame from.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (hooks.update) hooks.update(frame);
        ImGui::Render();
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        const auto& c = options.clear_colour;
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    };
    if (gtk) {
        loop.service_interval = [] { return gtk_service_interval(); };
        loop.service = [] {
            // The return value of an iteration is not "handled": drain until
            // nothing is pending.
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        };
    }
    run_repaint_loop(events, *queue, loop);

    // The hook runs while the GL and toolkit contexts still exist, so the application can free
    // what depends on them.
    if (hooks.on_exit) hooks.on_exit();
    // From here a repaint request no longer calls into GLFW, which is shut down when session goes
    // out of scope.
    queue->set_waker({});
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    // Memory is keyed by the context's address; left behind, it would pass to a later context
    // created at the same address.
    forget_widget_memory(context);
    ImGui::DestroyContext(context);
    if (gtk) set_web_view_owner_window(0);
    glfwDestroyWindow(window);
    return {};
}

}  // namespace qm
