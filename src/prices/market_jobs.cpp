/*
 * Picks the year-end positions that still need a price and holds the two worker bodies that fetch
 * prices. The workers take positions and addresses by value and use no book, so the positions are
 * read beforehand.
 */
#include "prices/market_jobs.h"

#include "prices/closing_prices.h"

namespace qm {

std::vector<YearEndPosition> unpriced_year_end_positions(Book& book) {
    auto listed = list_year_end_positions(book);
    if (!listed) return {};
    std::vector<YearEndPosition> unpriced;
    for (YearEndPosition& position : *listed) {
        if (!position.price) unpriced.push_back(std::move(position));
    }
    return unpriced;
}

MarketDataAddresses market_data_addresses(const ServiceAddresses& addresses) {
    return {addresses.nse_site, addresses.nse_archive, addresses.amfi_portal};
}

void fetch_prices_job(std::vector<YearEndPosition> positions, MarketDataAddresses addresses,
                      JobSender<PricesJobResult> sender, RepaintHandle repaint) {
    // The message goes out before the repaint request, so the repaint it causes can already find
    // the result in the channel.
    sender.send(fetch_closing_prices(positions, addresses));
    repaint.request("prices fetched");
}

void fetch_fno_prices_job(std::vector<YearEndPosition> positions, MarketDataAddresses addresses,
                          JobSender<FnoPricesResult> sender, RepaintHandle repaint) {
    sender.send(fetch_fno_settlement_prices(positions, addresses.nse_archive));
    repaint.request("settlement prices fetched");
}

}  // namespace qm
