// A report table written as CSV: the captions as they are, then every row
// of the table whatever its style, each cell without its thousands
// separators and surrounding blanks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "reports/report_table.h"
#include "result.h"

namespace qm {

// The file name a save dialog proposes for a page title: every "/" and "&"
// replaced by "-", then ".csv".
std::string csv_file_name_for_title(std::string_view title);

// The cell as written: every "," removed, then trimmed. In a column that is
// not numeric a cell a spreadsheet would take for a formula (beginning with
// "=", "+", "@", a tab, or "-" not followed by a digit) gets a leading "'".
std::string csv_report_cell(std::string_view cell, bool numeric);

// The table as CSV text: fields quoted only when they need it (a quote
// doubled), each record ending in a line feed.
std::string report_csv_text(const ReportTable& table);

// Writes the CSV text to path, replacing a file that is there.
Status write_report_csv(const ReportTable& table, const std::filesystem::path& path);

}  // namespace qm
