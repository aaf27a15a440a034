// Trade-book rows as the trade-book stage of the rebuild reads them: the
// row mapper of its query, the parser into TradebookTrade, and the net value
// of a day's trades.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "charges/trade_note.h"
#include "money/money.h"
#include "result.h"

namespace qm {

class Statement;

// The 17 columns of the trade-book stage's query, as stored: broker account
// id, ledger account id, broker label, broker, trade date, segment,
// exchange, symbol, ISIN, side, quantity, price, order id, off-market flag,
// expiry (optional), trade id, execution time.
struct TradebookRow {
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string broker_label;
    std::string broker;
    std::string trade_date;
    std::string segment;
    std::string exchange;
    std::string symbol;
    std::string isin;
    std::string side;
    int64_t qty = 0;
    std::string price;
    std::string order_id;
    bool off_market = false;
    std::optional<std::string> expiry;
    std::string trade_id;
    std::string exec_time;
};

// The same columns as views, as the trade-book stage reads them from its
// statement's current row (good until its next step), or of a TradebookRow.
struct TradebookRowView {
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string_view broker_label;
    std::string_view broker;
    std::string_view trade_date;
    std::string_view segment;
    std::string_view exchange;
    std::string_view symbol;
    std::string_view isin;
    std::string_view side;
    int64_t qty = 0;
    std::string_view price;
    std::string_view order_id;
    bool off_market = false;
    std::optional<std::string_view> expiry;
    std::string_view trade_id;
    std::string_view exec_time;
};

// The current row of a stepped statement; a value of the wrong storage
// class gives the column's error and leaves the statement usable.
Result<TradebookRow> map_tradebook_row(Statement& row);

// The trade, or none when the trade date is not "%Y-%m-%d", the segment is
// unknown, the side is empty or the price is not a decimal. A trade id
// REVERSAL (any case) or beginning with AUCTION, or a symbol ending in '#',
// marks an auction or reversal; a trade id DEVOLVED (any case) or the
// exchange PHY (any case) marks a devolved or physical trade. The symbol
// loses its trailing '#' characters and treasury bills are normalised; an
// expiry that does not read is none.
std::optional<TradebookTrade> parse_tradebook_row(const TradebookRow& raw);
// The same from views, copying only the texts the trade keeps.
std::optional<TradebookTrade> parse_tradebook_row(const TradebookRowView& raw);
// The same into a trade of the caller's (every field written), without a
// copy of the trade: false, and the trade left in some valid state, when
// the row does not parse.
bool parse_tradebook_row_into(const TradebookRowView& raw, TradebookTrade& trade);

// The last date text read and what it reads as, for callers that parse many
// rows of few dates.
struct DateMemo {
    std::string text;
    std::optional<Date> date;
    bool any = false;

    // parse_iso_date of the text.
    std::optional<Date> read(std::string_view candidate);
};

// parse_tradebook_row_into with the trade and expiry dates read through
// the memos.
bool parse_tradebook_row_into(const TradebookRowView& raw, TradebookTrade& trade,
                              DateMemo& trade_dates, DateMemo& expiries);

// The sum over the trades of to_paise(price x quantity) (quantity in
// thousandths for mutual funds), negated for purchases: each trade is
// rounded to paise before the sum. A trade whose value does not fit counts
// as 0, as in to_paise.
Paise net_trade_value(std::span<const TradebookTrade> trades);

}  // namespace qm
