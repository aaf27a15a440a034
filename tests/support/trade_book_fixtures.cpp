/*
 * Builds broker trade files as text in several layouts, and puts contract-note trades straight
 * into a book. The fills hold their values as text that goes out as given, without escaping, so a
 * test decides the exact spelling of each number and date, and a comma or quote in a value can
 * change the layout.
 */
#include "support/trade_book_fixtures.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "db/accounts.h"
#include "db/book.h"

namespace qm::test {

std::string zerodha_tradebook_header() {
    return "symbol,isin,trade_date,exchange,segment,series,trade_type,auction,quantity,price,"
           "trade_id,order_id,order_execution_time,expiry_date";
}

std::string zerodha_tradebook_csv(const std::vector<ZerodhaFill>& fills,
                                  std::string_view line_end) {
    std::string out = zerodha_tradebook_header();
    // The line end follows every row, the last one too; without fills the result is the header
    // alone.
    out += line_end;
    for (const ZerodhaFill& f : fills) {
        // The values follow the header's fourteen columns in order. The series is filled only for
        // the EQ segment, and the auction column is always false.
        out += fmt::format("{},{},{},{},{},{},{},false,{},{},{},{},{},{}", f.symbol, f.isin,
                           f.trade_date, f.exchange, f.segment, f.segment == "EQ" ? "EQ" : "",
                           f.trade_type, f.quantity, f.price, f.trade_id, f.order_id, f.exec_time,
                           f.expiry);
        out += line_end;
    }
    return out;
}

// Everything follows from the index, so the same count gives the same fills. Fill 6 is the
// BANKNIFTY contract on 2024-01-16, a sell, with trade 50000006 of order 1300000000000003 at
// 09:00:06.
std::vector<ZerodhaFill> zerodha_fo_fills(int count) {
    struct Contract {
        const char* symbol;
        const char* expiry;
        const char* price;
        const char* lot;
    };
    static constexpr std::array<Contract, 4> CONTRACTS = {{
        {"NIFTY24JAN21500CE", "2024-01-25", "112.35", "50"},
        {"NIFTY24JANFUT", "2024-01-25", "21650.05", "50"},
        {"BANKNIFTY24JAN46000PE", "2024-01-25", "310.4", "15"},
        {"RELIANCE24JANFUT", "2024-01-25", "2601.5", "250"},
    }};
    std::vector<ZerodhaFill> fills;
    fills.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Contract& c = CONTRACTS[static_cast<size_t>(i) % CONTRACTS.size()];
        ZerodhaFill f;
        f.symbol = c.symbol;
        f.isin = "";
        // Four fills a day over the 15th to the 19th, then round again, so every trade is before
        // the contracts' expiry.
        f.trade_date = fmt::format("2024-01-{:02}", 15 + (i / 4) % 5);
        f.exchange = "NFO";
        f.segment = "FO";
        // Divided by two as the order number below is, so both fills of an order are on the same
        // side.
        f.trade_type = (i / 2) % 2 == 0 ? "buy" : "sell";
        f.quantity = c.lot;
        f.price = c.price;
        f.trade_id = fmt::format("{}", 50000000 + i);
        f.order_id = fmt::format("{}", 1300000000000000LL + i / 2);
        // One second per fill from 09:00:00; the hours run from 9 to 14 and then start over.
        f.exec_time = fmt::format("{}T{:02}:{:02}:{:02}", f.trade_date, 9 + (i / 3600) % 6,
                                  (i / 60) % 60, i % 60);
        f.expiry = c.expiry;
        fills.push_back(std::move(f));
    }
    return fills;
}

std::string fyers_tradebook_csv(const std::vector<FyersFill>& fills) {
    std::string out = "Date,Time,Segment,Symbol,Trade Type,Quantity,Trade Price,Order ID\r\n";
    for (const FyersFill& f : fills) {
        out += fmt::format("{},{},{},{},{},{},{},{}\r\n", f.date, f.time, f.segment, f.symbol,
                           f.trade_type, f.quantity, f.price, f.order_id);
    }
    return out;
}

