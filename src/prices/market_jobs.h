// The messages of the market-data jobs (corporate actions, closing prices,
// F&O settlement prices) and the worker bodies of the prices and
// settlement-price jobs. Each job runs on a worker thread of its own, sends
// exactly one message over its channel and asks the window for a repaint.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "corporate/corporate_actions.h"
#include "corporate/nse_corporate_actions.h"
#include "dates/date.h"
#include "engine/derivative_positions.h"
#include "fo_prices/fno_settlement_prices.h"
#include "money/decimal.h"
#include "platform/job_channel.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"

namespace qm {

struct PriceQuote {
    std::string key;  // the ISIN, or the symbol of a symbol-keyed quote
    Decimal price;
    Date as_of;
    std::string source;  // "NSE" or "AMFI"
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

// Where the market-data jobs fetch from: base addresses, no trailing slash.
struct MarketDataAddresses {
    std::string nse_site;
    std::string nse_archive;
    std::string amfi_portal;
    bool operator==(const MarketDataAddresses&) const = default;
};

// The market-data entries of the program's service addresses.
MarketDataAddresses market_data_addresses(const ServiceAddresses& addresses);

// The worker body of the settlement-price job: looks up the positions'
// settlement prices in the F&O bhavcopies of the archive
// (fetch_fno_settlement_prices) and sends exactly one FnoPricesResult,
// then asks for a repaint.
void fetch_fno_prices_job(std::vector<YearEndPosition> positions, MarketDataAddresses addresses,
                          JobSender<FnoPricesResult> sender, RepaintHandle repaint);

// What runs on the settlement-price job's worker thread: fetch_fno_prices_job,
// or a stand-in of the tests.
using SettlementPricesJob = std::function<void(std::vector<YearEndPosition>, MarketDataAddresses,
                                               JobSender<FnoPricesResult>, RepaintHandle)>;

// The worker body of the prices job: closing prices and NAVs for the
// holdings and settlement prices for the unpriced year-end positions, sent
// as exactly one PricesJobResult (fetch_closing_prices), then a repaint
// request.
void fetch_prices_job(std::vector<YearEndPosition> positions, MarketDataAddresses addresses,
                      JobSender<PricesJobResult> sender, RepaintHandle repaint);

// What runs on the prices job's worker thread: fetch_prices_job, or a
// stand-in of the tests.
using PricesJob = std::function<void(std::vector<YearEndPosition>, MarketDataAddresses,
                                     JobSender<PricesJobResult>, RepaintHandle)>;

}  // namespace qm
