// The repaint diagnostics' place in the frame, until they arrive.
#pragma once

#include "app.h"
#include "db/book_files.h"
#include "reports/balances.h"
#include "ui/voucher_window.h"

namespace qm {

// The repaint diagnostics of the frame (Ctrl+Shift+F12, counting, overlay).
void run_repaint_diagnostics(App& app);

}  // namespace qm