std::string fyers_tradebook_report(const std::vector<std::string>& preamble,
                                   const std::vector<FyersReportFill>& fills) {
    std::string out;
    // These lines stand above the column header, so a reader has to find the header row first.
    for (const std::string& line : preamble) out += line + "\r\n";
    out +=
        "Symbol name,Date & time,Side,Qty,Traded price,Traded value,Segment,Order ID,"
        "Exchange order ID\r\n";
    for (const FyersReportFill& f : fills) {
        // The time, quantity and price are quoted and may hold commas, as in "1,250". The traded
        // value is 0 and the order ID X1 in every row; the fill's order_id goes into the last
        // column.
        out += fmt::format("{},\"{}\",{},\"{}\",\"{}\",0,{},X1,{}\r\n", f.symbol, f.when, f.side,
                           f.qty, f.price, f.segment, f.order_id);
    }
    return out;
}

// Values are raw JSON: a string must bring its own quotes, while a number goes without. An empty
// value leaves the member out, so an empty JSON string has to be given as two quotes.
std::string fyers_json_element(const FyersJsonFill& f) {
    std::string out = "{";
    auto member = [&out](std::string_view name, const std::string& value) {
        if (value.empty()) return;
        // A size of 1 means only the opening brace is there, so the first member written gets no
        // comma, whichever it is.
        if (out.size() > 1) out += ',';
        out += fmt::format("\"{}\":{}", name, value);
    };
    member("order_no", f.order_no);
    member("exch_order_no", f.exch_order_no);
    member("trade_number", f.trade_number);
    member("symbol", f.symbol);
    member("exchange", f.exchange);
    member("segment", f.segment);
    member("trade_date_time", f.trade_date_time);
    member("transaction_type", f.transaction_type);
    member("traded_qty", f.traded_qty);
    member("trade_price", f.trade_price);
    member("expiry_date", f.expiry_date);
    // Checked here because the wrapped text is never empty, so member would not leave it out.
    if (!f.display_expiry.empty())
        member("display_details", "{\"expiry\":" + f.display_expiry + "}");
    out += "}";
    return out;
}

std::string fyers_tradebook_json(const std::vector<FyersJsonFill>& fills) {
    std::string out = "{\"report\":\"tradebook\",\"data\":{\"table_data\":[";
    for (size_t i = 0; i < fills.size(); ++i) {
        if (i > 0) out += ",";
        out += fyers_json_element(fills[i]);
    }
    out += "]}}";
    return out;
}

// Works from the account to the note to the trade, as each row needs the id of the one before.
// Calls with the same account and note number add their trades to one note.
void add_contract_note_trade(Book& book, const NoteTrade& t) {
    // Unwraps a result or throws its error text, so a failed step stops the rest.
    auto check = [](auto result) {
        if (!result) throw std::runtime_error(result.error());
        return *std::move(result);
    };
    const auto ids = check(find_or_create_broker_account(book, t.broker, t.client_code));
    check(
        book.db.execute("INSERT OR IGNORE INTO contract_notes(broker_account_id,cn_no,trade_date) "
                        "VALUES(?1,?2,?3)",
                        ids.broker_account_id, t.cn_no, t.trade_date));
    // Looked up rather than taken from the last row id, which an ignored insert does not set.
    const auto cn_id = check(book.db.query_one<int64_t>(
        "SELECT id FROM contract_notes WHERE broker_account_id=?1 AND cn_no=?2",
        ids.broker_account_id, t.cn_no));
    // Side, quantity, time and money are fixed; the trades of a test differ only in the fields
    // taken from t.
    check(book.db.execute(
        "INSERT INTO trades(cn_id,segment,order_no,trade_no,trade_time,symbol,isin,expiry,side,"
        "exchange,qty,brokerage,rate,net_total) "
        "VALUES(?1,?2,?3,?4,'09:15:00',?5,?6,?7,'B',?8,1,'0','0',0)",
        *cn_id, t.segment, t.order_no, t.trade_no, t.symbol, t.isin, t.expiry, t.exchange));
}

}  // namespace qm::test
