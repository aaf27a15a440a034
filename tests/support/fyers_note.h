// Generator of Fyers equity and derivatives contract notes, as the plain text
// and the layout text the PDF reader gives, and as a PDF. Every printed row
// is a list of cells placed left to right; some rows draw their cells in
// another order, so that the plain text (drawing order) and the layout text
// (position order) of one PDF differ as they do in the broker's notes:
//   - obligation rows are drawn label, total, last column ... first column;
//   - annexure rows draw the security right after the order number.
// Amounts are given as printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/segment.h"

namespace qm::test {

struct FyersNoteTrade {
    Segment section = Segment::Cash;  // listed under this clearing code's heading
    std::string order_no = "1100000123456";
    std::string order_time = "09:15:01";
    std::string trade_no = "2024000111";
    std::string trade_time = "09:15:02";
    // The security as the trade table prints it: "RELIANCE INDUSTRIES LTD
    // (RELIANCE NSE)", "OPTIDX NIFTY 27JUN2024 23000.00 CE".
    std::string security;
    // The security in the annexure, for cash trades ("RELIANCE-EQ"); the
    // trade-table text when empty.
    std::string annexure_security;
    char side = 'B';
    std::string qty = "10";
    std::string price = "2500.00";
    std::string brokerage = "0.00";
    std::string net = "25000.00";
    std::string remark;  // a remark column letter, or empty
};

struct FyersObligationRow {
    std::string label;
    std::vector<std::string> amounts;  // one per code, header order: "25,000.00 DR"
    std::string total;
};

struct FyersNoteSpec {
    std::string cn_no = "1234567";
    bool cn_no_on_next_line = false;  // the label alone, the number below it
    std::string trade_date = "01/04/2024";
    std::string client_code = "AB1234";  // no client-code line when empty
    std::vector<std::string> codes = {"NCLCM", "NCLFO"};
    std::vector<FyersObligationRow> obligations;
    std::vector<FyersNoteTrade> trades;
    // The trades listed in a trade annexure (cash securities as
    // annexure_security), with an instrument line "NSE-..." for every
    // derivative; otherwise in a trade table only the layout text reads.
    bool annexure = false;
    // "{isin} {symbol} {name}" lines of the equity summary.
    std::vector<std::string> isin_lines;
    // "Symbol : ..." lines before the trade table.
    std::vector<std::string> symbol_lines;
};

// The printed rows, each a list of cells in position order, with the order
// the cells are drawn in.
struct FyersNoteRow {
    std::vector<std::string> cells;
    std::vector<size_t> draw_order;  // indices into cells
};
std::vector<FyersNoteRow> fyers_note_rows(const FyersNoteSpec& note);

// One line per row: cells in drawing order (plain) or position order
// (layout), separated by blanks.
std::string fyers_note_plain_text(const FyersNoteSpec& note);
std::string fyers_note_layout_text(const FyersNoteSpec& note);

// A landscape PDF of the note, ASCII only.
std::string fyers_note_pdf(const FyersNoteSpec& note);

// A cash buy of RELIANCE and an option buy of NIFTY under NCLCM and NCLFO,
// with a balanced obligation table; as a trade table or as an annexure.
FyersNoteSpec sample_fyers_note(bool annexure);

}  // namespace qm::test
