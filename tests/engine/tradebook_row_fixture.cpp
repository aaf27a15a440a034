/*
 * Turns one row spec into a trade by two routes, parsed in memory or inserted into a book for a
 * stage to read later, with the same order id and execution time on both.
 */
#include "engine/tradebook_row_fixture.h"

#include <fmt/format.h>

#include <stdexcept>

#include "db/book.h"
#include "engine/tradebook_rows.h"
#include "support/must.h"

namespace qm::test {

TradebookTrade tradebook_trade(const TradebookRowSpec& wanted) {
    TradebookRow raw;
    raw.broker_account_id = wanted.broker_account_id;
    raw.ledger_account_id = wanted.ledger_account_id;
    // Same shape as the label the stage builds in SQL from broker and client code, such as
    // "ZERODHA AB1234".
    raw.broker_label = fmt::format("ZERODHA {}", wanted.client_code);
    raw.broker = "ZERODHA";
    raw.trade_date = wanted.trade_date;
    raw.segment = wanted.segment;
    raw.exchange = wanted.exchange;
    raw.symbol = wanted.symbol;
    raw.isin = wanted.isin;
    raw.side = wanted.side;
    raw.qty = wanted.qty;
    raw.price = wanted.price;
    // Charge estimates group fills by order id, so specs left at trade id "1" share order "O1" and
    // its per-order fee.
    raw.order_id = fmt::format("O{}", wanted.trade_id);
    raw.off_market = wanted.off_market;
    raw.expiry = wanted.expiry;
    raw.trade_id = wanted.trade_id;
    raw.exec_time = "10:00:00";
    auto trade = parse_tradebook_row(raw);
    if (!trade) throw std::runtime_error(fmt::format("trade-book row rejected: {}", wanted.symbol));
    return *trade;
}

// Nothing is parsed here: a row with an unreadable segment or an unknown broker account is passed
// over when the stage loads it.
void add_tradebook_row(Book& book, const TradebookRowSpec& wanted) {
    must(book.db.execute(
             "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
             "expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,'10:00:00',?13)",
             wanted.broker_account_id, wanted.trade_date, wanted.segment, wanted.exchange,
             wanted.symbol, wanted.isin, wanted.expiry, wanted.side, wanted.qty, wanted.price,
             wanted.trade_id, fmt::format("O{}", wanted.trade_id),
             int64_t{wanted.off_market ? 1 : 0}),
         "trade-book row");
}

}  // namespace qm::test
