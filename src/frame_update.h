// The application's frame: everything the program does between user
// actions, run once for every painted frame on the UI thread.
#pragma once

#include "app.h"
#include "ui/frame_context.h"

namespace qm {

// Draws the frame for the application state. Until the panels and pages
// exist it shows the open book (or none) and the status line.
void update_app(App& app, FrameContext& ctx);

}  // namespace qm
