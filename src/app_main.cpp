/*
 * Runs the program from its arguments to its exit: it handles an uninstall, clears update
 * leftovers, then opens the window with three hooks. The create hook sets up fonts and style and
 * builds the App, which the update and exit hooks then use through the same captured pointer, so
 * create has to run before them. On exit the program is started again when an update asked for it.
 */
#include "app_main.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>

#include "db/book.h"
#include "db/book_files.h"
#include "db/broker_registry.h"
#include "frame_update.h"
#include "platform/folders.h"
#include "platform/gui/window_runner.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/service_addresses.h"
#include "shortcuts/shortcuts.h"
#include "ui/about_section.h"
#include "ui/fonts.h"
#include "ui/navigation.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// Needs a current ImGui context, since it fills that context's font atlas and changes its style;
// this is why it is called from the create hook.
void configure_ui(float pixels_per_point, const std::filesystem::path& font_folder) {
    set_pixels_per_point(pixels_per_point);
    set_text_styles(build_text_styles(*ImGui::GetIO().Fonts, font_folder, pixels_per_point));
    apply_base_style(ImGui::GetStyle());
}

namespace {

// Unset, empty and "0" mean off; any other value turns it on, even "false".
bool debug_repaint_requested() {
    auto value = env_var("QUILLMARSH_DEBUG_REPAINT");
    return value && !value->empty() && *value != "0";
}

// The first navigation group that knows the name decides the page. An unknown name leaves the page
// as it was.
void apply_debug_screen(App& app) {
    auto name = env_var("QUILLMARSH_DEBUG_SCREEN");
    if (!name) return;
    for (const NavGroup& group : navigation_table()) {
        if (auto page = find_page_by_debug_name(*name, group.entries)) {
            app.page = *page;
            return;
        }
    }
}

// The services' addresses and the brokers' start pages with the
// environment's overrides (QM_START_PAGE_{code} for each broker with a start
// page); each refused override is named in the status log.
void apply_service_addresses(App& app) {
    LoadedServiceAddresses loaded = load_service_addresses();
    for (const RefusedOverride& refused : loaded.refused) {
        app.status_log.push_back(refused_override_line(refused));
    }
    for (const BrokerInfo& broker : broker_registry()) {
        if (!broker.start_page) continue;
        const std::string variable = "QM_START_PAGE_" + broker.code;
        const auto url = env_or_default(variable.c_str());
        if (!url) continue;
        if (!set_broker_start_page_override(broker.code, *url)) {
            app.status_log.push_back(
                refused_override_line({variable, std::string(ADDRESS_NOT_ALLOWED)}));
        }
    }
    // An unset Console root follows Zerodha's start page, overridden or not.
    ServiceAddresses& addresses = loaded.addresses;
    if (addresses.console_site_root.empty()) {
        // Looked up after the loop above, so that an accepted override of the start page is the
        // one the root is taken from.
        if (auto zerodha = find_broker("ZERODHA"); zerodha && zerodha->start_page) {
            addresses.console_site_root = site_root_of(*zerodha->start_page);
        }
    }
    app.service_addresses = std::move(addresses);
}

}  // namespace

std::unique_ptr<App> create_app_state(const std::vector<std::string>& args) {
    // On a fresh machine the program starts on a new, empty data folder.
    (void)resolve_data_folder();
    auto app = std::make_unique<App>();
    app->theme = load_theme_preference();
    app->update_service = build_update_service();
    apply_service_addresses(*app);
    app->program_file = program_path();
    if (debug_repaint_requested()) set_repaint_debug(app->repaint_debug, true);
    app->brand.logo_png = std::string(BUILTIN_LOGO_PNG);
    app->brand.tagline = build_brand_tagline();
    app->about_contacts = build_about_contacts();
    app->brand.light_lockup_png = std::string(embedded::brand_lockup_light_png);
    app->brand.dark_lockup_png = std::string(embedded::brand_lockup_dark_png);
    // An image that does not decode is empty and leaves no pending brand image; the start goes on
    // without it.
    if (RgbaImage logo = decode_png(app->brand.logo_png); !logo.empty()) {
        app->pending_brand_image = std::move(logo);
    }

    // The first argument is the book to open and later ones are ignored. A book that fails to open
    // does not stop the start: its error becomes the status line. The debug screen applies in both
    // cases, but not without an argument.
    if (!args.empty()) {
        if (auto book = open_book(args.front())) {
            adopt_opened_book(*app, std::move(*book));
        } else {
            app->status_line = book.error();
        }
        apply_debug_screen(*app);
    }
    return app;
}

void on_app_exit(App& app) {
    if (!app.restart_after_update) return;
    // The path names the installed update now; the file that is running
    // became "<program>.old".
    const auto path = app.program_file ? app.program_file : program_path();
    // Started without arguments, so a book named on this run's command line is not passed on.
    if (path) (void)spawn_detached(*path, {});
}

int app_main(int argc, char** argv) {
    // Read before anything can rename the running file.
    const auto program = program_path();
    // Before any worker thread exists.
    init_http_client();
    // Skips the program name. With argc 3 this keeps two arguments; with argc 0 both ends are argv
    // and the list is empty instead of running backwards.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);

    // Recognised as the first argument alone, and handled before any window or App exists.
    if (!args.empty() && args.front() == "--uninstall") {
        remove_launchers_and_files();
        return 0;
    }
    if (program) remove_update_leftovers(*program);

    WindowOptions options;
    options.title = "qmx";
    options.icon = load_builtin_window_icon();
    // 8-bit values scaled to 0–1: 12 gives about 0.047 and the fourth, 180, about 0.71.
    options.clear_colour = {12 / 255.f, 12 / 255.f, 12 / 255.f, 180 / 255.f};

    // Declared outside the hooks because all three capture it by reference, and ahead of them so
    // that it outlives them.
    std::unique_ptr<App> app;
    WindowHooks hooks;
    hooks.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state(args);
    };
    hooks.update = [&](FrameContext& frame) { update_app(*app, frame); };
    hooks.on_exit = [&] { on_app_exit(*app); };

    if (auto run = run_window(options, hooks); !run) {
        fmt::print(stderr, "Error: {}\n", run.error());
        return 1;
    }
    return 0;
}

}  // namespace qm
