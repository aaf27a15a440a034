// The closed round trips as the performance pages read them: the rebuild's
// round_trips rows with the trader's plans and the per-product stops, each
// with its entry price, size and money at risk; and the filtering of the
// scored trades by the pages' shared filter bar. Reads only; nothing here
// writes to the book.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "db/book.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"
#include "score/score_types.h"

namespace qm {

// The products in the order the filter bar offers them.
inline constexpr std::array<const char*, 10> SCORE_PRODUCT_ORDER = {
    "Intraday",          "Delivery", "Futures",      "Options",         "Commodity futures",
    "Commodity options", "Currency", "Mutual funds", "Govt securities", "Opening"};

// Reads risk_rules, trade_plans and every round trip ("ORDER BY exit_date,
// exit_time, id", the order scoring, periods and the rating history rest
// on) into ClosedTrades. A risk_rules row whose stop does not read is
// skipped, a plan price that does not read is absent, a date that does
// not read is 1 January 1970. Fails with the database's text when a query
// cannot be prepared or stepped or a column holds the wrong type.
Result<std::vector<ClosedTrade>> read_closed_trades(Book& book);

// Rupees per unit on the entry side (the buys of a long trip, the sells of
// a short one); none when fewer than one unit was entered.
std::optional<Decimal> entry_price(const ClosedTrade& trade);

// The largest position held, at the entry price, in paise (rounded half
// away from zero); 0 without an entry price.
Paise entry_notional(const ClosedTrade& trade);

// The scored trades whose trip passes every filter (broker, product, mutual
// funds, side, minimum size of entry notional), copied in scored order.
// A minimum size that does not read as an amount, or reads as zero,
// filters nothing.
std::vector<ScoredTrade> keep_selected_scored_trades(std::span<const ClosedTrade> trades,
                                                     std::span<const ScoredTrade> scored,
                                                     const ScoreFilters& filters);

}  // namespace qm
