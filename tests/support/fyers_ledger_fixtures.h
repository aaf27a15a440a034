// Generated Fyers funds-ledger reports: heading lines, the table's header
// row, then one CSV line per movement, written from plain field texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

// One line of the ledger table, as its field texts (quoted where they hold
// a comma, as the report does).
struct FyersLedgerLine {
    std::string date = "01 Apr 2024";
    std::string type = "Funds Added";
    std::string narration = "Funds added via UPI";
    std::string debit = "";
    std::string credit = "1,000.00";
    std::string balance = "1,000.00";
};

// The heading Fyers writes above the table, with the given client line.
std::vector<std::string> fyers_ledger_heading(std::string client_line = "Client ID,XY12345");

// The table's header row.
std::string fyers_ledger_header_row();

// heading lines, the header row, then the lines, each ended by line_end.
std::string fyers_ledger_report(const std::vector<std::string>& heading,
                                const std::vector<FyersLedgerLine>& lines,
                                std::string_view line_end = "\n");

// A month of movements, newest first as Fyers lists them: the opening
// balance (dated 1 April 2024, listed last), funds added, margin lines,
// executed trades of both segments, charges and a withdrawal.
std::vector<FyersLedgerLine> fyers_ledger_sample_lines();

}  // namespace qm::test
