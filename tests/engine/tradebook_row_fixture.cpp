#include "engine/tradebook_row_fixture.h"

#include <fmt/format.h>

#include <stdexcept>

#include "engine/tradebook_rows.h"

namespace qm::test {

TradebookTrade tradebook_trade(const TradebookRowSpec& spec) {
    TradebookRow raw;
    raw.broker_account_id = spec.broker_account_id;
    raw.ledger_account_id = spec.ledger_account_id;
    raw.broker_label = fmt::format("ZERODHA {}", spec.client_code);
    raw.broker = "ZERODHA";
    raw.trade_date = spec.trade_date;
    raw.segment = spec.segment;
    raw.exchange = spec.exchange;
    raw.symbol = spec.symbol;
    raw.side = spec.side;
    raw.qty = spec.qty;
    raw.price = spec.price;
    raw.order_id = fmt::format("O{}", spec.trade_id);
    raw.off_market = spec.off_market;
    raw.expiry = spec.expiry;
    raw.trade_id = spec.trade_id;
    raw.exec_time = "10:00:00";
    auto trade = parse_tradebook_row(raw);
    if (!trade) throw std::runtime_error(fmt::format("trade-book row rejected: {}", spec.symbol));
    return *trade;
}

}  // namespace qm::test
