// The widget gallery in a window of its own, for screenshots: the first
// argument picks the look ("light" or "dark"); the window is titled
// "gallery-" and the look.
#include <fmt/format.h>

#include <string>

#include "app_main.h"
#include "platform/gui/window_runner.h"
#include "support/widget_gallery.h"
#include "ui/fonts.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    using namespace qm;
    const std::string look = argc > 1 ? argv[1] : "light";
    test::GalleryState state;
    state.theme = look == "dark" ? THEME_DARK : THEME_LIGHT;

    WindowOptions options;
    options.title = "gallery-" + look;
    WindowHooks hooks;
    hooks.create = [](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
    };
    hooks.update = [&](FrameContext& frame) {
        sync_theme(state.theme, frame.desktop);
        test::draw_widget_gallery(state);
    };
    if (auto run = run_window(options, hooks); !run) {
        fmt::print(stderr, "Error: {}\n", run.error());
        return 1;
    }
    return 0;
}
