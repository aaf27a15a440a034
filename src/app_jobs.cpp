#include "app_jobs.h"

namespace qm {

void start_corporate_actions_fetch(App&, const RepaintHandle&, bool) {}

void start_prices_fetch(App&, const RepaintHandle&) {}

std::vector<YearEndPositionRow> load_unpriced_year_end_positions(App&) { return {}; }

void poll_backup_jobs(App&, const RepaintHandle&) {}

void load_closed_trades(App&) {}

}  // namespace qm
