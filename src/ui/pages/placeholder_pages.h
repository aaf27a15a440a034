// Page bodies whose subsystems are still to come: each draws its heading
// and a line saying the page is not available yet, so that the dispatcher
// and the home screen can already call them.
//
// `stretch` is the rubber-band offset: every shape the page draws moves
// down by it.
#pragma once

#include <cstdint>
#include <string>

#include "app.h"
#include "ui/score_filters_bar.h"

namespace qm {

void draw_global_pnl_page(App& app, float stretch);

}  // namespace qm
