/*
 * Builds small Angel One trade and ledger workbooks for tests. A report is first put together as
 * rows of plain strings: client and dates, a blank row, column titles, then the fills or ledger
 * lines. Only angel_one_sheet turns the strings into typed cells, and build_xlsx packs the sheets
 * into a file. The functions that return rows stop before that step, so a test can alter them; the
 * workbook functions go all the way.
 */
#include "support/angel_one_workbooks.h"

#include <utility>

#include "money/decimal.h"

namespace qm::test {

// The text alone decides the cell type: "12.50" becomes a number, "ab12345" stays text, and an ID
// made only of digits becomes a number too. An empty string still takes up a cell, which keeps
// later values under their titles.
std::vector<XlsxCell> angel_one_cells(const std::vector<std::string>& texts) {
    std::vector<XlsxCell> cells;
    for (const std::string& text : texts) {
        if (text.empty()) {
            cells.emplace_back();
        } else if (Decimal::parse_scientific(text)) {
            cells.push_back(xlsx_number(text));
        } else {
            cells.push_back(xlsx_text(text));
        }
    }
    return cells;
}

XlsxSheetSpec angel_one_sheet(std::string name, const TextRows& rows) {
    XlsxSheetSpec sheet{std::move(name), {}};
    for (const auto& row : rows) sheet.rows.push_back(angel_one_cells(row));
    return sheet;
}

TextRows angel_one_header(std::string client, Date from, Date to) {
    // The dates are serial numbers in string form, so they end up as numeric cells, the way a
    // spreadsheet stores dates.
    return {{"ClientCode", std::move(client)},
            {"StartDate", xlsx_date_serial(from)},
            {"EndDate", xlsx_date_serial(to)}};
}

std::vector<std::string> angel_one_trade_columns() {
    return {"Scrip/Contract", "Buy/Sell", "Buy Price", "Sell Price", "Quantity",
            "Segment",        "Exchange", "Order Id",  "Trade Id",   "Date"};
}

// Must keep the order of angel_one_trade_columns, as position alone ties a value to its title.
std::vector<std::string> AngelOneFill::cells() const {
    return {scrip,   side,     buy_price, sell_price, quantity,
            segment, exchange, order_id,  trade_id,   date};
}

TextRows angel_one_trade_rows(const std::vector<AngelOneFill>& fills) {
    TextRows rows = angel_one_header("ab12345", make_date(2024, 4, 1), make_date(2025, 3, 31));
    rows.push_back({});
    rows.push_back(angel_one_trade_columns());
    for (const AngelOneFill& fill : fills) rows.push_back(fill.cells());
    return rows;
}

std::vector<std::string> AngelOneLedgerLine::cells() const {
    return {transaction, date, segment, voucher, debit, credit, balance};
}

TextRows angel_one_ledger_rows(const std::string& opening, const std::string& closing,
                               const std::vector<AngelOneLedgerLine>& lines) {
    TextRows rows = angel_one_header("ab12345", make_date(2024, 4, 1), make_date(2024, 4, 30));
    // An empty closing balance drops its label as well, so the row ends after the opening balance.
    if (closing.empty()) {
        rows.push_back({"Opening Balance", opening});
    } else {
        rows.push_back({"Opening Balance", opening, "Closing Balance", closing});
    }
    rows.push_back({});
    rows.push_back(
        {"Transaction", "Date", "Segment", "Voucher", "Debit", "Credit", "Running Balance"});
    for (const AngelOneLedgerLine& line : lines) rows.push_back(line.cells());
    return rows;
}

}  // namespace qm::test

namespace qm::test {

std::string angel_one_tradebook_workbook(const std::string& client, Date from, Date to,
                                         const std::vector<AngelOneFill>& fills,
                                         std::optional<Date> accurate_till) {
    TextRows rows = angel_one_header(client, from, to);
    rows.push_back({});
    rows.push_back(angel_one_trade_columns());
    for (const AngelOneFill& fill : fills) rows.push_back(fill.cells());
    // The note follows the fills after a blank row; without a date, both rows are left out.
    if (accurate_till) {
        rows.push_back({});
        rows.push_back({"NOTE: DATA ACCURATE TILL", xlsx_date_serial(*accurate_till)});
    }
    return build_xlsx({angel_one_sheet("TradesAndCharges", rows)});
}

std::string angel_one_ledger_workbook(const std::string& client, Date from, Date to,
                                      const std::string& opening,
                                      const std::vector<AngelOneLedgerLine>& lines) {
    TextRows rows = angel_one_header(client, from, to);
    // Holds the opening balance alone; use angel_one_ledger_rows for a sheet that also states the
    // closing one.
    rows.push_back({"Opening Balance", opening});
    rows.push_back({});
    rows.push_back(
        {"Transaction", "Date", "Segment", "Voucher", "Debit", "Credit", "Running Balance"});
    for (const AngelOneLedgerLine& line : lines) rows.push_back(line.cells());
    return build_xlsx({angel_one_sheet("Broking Ledger", rows)});
}

}  // namespace qm::test
