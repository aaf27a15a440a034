// Generated workbooks: ZIP archives built in memory with libzip, holding
// the parts an XLSX reader looks at ([Content_Types].xml, xl/workbook.xml,
// xl/_rels/workbook.xml.rels, xl/worksheets/sheetN.xml and
// xl/sharedStrings.xml), written from plain cell values so that a test
// states only what it is about. build_zip writes any parts as given, for
// tests about malformed or unusual parts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dates/date.h"

namespace qm::test {

// A ZIP archive of the entries, in order, deflated.
std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// One cell as a workbook stores it.
struct XlsxCell {
    enum class Kind { Empty, Text, Number, Bool };
    Kind kind = Kind::Empty;
    std::string value;  // the text, or the number as stored; "1" or "0" for a bool
};

XlsxCell xlsx_text(std::string_view text);
// A number cell with its stored text as given ("150", "1.5E2").
XlsxCell xlsx_number(std::string_view stored);
XlsxCell xlsx_bool(bool value);
// The date as a serial number counted from 30 December 1899.
XlsxCell xlsx_date(Date date);
// The serial of a date, as a number text.
std::string xlsx_date_serial(Date date);

struct XlsxSheetSpec {
    std::string name;
    // Row N at position N - 1; Empty cells are not written, and empty rows
    // write no row element.
    std::vector<std::vector<XlsxCell>> rows;
};

// A row of text cells, with "" written as no cell.
std::vector<XlsxCell> xlsx_text_row(const std::vector<std::string>& texts);

enum class XlsxTargets {
    Relative,  // Target="worksheets/sheetN.xml"
    Absolute,  // Target="/xl/worksheets/sheetN.xml"
    None,      // no relationships part; sheets are found by their number
};

struct XlsxOptions {
    XlsxTargets targets = XlsxTargets::Relative;
    // Text cells as shared strings (one table in xl/sharedStrings.xml), or
    // inline strings when false.
    bool shared_strings = true;
};

// A workbook of the sheets, each cell written with its reference.
std::string build_xlsx(const std::vector<XlsxSheetSpec>& sheets, XlsxOptions options = {});

// The text with &, <, > and " written as references.
std::string xml_escape(std::string_view text);

}  // namespace qm::test
