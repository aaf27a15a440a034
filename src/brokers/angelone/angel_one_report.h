// What Angel One's two report workbooks share: the trade book (sheet
// "TradesAndCharges") and the funds ledger (sheet "Broking Ledger") each
// carry a small header block (client code and period) above one table. The
// sheet, the header, tables, cells and numbers are read here; every
// operation is a pure function of the file's bytes or of rows already read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/xlsx/xlsx_reader.h"
#include "dates/date.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

inline constexpr std::string_view ANGEL_ONE_TRADEBOOK_SHEET = "TradesAndCharges";
inline constexpr std::string_view ANGEL_ONE_LEDGER_SHEET = "Broking Ledger";

using XlsxRows = std::vector<std::vector<std::string>>;

struct AngelOneReportHeader {
    std::string client_code;  // upper-cased (ASCII)
    Date from;
    Date to;
};

struct AngelOneTableRow {
    uint64_t number = 0;  // the sheet's own 1-based row number
    std::vector<std::string> cells;
};

struct AngelOneTable {
    std::vector<std::string> header;  // the header row's cells, trimmed, lower-cased (ASCII)
    uint64_t header_number = 0;       // the header row's sheet row number (1-based)
    std::vector<AngelOneTableRow> rows;
};

// The first sheet of the workbook named sheet_name (ignoring ASCII case).
// Fails with the workbook reader's text, or "not an Angel One report (no
// '{}' sheet)" with the name asked for.
Result<XlsxSheet> open_angel_one_sheet(std::string_view bytes, std::string_view sheet_name);

// The header of the trade-book sheet, or failing that of the ledger sheet.
// Fails with the workbook reader's text, "not an Angel One trade book or
// ledger", or a text of parse_angel_one_report_header.
Result<AngelOneReportHeader> read_angel_one_report_header(std::string_view bytes);

// Client code and period from a sheet's rows: ClientCode, StartDate and
// EndDate as label and value in columns A and B, or StartDate in column A
// of a header row with the start and end dates in the row below. Fails
// with "Angel One report: no client code", "... no date range" or "... bad
// date '{}'".
Result<AngelOneReportHeader> parse_angel_one_report_header(const XlsxRows& rows);

// The second cell, trimmed, of the first row whose first cell (trimmed)
// equals label ignoring ASCII case; none when that row has no such cell or
// it is empty (later rows with the label are not looked at).
std::optional<std::string> angel_one_label_value(const XlsxRows& rows, std::string_view label);

// The table whose header row is the first row whose first cell (trimmed)
// equals label ignoring ASCII case, with the data rows after it up to the
// first row without cells or with an empty first cell. Fails with "Angel
// One report: no '{}' table".
Result<AngelOneTable> find_angel_one_table(const XlsxRows& rows, std::string_view label);

// The position of the first header cell equal to name (lower case). Fails
// with "Angel One report: no '{}' column".
Result<size_t> angel_one_column(const AngelOneTable& table, std::string_view name);

// angel_one_column for each name in turn: the positions in the order of the
// names, or the failure for the first one missing.
Result<std::vector<size_t>> angel_one_columns(const AngelOneTable& table,
                                              std::span<const std::string_view> names);

// The cell trimmed; the empty text when the row is shorter.
std::string angel_one_cell(const std::vector<std::string>& cells, size_t position);

// The trimmed text as a plain decimal, or in scientific notation (1.5E2,
// 2e-3) scaled exactly, or as an amount (1,500); none otherwise.
std::optional<Decimal> parse_angel_one_number(std::string_view text);

// parse_angel_one_number then to_paise; 0 paise for a cell without a number.
Paise angel_one_cell_paise(std::string_view text);

// The text trimmed, then cut at its last "(" as long as it ends with ")"
// and holds a "(", trimmed again each time: "RELIANCE-EQ (RELIANCE
// INDUSTRIES LTD)" gives "RELIANCE-EQ".
std::string strip_trailing_brackets(std::string_view text);

}  // namespace qm
