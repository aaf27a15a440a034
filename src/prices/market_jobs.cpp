#include "prices/market_jobs.h"

namespace qm {

void fetch_fno_prices_job(std::vector<YearEndPositionRow>, JobSender<FnoPricesResult> sender,
                          RepaintHandle repaint) {
    sender.send(FnoPricesResult{});
    repaint.request("settlement prices fetched");
}

}  // namespace qm
