// Writing the market-data jobs' messages into the open book: fetched
// corporate actions, closing prices and F&O settlement prices. These are
// the book-side halves; the frame update polls the jobs, calls them and
// words the status line and log from what they return.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "db/book.h"
#include "money/decimal.h"
#include "prices/market_jobs.h"
#include "result.h"

namespace qm {

// Stores one year-end settlement price (upsert on date and symbol, the
// price normalised so that 245.50 is stored as 245.5) or, without a price,
// deletes it. Each call commits by itself. Fails with SQLite's message.
Status set_deriv_price(Book& book, Date date, std::string_view symbol,
                       const std::optional<Decimal>& price, std::string_view source);

// Replaces the NSE corporate actions inside the batch's window with the
// batch's actions and records the year as fetched today, in one
// transaction. Hand-entered actions (source MANUAL) stay. On a failure the
// batch is rolled back and SQLite's message returned.
Status store_corporate_action_batch(Book& book, const CorporateActionBatch& batch, Date today);

// Two lists of corporate actions hold the same actions in the same order:
// symbol, dates, kind, subject and merged-into symbol alike, ratios equal as
// numbers (1.0 equals 1).
bool same_corporate_actions(const std::vector<CorporateAction>& a,
                            const std::vector<CorporateAction>& b);

// Stores the quotes whose key some lot holds (sold or not) and marks prices
// as fetched today, in one transaction; a quote older than the stored price
// changes nothing. Returns the number of rows changed, or SQLite's message
// (nothing stored).
Result<int64_t> store_price_quotes(Book& book, const std::vector<PriceQuote>& quotes, Date today);

// Whether the automatic price fetch is due: false only when meta
// prices_fetched reads as today's date ("%Y-%m-%d").
bool prices_fetch_due(Book& book, Date today);

// What storing the settlement prices of a result did.
struct YearEndPricesStored {
    size_t stored = 0;                 // prices written before a failure, if any
    std::optional<std::string> error;  // the first failure; later prices not tried
};

// Stores every price of the result with source "NSE", each committed by
// itself, stopping at the first failure.
YearEndPricesStored store_year_end_prices(Book& book, const FnoPricesResult& result);

}  // namespace qm
