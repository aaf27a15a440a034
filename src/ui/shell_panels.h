// The bodies the frame lays out in its panels and windows: the side
// panels, top and status bars and the home screen. Until their own code
// arrives these are plain stand-ins that show what they are given, so that
// the frame's layout can be built and looked at.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/book_files.h"
#include "reports/balances.h"
#include "ui/voucher_window.h"

namespace qm {

// The repaint diagnostics of the frame (Ctrl+Shift+F12, counting, overlay).
void run_repaint_diagnostics(App& app);

void draw_home_nav(App& app);
void draw_home_panel(App& app);
void draw_nav_panel(App& app);
void draw_top_bar(App& app);
void draw_status_bar(App& app, const std::string& status_line, ImU32 muted, ImU32 accent);

}  // namespace qm
