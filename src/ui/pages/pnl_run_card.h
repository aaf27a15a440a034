// The "Profit & loss" card of the Global P&L page: the running net profit
// as a chart drawn on the window's draw list (zoom by Ctrl + wheel or the
// header buttons, hover tooltip, draw-in) and the breakdown table by
// segment. The figures come from ui/pnl_run_chart.h; the card only draws
// them and edits the view it is handed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dates/date.h"
#include "db/book_settings.h"
#include "ui/global_pnl_model.h"
#include "ui/pnl_run_chart.h"
#include "ui/theme.h"

namespace qm {

// The card's view state, as the App keeps it.
struct PnlRunView {
    bool chart = true;
    int32_t zoom = INT32_MAX;
    PnlRunGranularity granularity = PnlRunGranularity::Month;
    std::string segment;
    std::string broker;
    std::string fy;
};

// The card, faded by `opacity`, with the run chart or the table inside.
// Chart controls change the view for the next frame; the table's filters
// apply in this one.
void draw_pnl_run_card(float opacity, const ThemePalette& palette, const GlobalPnlData& data,
                       std::span<const FinancialYear> years_newest_first, Date today,
                       PnlRunView& view);

}  // namespace qm
