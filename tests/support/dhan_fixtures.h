// Generated Dhan reports: the JSON envelope the automatic download writes
// around trade-book or ledger rows. Every field below is the member's JSON
// text (a quoted string, a number, null); an empty field leaves the member
// out, so a test states only what it is about.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// One trade-book element; by default a cash buy of 10 INFY at 1500.5.
struct DhanTrade {
    std::string remarks_1;
    std::string trade_date = "\"2024-04-05\"";
    std::string isin_number = "\"INE009A01021\"";
    std::string security_id = "\"1594\"";
    std::string market_rate = "0";
    std::string qty = "10";
    std::string buy_sell_ind = "\"B\"";
    std::string exchange = "\"NSE\"";
    std::string segment = "\"E\"";
    std::string instrument = "\"EQUITY\"";
    std::string trade_price = "1500.5";
    std::string custom_symbol_name = "\"Infosys Limited (INFY)\"";
    std::string scrip_name = "\"INFOSYS LTD\"";
    std::string expiry_date;
    std::string option_type;
    std::string strike_price;
    std::string order_no = "\"1124040500001\"";
    std::string exchange_trade_number = "\"50001\"";
    std::string trade_time = "\"2024-04-05T09:15:02\"";
};

// A NIFTY index option (or, with option_type "XX", a future) of the given
// expiry ("YYYY-MM-DD") with strike 22500.00.
DhanTrade dhan_nifty_contract(std::string expiry, std::string option_type,
                              std::string trade_number);

// One ledger element; by default a deposit of 5000 on 2 April 2024.
struct DhanLedgerEntry {
    std::string narration = "\"FUNDS DEPOSITED\"";
    std::string voucherdate = "\"Apr 02, 2024\"";
    std::string narration_description = "\"Funds deposited via UPI\"";
    std::string voucherdesc = "\"Money added to Dhan\"";
    std::string exchange = "\"NSE_EQ\"";
    std::string custom_segment = "\"Equity\"";
    std::string debit = "0";
    std::string credit = "5000.00";
    std::string runbal = "5000.00";
};

std::string dhan_trade_element(const DhanTrade& trade);
std::string dhan_ledger_element(const DhanLedgerEntry& entry);

// {"dhan_report":kind,"client_id":client,"from_date":from,"to_date":to,
// "data":[elements]} with the kind, client and dates given as plain text.
std::string dhan_report(std::string_view kind, std::string_view client_id,
                        const std::vector<std::string>& elements,
                        std::string_view from_date = "2024-04-01",
                        std::string_view to_date = "2024-04-30");

std::string dhan_tradebook_report(const std::vector<DhanTrade>& trades,
                                  std::string_view client_id = "1100123456");
std::string dhan_ledger_report(const std::vector<DhanLedgerEntry>& entries,
                               std::string_view client_id = "1100123456");

}  // namespace qm::test
