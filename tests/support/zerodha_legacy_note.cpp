/*
 * Lays out contract notes as rows of cells and renders those rows as text or as a PDF. note_rows
 * is the one place that knows the layout, so both forms print the same note rows. The text form
 * puts the cover line in as the first row, while the PDF form passes it separately and keeps a row
 * list per note. The specs' strings are printed as they stand; nothing is computed or checked
 * here.
 */
#include "support/zerodha_legacy_note.h"

#include <algorithm>

#include "support/cell_rows_pdf.h"

namespace qm::test {

namespace {

constexpr const char* COVER = "ZERODHA BROKING LTD";

const char* section_title(Segment s) {
    switch (s) {
        case Segment::Cash:
            return "Equity";
        case Segment::Fno:
            return "Futures and Options";
        case Segment::Comm:
            return "MCX-F&O";
        case Segment::Cds:
            return "Currency";
        // Mutual funds have no title of their own and fall to the "Equity" below the switch, as
        // would a value outside the enum.
        case Segment::Mf:
            break;
    }
    return "Equity";
}

using Rows = CellRows;

// Appends to `rows` without clearing it, which lets the text form collect several notes in one
// list.
void note_rows(const LegacyNoteSpec& n, Rows& rows) {
    rows.push_back({n.heading});
    rows.push_back({"CONTRACT NOTE NO.:", n.cn_no});
    rows.push_back({"TRADE DATE", n.trade_date, "SETTLEMENT NO", n.settlement_no});
    rows.push_back({"UCC of Client", n.ucc, "Name of Client", "A HOLDER"});
    rows.push_back({"Order No.", "Order Time", "Trade No.", "Trade Time", "Security / Contract",
                    "B/S", "Exchange", "Quantity", "Rate", "Net Total"});
    // Sections appear in the order the trades first name them, and each is printed once. Trades in
    // Fno, Cash, Fno give "Futures and Options" with two trades, then "Equity" with one.
    std::vector<Segment> sections;
    for (const LegacyTradeRow& t : n.trades) {
        if (std::find(sections.begin(), sections.end(), t.section) == sections.end())
            sections.push_back(t.section);
    }
    for (Segment s : sections) {
        rows.push_back({section_title(s)});
        for (const LegacyTradeRow& t : n.trades) {
            if (t.section != s) continue;
            std::vector<std::string> row = {t.order_no,   t.order_time, t.trade_no,
                                            t.trade_time, t.security,   std::string(1, t.side)};
            // Without an exchange the cell is left out rather than blank, so the quantity moves
            // from the eighth cell to the seventh.
            if (!t.exchange.empty()) row.push_back(t.exchange);
            row.insert(row.end(), t.amounts.begin(), t.amounts.end());
            rows.push_back(row);
            for (const std::string& c : t.continuation) rows.push_back({c});
        }
        rows.push_back({"Sub Total"});
    }
    rows.push_back({n.columns, "NET TOTAL"});
    for (const LegacyObligationRow& o : n.obligations) {
        std::vector<std::string> row = {o.label};
        row.insert(row.end(), o.amounts.begin(), o.amounts.end());
        rows.push_back(row);
    }
}

}  // namespace

std::vector<std::vector<std::string>> zerodha_legacy_note_rows(
    const std::vector<LegacyNoteSpec>& notes) {
    Rows rows = {{COVER}};
    for (const LegacyNoteSpec& n : notes) note_rows(n, rows);
    return rows;
}

std::string zerodha_legacy_note_text(const std::vector<LegacyNoteSpec>& notes) {
    std::string out;
    for (const auto& row : zerodha_legacy_note_rows(notes)) out += join_cells(row) + "\n";
    return out;
}

std::string zerodha_legacy_note_pdf(const std::vector<LegacyNoteSpec>& notes) {
    std::vector<Rows> documents;
    // Each note fills a fresh list in place. The reference from emplace_back is used up before the
    // next note can make the vector reallocate.
    for (const LegacyNoteSpec& n : notes) note_rows(n, documents.emplace_back());
    return paged_cell_rows_pdf(COVER, documents);
}

// The figures have to add up by hand: 10 at 25.00 is 250.00, and 0.08 + 0.01 + 0.25 + 0.04 in
// charges makes the net 250.38. Parentheses mark amounts the client pays. Changing a charge means
// changing the net amount too, in both columns. Fields not set here keep the defaults of the spec.
LegacyNoteSpec sample_legacy_note() {
    LegacyNoteSpec n;
    LegacyTradeRow t;
    t.security = "ABCD LTD - EQ";
    t.continuation = {"INE123A01016"};
    t.amounts = {"10", "25.00", "0.00", "25.00", "250.00"};
    n.trades = {t};
    n.obligations = {
        {"Pay in / Pay out Obligation", {"(250.00)", "(250.00)"}},
        {"Taxable value of Supply (Brokerage Charges)", {"0.00", "0.00"}},
        {"Exchange transaction charges", {"(0.08)", "(0.08)"}},
        {"UTT", {"(0.01)", "(0.01)"}},
        {"Securities Transaction Tax", {"(0.25)", "(0.25)"}},
        {"Stamp Duty", {"(0.04)", "(0.04)"}},
        {"Net Amount Receivable / (Payable By Client)", {"(250.38)", "(250.38)"}},
    };
    return n;
}

}  // namespace qm::test
