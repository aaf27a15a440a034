// One fill of a broker's trade book, as every trade-book reader delivers it
// and as the trade-book import stores it in the tradebook table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dates/date.h"
#include "db/segment.h"
#include "money/decimal.h"

namespace qm {

struct TradeBookRow {
    std::string exchange;   // as the layout gives it (NSE, BSE, MCX, NFO ...); may be empty
    std::string symbol;     // instrument name as the layout builds it
    std::string isin;       // empty when the layout has none
    std::string trade_id;   // exchange trade number, or numbered_trade_id's key
    std::string order_id;   // broker's or exchange's order number
    std::string exec_time;  // time of the fill; empty when the layout gives none
    int64_t qty = 0;        // units (segment MF: thousandths of a unit)
    Decimal price;          // at most 4 fraction digits, no trailing zeros
    char side = 'B';        // 'B' buy, 'S' sell
    Date trade_date;
    std::optional<Date> expiry;  // of a derivative, when known
    bool off_market = false;     // did not trade on an exchange (IPO allotment ...)
    Segment segment = Segment::Cash;
};

}  // namespace qm
