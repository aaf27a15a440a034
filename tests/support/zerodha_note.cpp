/*
 * Builds contract notes for tests as rows of cells and renders them as text or as a PDF. note_rows
 * turns one spec into rows; zerodha_note_rows puts the rows of all notes after a single cover row,
 * and zerodha_note_text joins each of those rows into a line. zerodha_note_pdf calls note_rows
 * itself, because it needs a separate row list for each note, and passes the cover text on its
 * own.
 */
#include "support/zerodha_note.h"

#include <algorithm>

#include "support/cell_rows_pdf.h"

namespace qm::test {

namespace {

constexpr const char* COVER = "Zerodha Broking Limited - contract notes";

const char* section_title(Segment s) {
    switch (s) {
        case Segment::Cash:
            return "Equity";
        case Segment::Fno:
            return "Derivatives";
        case Segment::Cds:
            return "Currency";
        case Segment::Comm:
            return "Commodity";
        // Mf has no title of its own and takes the fallback below the switch.
        case Segment::Mf:
            break;
    }
    return "Equity";
}

using Rows = CellRows;

void note_rows(const ZerodhaNoteSpec& n, bool rupee_sign, Rows& rows) {
    rows.push_back({"CONTRACT NOTE CUM TAX INVOICE"});
    rows.push_back({"Zerodha Broking Limited", "SEBI Registration No: INZ000031633"});
    rows.push_back({"Contract Note No:", n.cn_no, "Trade Date:", n.trade_date});
    rows.push_back({"Settlement No:", n.settlement_no});
    rows.push_back({"Client code", "UCC :", n.ucc});
    if (!n.isin_names.empty()) {
        rows.push_back({"Equity"});
        for (const auto& [isin, name] : n.isin_names)
            rows.push_back({isin, name, "10", "25.00", "250.00"});
    }
    // The total's heading is added here, so a spec must not list it in columns. Each obligation
    // row then needs one amount more than there are columns; nothing checks this.
    std::vector<std::string> header = n.columns;
    header.push_back("NET TOTAL");
    rows.push_back(header);
    for (const ZerodhaObligationRow& o : n.obligations) {
        std::vector<std::string> row = {o.label};
        // The sign is a cell of its own and moves the amounts one cell to the right.
        if (rupee_sign) row.push_back("(\u20B9)");
        row.insert(row.end(), o.amounts.begin(), o.amounts.end());
        rows.push_back(row);
    }
    rows.push_back({"Annexure A", "- details of trades"});
    // Sections are printed in the order in which the trades first name them. Trades in Fno, Cash,
    // Fno give "Derivatives" with the first and third trade, then "Equity" with the second.
    std::vector<Segment> sections;
    for (const ZerodhaTradeRow& t : n.trades) {
        if (std::find(sections.begin(), sections.end(), t.section) == sections.end())
            sections.push_back(t.section);
    }
    for (Segment s : sections) {
        rows.push_back({section_title(s)});
        for (const ZerodhaTradeRow& t : n.trades) {
            if (t.section != s) continue;
            std::vector<std::string> row = {t.order_no,   t.order_time,  t.trade_no,
                                            t.trade_time, t.description, std::string(1, t.side),
                                            t.exchange};
            row.insert(row.end(), t.amounts.begin(), t.amounts.end());
            rows.push_back(row);
        }
    }
}

}  // namespace

std::vector<std::vector<std::string>> zerodha_note_rows(const std::vector<ZerodhaNoteSpec>& notes,
                                                        bool rupee_sign) {
    Rows rows = {{COVER}};
    for (const ZerodhaNoteSpec& n : notes) note_rows(n, rupee_sign, rows);
    return rows;
}

std::string zerodha_note_text(const std::vector<ZerodhaNoteSpec>& notes) {
    std::string out;
    for (const auto& row : zerodha_note_rows(notes, true)) out += join_cells(row) + "\n";
    return out;
}

std::string zerodha_note_pdf(const std::vector<ZerodhaNoteSpec>& notes) {
    std::vector<Rows> documents;
    // emplace_back returns the new empty list, which note_rows fills before the vector can grow
    // again.
    for (const ZerodhaNoteSpec& n : notes) note_rows(n, false, documents.emplace_back());
    return paged_cell_rows_pdf(COVER, documents);
}

ZerodhaNoteSpec sample_cash_note() {
    ZerodhaNoteSpec n;
    n.isin_names = {{"INE123A01016", "ABCD"}};
    ZerodhaTradeRow t;
    t.description = "ABCD-EQ/INE123A01016";
    t.amounts = {"10", "0.00", "25.00", "250.00"};
    n.trades = {t};
    n.columns = {"NSE-CASH"};
    // Each row has an amount for NSE-CASH and one for NET TOTAL. The last row is the sum of the
    // others: 250.00 + 0.00 + 0.08 + 0.25 + 0.04 = 250.37.
    n.obligations = {
        {"Pay in/Pay out obligation", {"(250.00)", "(250.00)"}},
        {"Taxable value of Supply (Brokerage)", {"0.00", "0.00"}},
        {"Exchange transaction charges", {"(0.08)", "(0.08)"}},
        {"Securities transaction tax", {"(0.25)", "(0.25)"}},
        {"Stamp duty", {"(0.04)", "(0.04)"}},
        {"Net amount receivable/(payable by client)", {"(250.37)", "(250.37)"}},
    };
    return n;
}

}  // namespace qm::test
