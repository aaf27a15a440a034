// The Global P&L page: what the money put in is worth today and the profit
// and loss since the books began. The balances card (gain counting up,
// "Refresh prices", the seven rows and the holdings note with its link to
// the Current prices window), the five summary cards, the "Profit & loss"
// card with its running chart and breakdown, and the long note. The
// Current prices window stores prices typed by hand for holdings without a
// market price.
//
// `stretch` is the rubber-band offset: every shape the page draws moves
// down by it.
#pragma once

#include <functional>

#include "app.h"
#include "dates/date.h"
#include "platform/repaint.h"

namespace qm {

// What "Refresh prices" starts (start_prices_fetch, or a stand-in of the
// tests).
using PricesFetchStarter = std::function<void(App&, const RepaintHandle&)>;

void draw_global_pnl_page(App& app, const RepaintHandle& repaint, float stretch,
                          const PricesFetchStarter& start_fetch);
void draw_global_pnl_page(App& app, const RepaintHandle& repaint, float stretch);

// The page's subtitle: "Since the books began  ·  {oldest} to {newest}",
// or "Since the books began" without years.
std::string global_pnl_subtitle(const App& app);

// "   {:.2f}% of net invested" of gain x 100 / net invested; none when net
// invested is not above 0.
std::optional<std::string> net_invested_percentage(Paise gain, Paise net_invested,
                                                   float progress = 1);

// The pieces of the holdings note before "; cost ₹ {}": "{} at market",
// then "{} at a price you entered" and "{} at cost (no price)" when not 0.
std::vector<std::string> holdings_note_parts(const BalancesAsOn& balances);

// Writes the Current prices window's rows (write_manual_prices), says how
// it went in the status line and drops the report cache. No rebuild.
void save_manual_prices(App& app, Date today);

}  // namespace qm
