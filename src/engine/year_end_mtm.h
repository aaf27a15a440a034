// Year-end mark-to-market vouchers of derivative positions and the report
// of positions still open.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "dates/date.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

struct Book;
struct RebuildContext;

// (date, contract symbol) -> settlement price of that day.
using YearEndPriceMap = std::map<std::pair<Date, std::string>, Decimal>;

// The settlement prices of the year_end_positions rows that have one, from
// list_year_end_positions. Fails with its error.
Result<YearEndPriceMap> load_year_end_prices(Book& book);

// Values the year_end_positions rows at their settlement prices as
// "Journal" vouchers of source MTM: a 'YE' row at its fair value on the 31
// March and back to its carry the next day (once today has reached it); an
// 'EXP' future closed at the final settlement price on its expiry, with a
// pnl_events row, leaving the open positions. Futures add their differences
// to the futures MTM list. A row without a price is a WARN pointing the user
// to the year-end prices page, and is left at cost. Fails with the first
// error of the book.
Status post_year_end_positions(RebuildContext& context);

// One INFO issue "Open derivative position carried forward: {}" per
// position still open, undated ones first, then by last-traded date and
// text. Fails with the database's text.
Status report_open_derivatives(RebuildContext& context);

}  // namespace qm
