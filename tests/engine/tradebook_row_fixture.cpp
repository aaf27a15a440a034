#include "engine/tradebook_row_fixture.h"

#include <fmt/format.h>

#include <stdexcept>

#include "db/book.h"
#include "engine/tradebook_rows.h"
#include "support/must.h"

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
    raw.isin = spec.isin;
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

void add_tradebook_row(Book& book, const TradebookRowSpec& spec) {
    must(book.db.execute(
             "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
             "expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,'10:00:00',?13)",
             spec.broker_account_id, spec.trade_date, spec.segment, spec.exchange, spec.symbol,
             spec.isin, spec.expiry, spec.side, spec.qty, spec.price, spec.trade_id,
             fmt::format("O{}", spec.trade_id), int64_t{spec.off_market ? 1 : 0}),
         "trade-book row");
}

}  // namespace qm::test
