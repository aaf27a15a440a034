// Generator of Zerodha contract notes in the current layout, as the plain
// text the PDF reader gives and as a PDF that draws every row cell by cell
// from left to right at one baseline. Amounts are given as printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/segment.h"

namespace qm::test {

struct ZerodhaTradeRow {
    Segment section = Segment::Cash;  // the annexure section it is listed under
    std::string order_no = "1100000012345678";
    std::string order_time = "10:15:42";
    std::string trade_no = "50012345";
    std::string trade_time = "10:15:43";
    std::string description;  // "ABCD-EQ/INE123A01016", "NIFTY 28MAR24 22000 CE / 28 March 2024"
    char side = 'B';
    std::string exchange = "NSE";
    // Quantity, brokerage, rate, ..., net total, as printed.
    std::vector<std::string> amounts;
};

struct ZerodhaObligationRow {
    std::string label;  // "Pay in/Pay out obligation", "CGST", ...
    std::vector<std::string> amounts;
};

struct ZerodhaNoteSpec {
    std::string cn_no = "CNT-23/24-1234567";
    std::string trade_date = "31/03/2024";
    std::string settlement_no = "2324061 / 2324062";
    std::string ucc = "AB1234";
    // ISIN and security name rows of the equity summary before the annexure.
    std::vector<std::pair<std::string, std::string>> isin_names;
    std::vector<ZerodhaTradeRow> trades;
    // The obligation table's header words before "NET TOTAL".
    std::vector<std::string> columns = {"NSE-CASH"};
    std::vector<ZerodhaObligationRow> obligations;
};

// The printed rows of the notes, each a list of cells. With the rupee sign
// the obligation rows carry a "(₹)" cell after their label.
std::vector<std::vector<std::string>> zerodha_note_rows(const std::vector<ZerodhaNoteSpec>& notes,
                                                        bool rupee_sign);

// The plain text: one line per row, cells separated by blanks.
std::string zerodha_note_text(const std::vector<ZerodhaNoteSpec>& notes);

// A PDF of the notes (ASCII only, so without the rupee sign), every note
// starting on a page of its own after a cover page.
std::string zerodha_note_pdf(const std::vector<ZerodhaNoteSpec>& notes);

// A small note with one cash buy and a balanced obligation table.
ZerodhaNoteSpec sample_cash_note();

}  // namespace qm::test
