// The client line of a report heading, as the Fyers reports write it:
// "Client ID,XA12345", usually padded with commas to the table's width
// ("Client ID,XA12345,,,,,,") because the report is a spreadsheet saved as
// CSV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The client code of a line that begins with label ("Client ID,"): the line
// read as one CSV record, its second field trimmed of white space and then
// of double quotes at both ends, in ASCII upper case. None when that field
// is empty or missing, or when the line does not read as CSV.
std::optional<std::string> client_code_of_label_line(std::string_view line);

}  // namespace qm
