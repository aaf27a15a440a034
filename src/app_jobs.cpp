#include "app_jobs.h"

#include <fmt/format.h>

#include "prices/market_apply.h"

namespace qm {

void start_corporate_actions_fetch(App&, const RepaintHandle&, bool) {}

void start_prices_fetch(App&, const RepaintHandle&) {}

std::vector<YearEndPositionRow> load_unpriced_year_end_positions(App&) { return {}; }

void poll_backup_jobs(App&, const RepaintHandle&) {}

void load_closed_trades(App&) {}

void apply_year_end_prices_result(App& app, const FnoPricesResult& result) {
    if (!app.book) return;
    const YearEndPricesStored stored = store_year_end_prices(*app.book, result);
    if (stored.error) {
        app.status_log.push_back(fmt::format("Year-end prices not saved: {}", *stored.error));
    } else if (stored.stored > 0) {
        app.status_log.push_back(
            fmt::format("Year-end settlement prices fetched from NSE: {}", stored.stored));
        rebuild_open_book(app);
    }
    for (const std::string& note : result.notes) {
        app.status_log.push_back(fmt::format("Year-end prices: {}", note));
    }
}

void open_broker_browser(App&, const BrowserLoginRequest&, const RepaintHandle&) {}

}  // namespace qm
