/*
 * Turns a stored trade-book row into a typed trade in two steps: the columns are first copied out
 * of the statement as they are, then checked and converted. The parsing overloads all end in the
 * one that takes two date memos, the others wrapping it with a view of the row, a local trade or
 * fresh memos. A separate sum nets the values of trades already parsed.
 */
#include "engine/tradebook_rows.h"

#include "charges/charge_rate_lookup.h"
#include "db/column_reader.h"
#include "gsec/tbill.h"
#include "text/text.h"

namespace qm {

// Columns are read by position, so these indexes must change together with the query's select
// list. The reader is asked for an error once, after the last column, and a partly filled row is
// then dropped.
Result<TradebookRow> map_tradebook_row(Statement& row) {
    ColumnReader col(row);
    TradebookRow raw;
    raw.broker_account_id = col.int64(0);
    raw.ledger_account_id = col.int64(1);
    raw.broker_label = col.text(2);
    raw.broker = col.text(3);
    raw.trade_date = col.text(4);
    raw.segment = col.text(5);
    raw.exchange = col.text(6);
    raw.symbol = col.text(7);
    raw.isin = col.text(8);
    raw.side = col.text(9);
    raw.qty = col.int64(10);
    raw.price = col.text(11);
    raw.order_id = col.text(12);
    raw.off_market = col.int64(13) != 0;
    raw.expiry = col.opt_text(14);
    raw.trade_id = col.text(15);
    raw.exec_time = col.text(16);
    if (!col.ok()) return fail(col.error());
    return raw;
}

namespace {

// The views point into raw's strings, so raw must outlive the result.
TradebookRowView view_of(const TradebookRow& raw) {
    TradebookRowView view;
    view.broker_account_id = raw.broker_account_id;
    view.ledger_account_id = raw.ledger_account_id;
    view.broker_label = raw.broker_label;
    view.broker = raw.broker;
    view.trade_date = raw.trade_date;
    view.segment = raw.segment;
    view.exchange = raw.exchange;
    view.symbol = raw.symbol;
    view.isin = raw.isin;
    view.side = raw.side;
    view.qty = raw.qty;
    view.price = raw.price;
    view.order_id = raw.order_id;
    view.off_market = raw.off_market;
    if (raw.expiry) view.expiry = *raw.expiry;
    view.trade_id = raw.trade_id;
    view.exec_time = raw.exec_time;
    return view;
}

}  // namespace

std::optional<TradebookTrade> parse_tradebook_row(const TradebookRow& raw) {
    return parse_tradebook_row(view_of(raw));
}

std::optional<TradebookTrade> parse_tradebook_row(const TradebookRowView& raw) {
    TradebookTrade trade;
    if (!parse_tradebook_row_into(raw, trade)) return std::nullopt;
    return trade;
}

bool parse_tradebook_row_into(const TradebookRowView& raw, TradebookTrade& trade) {
    DateMemo trade_dates;
    DateMemo expiries;
    return parse_tradebook_row_into(raw, trade, trade_dates, expiries);
}

std::optional<Date> DateMemo::read(std::string_view candidate) {
    // A text that failed to parse is remembered too, so its repeats give none without another
    // parse. The text is copied because the candidate may view a statement row that the next step
    // invalidates.
    if (!any || candidate != text) {
        text = candidate;
        date = parse_iso_date(candidate);
        any = true;
    }
    return date;
}

// Trade dates and expiries have a memo each, since in a shared one the two dates of a row would
// keep displacing each other.
bool parse_tradebook_row_into(const TradebookRowView& raw, TradebookTrade& trade,
                              DateMemo& trade_dates, DateMemo& expiries) {
    const std::string_view trade_id = raw.trade_id;
    // Tests raw.symbol, before the '#' characters are stripped below. AUCTION must match in upper
    // case, unlike REVERSAL.
    const bool auction_or_reversal =
        (trade_id.size() == 8 && iequals_ascii(trade_id, "REVERSAL")) ||
        trade_id.starts_with("AUCTION") || raw.symbol.ends_with('#');
    const bool devolved_or_physical =
        (trade_id.size() == 8 && iequals_ascii(trade_id, "DEVOLVED")) ||
        (raw.exchange.size() == 3 && iequals_ascii(raw.exchange, "PHY"));

    std::string_view symbol = raw.symbol;
    while (symbol.ends_with('#')) symbol.remove_suffix(1);

    // Every check that can reject the row comes before the first write to trade.
    auto trade_date = trade_dates.read(raw.trade_date);
    if (!trade_date) return false;
    auto segment = parse_segment_code(raw.segment);
    if (!segment) return false;
    if (raw.side.empty()) return false;
    auto price = Decimal::parse(raw.price);
    if (!price) return false;

    trade.broker_label = raw.broker_label;
    trade.broker = raw.broker;
    trade.exchange = raw.exchange;
    // normalise_gsec_symbol, without a copy of a symbol that is no bill.
    if (const auto bill = parse_tbill_symbol(symbol)) {
        trade.symbol = format_tbill_symbol(bill->tenor_days, bill->maturity);
    } else {
        trade.symbol = symbol;
    }
    trade.isin = raw.isin;
    trade.order_id = raw.order_id;
    trade.exec_time = raw.exec_time;
    trade.broker_account_id = raw.broker_account_id;
    trade.ledger_account_id = raw.ledger_account_id;
    trade.qty = raw.qty;
    trade.price = *price;
    // Keeps the first character only, so "BUY" becomes 'B'.
    trade.side = raw.side.front();
    trade.trade_date = *trade_date;
    // Assigned even when there is none, which clears the expiry a reused trade had from an earlier
    // row.
    trade.expiry = raw.expiry ? expiries.read(*raw.expiry) : std::nullopt;
    trade.off_market = raw.off_market;
    trade.devolved_or_physical = devolved_or_physical;
    trade.auction_or_reversal = auction_or_reversal;
    trade.segment = *segment;
    return true;
}

// Buying 10 at 100.00 and selling 10 at 101.00 in a segment other than mutual funds gives -100000
// + 101000 = 1000 paise.
Paise net_trade_value(std::span<const TradebookTrade> trades) {
    Paise total = 0;
    for (const TradebookTrade& trade : trades) {
        total += trade_value_paise(trade.price, trade.qty, trade.segment, trade.side);
    }
    return total;
}

}  // namespace qm
