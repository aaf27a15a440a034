// Angel One report workbooks for the tests: a header block, a blank row
// and one table, written from plain cell texts. A text that reads as a
// number is stored as a number cell, as the back office writes amounts,
// quantities and date serials.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "support/xlsx_builder.h"

namespace qm::test {

using TextRows = std::vector<std::vector<std::string>>;

// Cells of the texts: "" is no cell, a number text a number cell.
std::vector<XlsxCell> angel_one_cells(const std::vector<std::string>& texts);
XlsxSheetSpec angel_one_sheet(std::string name, const TextRows& rows);

// The header block in its label form: ClientCode, StartDate and EndDate in
// column A with their values (date serials) in column B.
TextRows angel_one_header(std::string client, Date from, Date to);

// The trade-book table's header row, in the back office's column order.
std::vector<std::string> angel_one_trade_columns();

// One fill of the trade book, as its cell texts.
struct AngelOneFill {
    std::string scrip = "RELIANCE-EQ";
    std::string side = "B";
    std::string buy_price = "2950.35";
    std::string sell_price = "0";
    std::string quantity = "10";
    std::string segment = "NSE CASH";
    std::string exchange = "nse";
    std::string order_id = "1100000000001";
    std::string trade_id = "5001";
    std::string date = "45397";  // 15 April 2024
    std::vector<std::string> cells() const;
};

// Header block, a blank row, the table header and one row per fill.
TextRows angel_one_trade_rows(const std::vector<AngelOneFill>& fills);

// One line of the ledger's transaction table.
struct AngelOneLedgerLine {
    std::string transaction = "Funds added";
    std::string date = "45397";
    std::string segment = "NSECM";
    std::string voucher = "";
    std::string debit = "0";
    std::string credit = "500";
    std::string balance = "1500";
    std::vector<std::string> cells() const;
};

// Header block, the balance row (with "Closing Balance" and the closing
// amount when closing is not empty), a blank row, the table header and one
// row per line.
TextRows angel_one_ledger_rows(const std::string& opening, const std::string& closing,
                               const std::vector<AngelOneLedgerLine>& lines);

}  // namespace qm::test

namespace qm::test {

// Whole statements as Angel One's download services answer them, for the
// client and period given: a trade book (sheet "TradesAndCharges") with
// the fills and, when accurate_till is set, the back office's "NOTE: DATA
// ACCURATE TILL" row after the table; a funds ledger (sheet "Broking
// Ledger") with the opening balance and the lines.
std::string angel_one_tradebook_workbook(const std::string& client, Date from, Date to,
                                         const std::vector<AngelOneFill>& fills,
                                         std::optional<Date> accurate_till = std::nullopt);
std::string angel_one_ledger_workbook(const std::string& client, Date from, Date to,
                                      const std::string& opening,
                                      const std::vector<AngelOneLedgerLine>& lines);

}  // namespace qm::test
