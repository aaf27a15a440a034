// Starting the update check from the application state.
#pragma once

#include "app.h"
#include "platform/repaint.h"

namespace qm {

// Starts the update check on a worker thread unless one runs or an update
// is already installed: the App's service settings, the installation id and
// the program file go to the worker by copy; update_job holds the receiver.
// With updates off (QUILLMARSH_NO_UPDATE set, or a build without a service
// address) it starts nothing, and a manual check says "Updates are off in
// this build." as an error.
void start_update_check(App& app, const RepaintHandle& repaint, bool manual);

}  // namespace qm
