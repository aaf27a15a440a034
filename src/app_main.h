// The program's entry: the uninstall switch, the clean-up after an update,
// the window and, before the first frame, the fonts, text styles, theme and
// application state with the book named on the command line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "builtin_logo.h"

namespace qm {

// The program: "--uninstall" as the first argument removes the launchers
// and their files and returns 0 without a window; otherwise the window runs
// until it is closed. A runner error is written as "Error: {}" to the
// standard error stream and gives 1.
int app_main(int argc, char** argv);

// The fonts (from font_folder) and text styles at pixels_per_point, on the
// current toolkit context, and the base style.
void configure_ui(float pixels_per_point, const std::filesystem::path& font_folder);

// The application state for the command line (the arguments after the
// program path): diagnostics from QUILLMARSH_DEBUG_REPAINT; a first argument
// is opened as a book (its error in the status line when it fails) and then
// QUILLMARSH_DEBUG_SCREEN picks the start page.
std::unique_ptr<App> create_app_state(const std::vector<std::string>& args);

// Starts the program file again, without arguments and without waiting,
// when the user chose to restart after an installed update.
void on_app_exit(App& app);

}  // namespace qm
