// Generator of Zerodha contract notes in the older layout, as the layout
// text the PDF reader rebuilds from glyph positions and as a PDF that draws
// every row cell by cell at one baseline. Amounts are given as printed.
#pragma once

#include <string>
#include <vector>

#include "db/segment.h"

namespace qm::test {

struct LegacyTradeRow {
    Segment section = Segment::Cash;  // the section title it is listed under
    std::string order_no = "1300000001234567";
    std::string order_time = "09:20:11";
    std::string trade_no = "7012345";
    std::string trade_time = "09:20:12";
    std::string security;  // "ABCD LTD - EQ", "NIFTY 27JUN19 11800 CE"
    // Lines the security name wraps onto ("INE123A01016", "LIMITED").
    std::vector<std::string> continuation;
    char side = 'B';
    std::string exchange = "NSE";  // empty: the row prints no exchange column
    // Quantity, then the rates, brokerage and net total, as printed.
    std::vector<std::string> amounts;
};

struct LegacyObligationRow {
    std::string label;  // "Pay in / Pay out Obligation", "UTT", ...
    std::vector<std::string> amounts;
};

struct LegacyNoteSpec {
    std::string heading = "CONTRACT NOTE CUM BILL";
    std::string cn_no = "1906140001";
    std::string trade_date = "14/06/2019";
    std::string settlement_no = "2019113";
    std::string ucc = "AB1234";
    std::vector<LegacyTradeRow> trades;
    // The obligation table's header before "NET TOTAL".
    std::string columns = "Equity";
    std::vector<LegacyObligationRow> obligations;
};

// The printed rows of the notes after a cover line naming the broker, each
// a list of cells.
std::vector<std::vector<std::string>> zerodha_legacy_note_rows(
    const std::vector<LegacyNoteSpec>& notes);

// The layout text: one line per row, cells separated by blanks.
std::string zerodha_legacy_note_text(const std::vector<LegacyNoteSpec>& notes);

// A PDF of the notes, every note on pages of its own after a cover page.
std::string zerodha_legacy_note_pdf(const std::vector<LegacyNoteSpec>& notes);

// One cash buy whose name wraps onto a line with its ISIN, and a balanced
// obligation table with a UTT row.
LegacyNoteSpec sample_legacy_note();

}  // namespace qm::test
