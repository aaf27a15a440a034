/*
 * Turns a note description into a list of rows of cells, and renders that one list either as text
 * lines or as a drawn PDF page. Because both renderings start from the same rows, a change to the
 * row builder reaches both alike. Amounts pass through as strings and are not computed or checked
 * here, so the totals agree only if the caller's figures do.
 */
#include "support/fyers_mcx_note.h"

#include "support/cell_rows_pdf.h"

namespace qm::test {

namespace {

// Splits at blanks, so "1223000.00 Dr" gives the two cells "1223000.00" and "Dr". Runs of blanks
// yield no empty cells, and an empty string yields no cells.
std::vector<std::string> split_cells(const std::string& amount_with_marker) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < amount_with_marker.size()) {
        size_t end = amount_with_marker.find(' ', start);
        // For the last piece, start then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = amount_with_marker.size();
        if (end > start) out.push_back(amount_with_marker.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::vector<std::string>> fyers_mcx_note_rows(const FyersMcxNoteSpec& n) {
    std::vector<std::vector<std::string>> rows = {
        {"FYERS SECURITIES PRIVATE LIMITED"},
        {"COMMODITY CONTRACT NOTE CUM TAX INVOICE"},
        {"Contract Note No :", n.cn_no},
        {"Trade Date :", n.trade_date, "Exchange :", "MCX"},
        {"Order No", "Order Time", "Trade No", "Trade Time", "Contract", "Buy/Sell", "Lots", "Rate",
         "Net Amount"},
    };
    for (const FyersMcxTradeRow& t : n.trades) {
        std::vector<std::string> row = {t.order_no, t.order_time, t.trade_no, t.trade_time};
        // The contract's words become separate cells, so a row with a three-word contract and
        // three numbers has 11 cells under the 9 headings.
        row.insert(row.end(), t.contract.begin(), t.contract.end());
        row.push_back(t.side);
        row.insert(row.end(), t.numbers.begin(), t.numbers.end());
        rows.push_back(row);
    }
    if (n.aggregate) {
        std::vector<std::string> row = {"AGGREGATE OF NET TOTAL"};
        for (std::string& cell : split_cells(*n.aggregate)) row.push_back(cell);
        rows.push_back(row);
    }
    for (const FyersMcxChargeRow& c : n.charges) {
        std::vector<std::string> row = {c.label, c.amount};
        // A charge without a marker, such as the zero IGST of the sample, ends at its amount
        // instead of carrying an empty cell.
        if (!c.marker.empty()) row.push_back(c.marker);
        rows.push_back(row);
    }
    if (n.contract_amount) {
        std::vector<std::string> row = {"CONTRACT AMOUNT"};
        for (std::string& cell : split_cells(*n.contract_amount)) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

std::string fyers_mcx_note_text(const FyersMcxNoteSpec& note) {
    std::string out;
    for (const auto& row : fyers_mcx_note_rows(note)) out += join_cells(row) + "\n";
    return out;
}

// Row k is drawn at height 560 - 14k with no page break, so 40 rows fit above the page's lower
// edge; the sample has 19.
std::string fyers_mcx_note_pdf(const FyersMcxNoteSpec& note) {
    PdfWriter w;
    w.page(842, 595);
    double y = 560;
    for (const auto& row : fyers_mcx_note_rows(note)) {
        draw_cell_row(w, y, row);
        y -= 14;
    }
    return w.build();
}

// The aggregate is the buy less the sale: 1300000.00 - 77000.00 = 1223000.00 Dr. The charges add
// 105.38, counting Brokerage once because Brokerage Total repeats it, which gives the contract
// amount 1223105.38.
FyersMcxNoteSpec sample_fyers_mcx_note() {
    FyersMcxNoteSpec n;
    FyersMcxTradeRow sell;
    sell.order_no = "1002";
    sell.trade_no = "5002";
    sell.order_time = "11:02:09";
    sell.trade_time = "11:02:10";
    sell.contract = {"GOLDM", "05FEB25", "FUT"};
    sell.side = "SELL";
    sell.numbers = {"1", "77000.00", "77000.00"};
    n.trades = {FyersMcxTradeRow{}, sell};
    n.aggregate = "1223000.00 Dr";
    n.charges = {
        {"Brokerage", "40.00", "Dr"},
        {"Brokerage Total", "40.00", "Dr"},
        {"Transaction Charges", "26.00", "Dr"},
        {"CMCHARGES", "1.00", "Dr"},
        {"CTT", "13.00", "Dr"},
        {"*Stamp Duty", "12.00", "Dr"},
        {"SEBI Turnover Fees", "1.38", "Dr"},
        {"IGST", "0.00", ""},
        {"CGST", "6.00", "Dr"},
        {"SGST", "6.00", "Dr"},
    };
    n.contract_amount = "1223105.38 Dr";
    return n;
}

}  // namespace qm::test
