// The messages of the market-data jobs (corporate actions, closing prices,
// F&O settlement prices) and the settlement-price job's worker body. Each
// job runs on a worker thread of its own, sends exactly one message over
// its channel and asks the window for a repaint.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "engine/derivative_positions.h"
#include "money/decimal.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"

namespace qm {

// One financial year's window of fetched corporate actions.
struct CorporateActionBatch {
    Date from;  // the year's 1 April
    Date to;
    std::vector<CorporateAction> actions;
};

// The corporate-actions job's message: the batches, or an error text.
using CorporateActionsMessage = std::variant<std::vector<CorporateActionBatch>, std::string>;

struct PriceQuote {
    std::string key;  // the ISIN, or the symbol of a symbol-keyed quote
    Decimal price;
    Date as_of;
    std::string source;  // "NSE" or "AMFI"
};

struct FnoSettlementPrice {
    std::string symbol;
    Date date;
    Decimal price;
};

struct FnoPricesResult {
    std::vector<FnoSettlementPrice> prices;
    std::vector<std::string> notes;
};

struct PricesJobResult {
    std::vector<PriceQuote> quotes;
    std::vector<std::string> notes;
    FnoPricesResult fno;  // for the year-end positions that lacked a price
};

struct Book;

// The book's year-end positions that have no settlement price (none
// stored, from any source, or one that does not read); empty when the
// query fails.
std::vector<YearEndPosition> unpriced_year_end_positions(Book& book);

// The worker body of the settlement-price job: looks up the positions'
// settlement prices and sends exactly one FnoPricesResult, then asks for a
// repaint. The exchange lookup is not wired in yet: the result is empty.
void fetch_fno_prices_job(std::vector<YearEndPosition> positions, JobSender<FnoPricesResult> sender,
                          RepaintHandle repaint);

// What runs on the settlement-price job's worker thread: fetch_fno_prices_job,
// or a stand-in of the tests.
using SettlementPricesJob =
    std::function<void(std::vector<YearEndPosition>, JobSender<FnoPricesResult>, RepaintHandle)>;

}  // namespace qm
