// The Year-end prices page: the derivative positions open at a 31 March or
// held to expiry, with a settlement price to type for each; the changed
// prices saved by hand and the books rebuilt; the missing F&O prices
// fetched from the exchange on a worker thread.
#pragma once

#include <vector>

#include "app.h"
#include "platform/repaint.h"
#include "prices/market_jobs.h"
#include "prices/year_end_price_entry.h"

namespace qm {

// The page body: loads the rows when the App holds none, draws the header,
// the note, the button row and the table card, then starts the fetch
// (running job on its worker thread) or saves what was asked for.
void draw_year_end_prices_page(App& app, const RepaintHandle& repaint,
                               const SettlementPricesJob& job);
void draw_year_end_prices_page(App& app, const RepaintHandle& repaint);

// The card around the table, or its empty text.
void draw_year_end_prices_card(std::vector<YearEndPriceRow>& rows);
// The "ye_prices" table of nine columns.
void draw_year_end_positions_table(std::vector<YearEndPriceRow>& rows);
// One row's price field (90 wide) and the stored price's source.
void draw_settlement_price_input(YearEndPriceRow& row);

// Writes the changed rows (source MANUAL), then rebuilds whatever failed;
// after the rebuild the failures, when there are any, replace the status
// line as "Not saved: {}".
void save_year_end_price_rows(App& app);

}  // namespace qm
