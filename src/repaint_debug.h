// The repaint diagnostics: while switched on (QUILLMARSH_DEBUG_REPAINT at
// start, Ctrl+Shift+F12 at any time) they count the frames painted in each
// second and the places in the code that asked for them, show the last
// second in an overlay at the window's lower right and append one line a
// second to a log in the user's own runtime folder.
//
// The state the App holds and the counting that needs no toolkit are in
// repaint_debug_state.h.
//
// Contents:
//   1. the page label
//   2. the frame step and the overlay
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "repaint_debug_state.h"

namespace qm {

struct App;
struct FrameContext;

// ---- 1. The page label ----------------------------------------------------------

// "Start" without a book, else the page's variant name.
std::string repaint_page_label(const App& app);

// ---- 2. The frame step ----------------------------------------------------------

// The first step of every frame: Ctrl+Shift+F12 toggles; while on, counts
// the frame, asks for another within a second and draws the overlay.
void run_repaint_diagnostics(App& app, FrameContext& ctx);

// The overlay's contents: "Repaint debug · {page} · {fps} fps" (red from 4
// fps, else green), the causes (at most 14) or "idle: nothing asked for
// frames", and the footer naming the log.
void draw_repaint_debug_overlay(uint32_t fps, const CauseCounts& last_causes, std::string_view page,
                                const std::filesystem::path& log_path);

}  // namespace qm
