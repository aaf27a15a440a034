#include "ui/shell_panels.h"

namespace qm {

void run_repaint_diagnostics(App&) {}

}  // namespace qm
