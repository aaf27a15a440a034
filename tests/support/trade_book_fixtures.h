// Generated trade books: Zerodha CSV, Fyers CSV, the Fyers "tradebook
// report" CSV and the Fyers JSON document, written as text from plain
// field values so that a test states only what it is about.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
struct Book;
}

namespace qm::test {

// One record of a Zerodha trade book, as its CSV text fields.
struct ZerodhaFill {
    std::string symbol = "INFY";
    std::string isin = "INE009A01021";
    std::string trade_date = "2024-01-15";
    std::string exchange = "NSE";
    std::string segment = "EQ";
    std::string trade_type = "buy";
    std::string quantity = "10";
    std::string price = "1500.5";
    std::string trade_id = "1001";
    std::string order_id = "2001";
    std::string exec_time = "2024-01-15T09:15:02";
    std::string expiry = "";
};

// The column names of a Zerodha trade book, in file order.
std::string zerodha_tradebook_header();
// A Zerodha trade book: the header, then one line per fill, each ended by
// line_end.
std::string zerodha_tradebook_csv(const std::vector<ZerodhaFill>& fills,
                                  std::string_view line_end = "\n");
// count futures and options fills of index and stock contracts over a few
// days of January 2024, each with its own trade id.
std::vector<ZerodhaFill> zerodha_fo_fills(int count);

// One record of a Fyers trade book CSV.
struct FyersFill {
    std::string date = "15/01/2024";
    std::string time = "09:15:02";
    std::string segment = "NSE_CM";
    std::string symbol = "INFY";
    std::string trade_type = "BUY";
    std::string quantity = "10";
    std::string price = "1500.5";
    std::string order_id = "24011500000001";
};
std::string fyers_tradebook_csv(const std::vector<FyersFill>& fills);

// One record of a Fyers tradebook report.
struct FyersReportFill {
    std::string symbol = "INFY";
    std::string when = "15 Jan 2024, 09:15:02 AM";
    std::string side = "Buy";
    std::string qty = "10";
    std::string price = "1500.5";
    std::string segment = "Equity";
    std::string order_id = "1000000000000001";
};
// preamble lines (for example "Tradebook Report", "Client ID,XA1234"), then
// the header, then the fills.
std::string fyers_tradebook_report(const std::vector<std::string>& preamble,
                                   const std::vector<FyersReportFill>& fills);

// One element of a Fyers JSON trade book; every field is the member's JSON
// text (a quoted string, a number), and an empty field leaves the member
// out.
struct FyersJsonFill {
    std::string order_no = "\"24011500000001\"";
    std::string exch_order_no = "\"1100000000000001\"";
    std::string trade_number = "\"T1\"";
    std::string symbol = "\"NSE:INFY-EQ\"";
    std::string exchange = "\"NSE\"";
    std::string segment = "\"CM\"";
    std::string trade_date_time = "1705290300000";  // 15 Jan 2024 09:15:00 in India
    std::string transaction_type = "\"BUY\"";
    std::string traded_qty = "10";
    std::string trade_price = "1500.5";
    std::string expiry_date;
    std::string display_expiry;  // display_details.expiry
};
std::string fyers_json_element(const FyersJsonFill& fill);
// {"report":"tradebook","data":{"table_data":[...]}} around the elements.
std::string fyers_tradebook_json(const std::vector<FyersJsonFill>& fills);

// One trade of a contract note already in the book, for the lookups the
// trade-book import makes (completing Fyers rows, finding the client).
struct NoteTrade {
    std::string broker = "FYERS";
    std::string client_code = "XA1234";
    std::string cn_no = "CN1";
    std::string trade_date = "2024-01-15";
    std::string segment = "FNO";
    std::string order_no;
    std::string trade_no;
    std::string symbol = "NIFTY24JAN21000CE";
    std::string isin;
    std::optional<std::string> exchange;
    std::optional<std::string> expiry;
};
// Stores the trade under its broker account and contract note (both made
// on first use); throws std::runtime_error on a database error.
void add_contract_note_trade(Book& book, const NoteTrade& trade);

}  // namespace qm::test
