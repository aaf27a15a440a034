// Generator of Fyers commodity contract notes, as the layout text the PDF
// reader rebuilds from glyph positions and as a PDF that draws every row
// cell by cell at one baseline. Amounts are given as printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct FyersMcxTradeRow {
    std::string order_no = "1001";
    std::string order_time = "10:15:22";
    std::string trade_no = "5001";
    std::string trade_time = "10:15:22";
    std::vector<std::string> contract = {"CRUDEOIL", "19DEC24", "FUT"};
    std::string side = "BUY";  // "BUY" or "SELL"
    // Lots, rate and net amount, as printed.
    std::vector<std::string> numbers = {"2", "6500.00", "1300000.00"};
};

struct FyersMcxChargeRow {
    std::string label;   // "Brokerage", "*Stamp Duty", "UTT", ...
    std::string amount;  // as printed
    std::string marker;  // "Dr", "Cr" or empty
};

struct FyersMcxNoteSpec {
    std::string cn_no = "000123";
    std::string trade_date = "19/12/2024";
    std::vector<FyersMcxTradeRow> trades;
    std::vector<FyersMcxChargeRow> charges;
    // The totals lines' amounts with their markers ("1223000.00 Dr"); none
    // leaves the line out.
    std::optional<std::string> aggregate;
    std::optional<std::string> contract_amount;
};

// The printed rows of the note, each a list of cells.
std::vector<std::vector<std::string>> fyers_mcx_note_rows(const FyersMcxNoteSpec& note);

// The layout text: one line per row, cells separated by blanks.
std::string fyers_mcx_note_text(const FyersMcxNoteSpec& note);

// A PDF of the note on one page.
std::string fyers_mcx_note_pdf(const FyersMcxNoteSpec& note);

// A buy of crude oil and a sale of gold, the charges of both (every one
// marked Dr, with a Brokerage Total line and a zero IGST) and totals that
// agree.
FyersMcxNoteSpec sample_fyers_mcx_note();

}  // namespace qm::test
