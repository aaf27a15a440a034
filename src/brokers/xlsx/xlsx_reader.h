// A small reader of Excel workbooks (XLSX) that yields nothing but the text
// of each cell: the sheets as rows of cell texts, in the order the workbook
// lists them. Styles, number formats, formulas, merged cells and drawings
// are not read; numbers and date serials keep their stored decimal text and
// booleans read "TRUE" or "FALSE". Beside it, the lookup of a sheet by name
// and the reading of a date out of a cell text.
//
// A workbook comes from outside, so the reader holds it to the limits of a
// worksheet (1,048,576 rows, 16,384 columns, no row 0), to a total number of
// cells and of cell text, and to the unpacking caps of XlsxLimits; beyond
// them it fails with a "not an Excel file: ..." text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/xlsx/xlsx_archive.h"
#include "dates/date.h"
#include "result.h"

namespace qm {

inline constexpr uint64_t XLSX_MAX_ROWS = 1'048'576;
inline constexpr uint64_t XLSX_MAX_COLUMNS = 16'384;

struct XlsxSheet {
    // The name the workbook gives it, references decoded; empty when none.
    std::string name;
    // Row N of the sheet at position N - 1, column C of a row at position
    // C - 1. Rows are ragged: each ends at its last cell, a missing cell
    // before that is the empty text, a row the sheet never mentions is empty.
    std::vector<std::vector<std::string>> rows;
};

// Every sheet of the workbook held in bytes, in workbook order (names need
// not be unique). Fails with "not an Excel file: {}" for bytes that are not
// a ZIP archive, "not an Excel file: no workbook", "sheet {} is missing",
// the entry reader's "{}: {}", or a "not an Excel file: ..." text for a
// workbook beyond the limits; no partial list is returned.
Result<std::vector<XlsxSheet>> read_xlsx_workbook(std::string_view bytes,
                                                  const XlsxLimits& limits = {});

// The first sheet whose name equals name, ignoring ASCII case only (no
// trimming); null when there is none.
const XlsxSheet* find_xlsx_sheet(const std::vector<XlsxSheet>& sheets, std::string_view name);

// A date out of a cell text, trimmed: a number (exponent form allowed) of
// at least 61 is a date serial counted from 30 December 1899, its fraction
// (the time of day) dropped; a smaller number gives none, as does a serial
// past 31 December 9999. Any other text of at least 10 bytes gives the
// "%Y-%m-%d" date of its first 10 bytes (a time after them is ignored).
std::optional<Date> parse_xlsx_date_cell(std::string_view text);

}  // namespace qm
