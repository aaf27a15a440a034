/*
 * Lays a note out as rows whose cells are stored in position order, each with a second list saying
 * in which order they are drawn. The plain text follows the drawing order and the layout text the
 * position order, while the PDF takes its x positions from the one and its sequence of text calls
 * from the other. All three renderings call the same row builder, so they describe the same note.
 * Every draw order must name each cell of its row once, or the texts and the PDF stop matching.
 */
#include "support/fyers_note.h"

#include <algorithm>
#include <numeric>

#include "support/pdf_writer.h"

namespace qm::test {

namespace {

// Mf has no heading of its own and falls through to the cash code.
const char* heading_code(Segment s) {
    switch (s) {
        case Segment::Cash:
            return "NCLCM";
        case Segment::Fno:
            return "NCLFO";
        case Segment::Comm:
            return "NCLCO";
        case Segment::Cds:
            return "NCLCD";
        case Segment::Mf:
            break;
    }
    return "NCLCM";
}

// Starts with drawing order equal to position order; callers that need another order change it
// afterwards. The size is read before the cells are moved away.
FyersNoteRow row(std::vector<std::string> cells) {
    FyersNoteRow r;
    r.draw_order.resize(cells.size());
    std::iota(r.draw_order.begin(), r.draw_order.end(), size_t{0});
    r.cells = std::move(cells);
    return r;
}

std::string join(const std::vector<std::string>& cells, const std::vector<size_t>& order) {
    std::string out;
    for (size_t i : order) {
        if (!out.empty()) out.push_back(' ');
        out += cells[i];
    }
    return out;
}

// Goes by the text of the security, not by the trade's section, so a derivative must be spelled
// with a leading OPT or FUT to get its instrument line.
bool is_derivative(const FyersNoteTrade& t) {
    return t.security.starts_with("OPT") || t.security.starts_with("FUT");
}

void trade_rows(const FyersNoteSpec& n, std::vector<FyersNoteRow>& rows) {
    rows.push_back(row({"Order No", "Order Time", "Trade No", "Trade Time", "Security", "B/S",
                        "Qty", "Rate", "Brokerage", "Net Total"}));
    // Sections appear in the order in which the trades first name them, and each gets one heading
    // even when its trades are not adjacent: Cash, Fno, Cash prints both cash trades first, then
    // the Fno one.
    std::vector<Segment> sections;
    for (const FyersNoteTrade& t : n.trades)
        if (std::find(sections.begin(), sections.end(), t.section) == sections.end())
            sections.push_back(t.section);
    for (Segment s : sections) {
        rows.push_back(row({heading_code(s)}));
        for (const FyersNoteTrade& t : n.trades) {
            if (t.section != s) continue;
            const std::string security =
                n.annexure && !t.annexure_security.empty() ? t.annexure_security : t.security;
            FyersNoteRow r = row({t.order_no, t.order_time, t.trade_no, t.trade_time, security,
                                  std::string(1, t.side), t.qty, t.price, t.brokerage, t.net});
            // A cell added after row() needs its own index in the draw order, or it would show in
            // the layout text but not in the plain text or the PDF.
            if (!t.remark.empty()) {
                r.cells.push_back(t.remark);
                r.draw_order.push_back(r.cells.size() - 1);
            }
            // The annexure draws the security before the times.
            if (n.annexure) {
                // Drawing order 0 1 2 3 4 5 becomes 0 4 1 2 3 5: the security, cell 4, moves ahead
                // of order time, trade number and trade time. Later cells, the remark included,
                // keep their place, and the cells themselves do not move.
                std::rotate(r.draw_order.begin() + 1, r.draw_order.begin() + 4,
                            r.draw_order.begin() + 5);
            }
            rows.push_back(std::move(r));
        }
    }
}

}  // namespace

std::vector<FyersNoteRow> fyers_note_rows(const FyersNoteSpec& n) {
    std::vector<FyersNoteRow> rows;
    rows.push_back(row({"FYERS SECURITIES PRIVATE LIMITED"}));
    rows.push_back(row({"CONTRACT NOTE CUM TAX INVOICE"}));
    if (n.cn_no_on_next_line) {
        rows.push_back(row({"CONTRACT NOTE NO :"}));
        rows.push_back(row({n.cn_no}));
    } else {
        rows.push_back(row({"CONTRACT NOTE NO :", n.cn_no}));
    }
    rows.push_back(row({"Trade Date :", n.trade_date}));
    rows.push_back(row({"Client Code"}));
    if (!n.client_code.empty()) rows.push_back(row({n.client_code}));
    for (const std::string& line : n.isin_lines) rows.push_back(row({line}));
    if (n.annexure) {
        // One line per derivative trade, so two trades in the same contract print it twice.
        for (const FyersNoteTrade& t : n.trades)
            if (is_derivative(t)) rows.push_back(row({"NSE-" + t.security}));
    }

    rows.push_back(row({"Obligation Details"}));
    std::vector<std::string> header = {"Description"};
    header.insert(header.end(), n.codes.begin(), n.codes.end());
    header.push_back("Total");
    rows.push_back(row(header));
    // Amounts are matched to the codes by position alone, so each row needs as many amounts as the
    // note has codes to keep its total under Total.
    for (const FyersObligationRow& o : n.obligations) {
        FyersNoteRow r = row({o.label});
        r.cells.insert(r.cells.end(), o.amounts.begin(), o.amounts.end());
        r.cells.push_back(o.total);
        // Drawn label, total, then the columns from the last to the first.
        r.draw_order = {0};
        // With two codes the order is 0, 3, 2, 1, so the sample's CGST row reads "CGST @9% 2.14 DR
        // 2.07 DR 0.07 DR" in the plain text. Stopping at 1 keeps the label from being drawn twice
        // and the unsigned index from wrapping below zero.
        for (size_t i = r.cells.size() - 1; i >= 1; --i) r.draw_order.push_back(i);
        rows.push_back(std::move(r));
    }

    for (const std::string& line : n.symbol_lines) rows.push_back(row({line}));
    if (n.annexure) rows.push_back(row({"Trade Annexure"}));
    trade_rows(n, rows);
    return rows;
}

std::string fyers_note_plain_text(const FyersNoteSpec& note) {
    std::string out;
    for (const FyersNoteRow& r : fyers_note_rows(note)) out += join(r.cells, r.draw_order) + "\n";
    return out;
}

std::string fyers_note_layout_text(const FyersNoteSpec& note) {
    std::string out;
    for (const FyersNoteRow& r : fyers_note_rows(note)) {
        std::vector<size_t> order(r.cells.size());
        std::iota(order.begin(), order.end(), size_t{0});
        out += join(r.cells, order) + "\n";
    }
    return out;
}

std::string fyers_note_pdf(const FyersNoteSpec& note) {
    constexpr double SIZE = 7;
    constexpr double GAP = 10;  // between cells, far above a word gap
    constexpr double TOP = 570;
    PdfWriter w;
    w.page(842, 595);
    double y = TOP;
    for (const FyersNoteRow& r : fyers_note_rows(note)) {
        // Baselines run from 570 down to 30 in steps of 12, so a page takes 46 rows.
        if (y < 30) {
            w.page(842, 595);
            y = TOP;
        }
        // All positions are worked out before anything is drawn, because the draw order may call
        // for a right-hand cell before those to its left.
        std::vector<double> x(r.cells.size());
        double at = 30;
        for (size_t i = 0; i < r.cells.size(); ++i) {
            x[i] = at;
            at += PdfWriter::text_width(r.cells[i], SIZE) + GAP;
        }
        for (size_t i : r.draw_order) w.text(x[i], y, SIZE, r.cells[i]);
        y -= 12;
    }
    return w.build();
}

FyersNoteSpec sample_fyers_note(bool annexure) {
    FyersNoteSpec n;
    n.annexure = annexure;
    FyersNoteTrade cash;
    cash.security = "RELIANCE INDUSTRIES LTD (RELIANCE NSE)";
    cash.annexure_security = "RELIANCE-EQ";
    FyersNoteTrade option;
    option.section = Segment::Fno;
    option.order_no = "1100000123457";
    option.order_time = "10:15:31";
    option.trade_no = "2024000112";
    option.trade_time = "10:15:32";
    option.security = "OPTIDX NIFTY 27JUN2024 23000.00 CE";
    option.qty = "50";
    option.price = "120.50";
    option.brokerage = "20.00";
    option.net = "6025.00";
    n.trades = {cash, option};
    // The ISIN of the cash trade is printed in both forms, above the obligation table for an
    // annexure and below it for a trade table.
    if (annexure) {
        n.isin_lines = {"INE002A01018 RELIANCE RELIANCE INDUSTRIES LTD"};
    } else {
        n.symbol_lines = {"Symbol : RELIANCE-EQ INE002A01018 Net RELIANCE INDUSTRIES LTD 25000.00"};
    }
    n.obligations = {
        {"Pay In/Pay Out Obligation", {"25,000.00 DR", "6,025.00 DR"}, "31,025.00 DR"},
        {"Taxable value of Supply (Brokerage)", {"0.00", "20.00 DR"}, "20.00 DR"},
        {"Exchange Transaction Charges (Exchange)", {"0.83 DR", "3.00 DR"}, "3.83 DR"},
        {"CGST @9%", {"0.07 DR", "2.07 DR"}, "2.14 DR"},
        {"SGST @9%", {"0.07 DR", "2.07 DR"}, "2.14 DR"},
        {"Securities Transaction Tax", {"25.00 DR", "0.00"}, "25.00 DR"},
        {"SEBI Turnover Fees", {"0.03 DR", "0.01 DR"}, "0.04 DR"},
        {"Stamp Duty", {"3.75 DR", "0.18 DR"}, "3.93 DR"},
        {"Net Amount Receivable/(Payable By Client)",
         {"25,029.75 DR", "6,052.33 DR"},
         "31,082.08 DR"},
    };
    return n;
}

}  // namespace qm::test
