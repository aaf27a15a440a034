/*
 * Builds a funds-ledger report as one CSV string: the heading, the column names, then one record
 * per movement, all closed with the caller's line end. Heading and movements are passed in
 * separately, so a test can vary one and keep the sample of the other.
 */
#include "support/fyers_ledger_fixtures.h"

#include "text/csv_reader.h"

namespace qm::test {

std::vector<std::string> fyers_ledger_heading(std::string client_line) {
    return {"Ledger Report", std::move(client_line), "Client Name,Test Holder",
            "From Date,01 Apr 2024,To Date,30 Apr 2024"};
}

std::string fyers_ledger_header_row() {
    return "Date,Transaction type,Narration,Debit,Credit,Closing Balance";
}

std::string fyers_ledger_report(const std::vector<std::string>& heading,
                                const std::vector<FyersLedgerLine>& lines,
                                std::string_view line_end) {
    std::string out;
    // Heading lines are copied as they are, since their commas already separate fields; only the
    // movements need quoting, as in "5,000.00".
    for (const std::string& line : heading) {
        out += line;
        out += line_end;
    }
    out += fyers_ledger_header_row();
    out += line_end;
    for (const FyersLedgerLine& l : lines) {
        append_csv_record(out, {l.date, l.type, l.narration, l.debit, l.credit, l.balance},
                          line_end);
    }
    return out;
}

// Read from the bottom up, each balance follows from the one below it: 515.93 + 5,000.00 =
// 5,515.93, + 1,500.50 = 7,016.43, - 15.93 = 7,000.50. Changing an amount means changing every
// balance above it.
std::vector<FyersLedgerLine> fyers_ledger_sample_lines() {
    return {
        {"30 Apr 2024", "Funds Withdrawn", "Payout to bank", "2,000.00", "", "3,120.50"},
        {"26 Apr 2024", "Journal", "Settlement of Executed trades F&O for 26-04-2024", "380.00", "",
         "5,120.50"},
        {"25 Apr 2024", "Journal", "Margin-blocked for F&O obligation", "1,500.00", "", "5,500.50"},
        {"18 Apr 2024", "Journal", "DP charges, April", "15.93", "", "7,000.50"},
        {"05 Apr 2024", "Journal", "Executed trades Equity for 05-04-2024", "-", "1,500.50",
         "7,016.43"},
        {"02 Apr 2024", "Funds Added", "Funds added via UPI", "", "5,000.00", "5,515.93"},
        {"01 Apr 2024", "Opening Balance", "Opening Balance", "", "515.93", "515.93"},
    };
}

}  // namespace qm::test
