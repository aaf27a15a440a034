/*
 * Turns rows of cells into joined text or into PDF pages, where each cell's position follows from
 * the measured width of the one before it.
 */
#include "support/cell_rows_pdf.h"

namespace qm::test {

namespace {

constexpr double SIZE = 8;
constexpr double GAP = 10;  // between cells, far above a word gap
constexpr double TOP = 560;
constexpr double BOTTOM = 30;
constexpr double LEADING = 14;

}  // namespace

std::string join_cells(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += cells[i];
    }
    return out;
}

void draw_cell_row(PdfWriter& w, double y, const std::vector<std::string>& row) {
    double x = 30;
    for (const std::string& cell : row) {
        w.text(x, y, SIZE, cell);
        x += PdfWriter::text_width(cell, SIZE) + GAP;
    }
}

std::string paged_cell_rows_pdf(const std::string& cover, const std::vector<CellRows>& documents) {
    PdfWriter w;
    w.page(842, 595).text(30, TOP, SIZE, cover);
    for (const CellRows& rows : documents) {
        double y = TOP;
        w.page(842, 595);
        for (const auto& row : rows) {
            // The check comes before drawing, so a page is added when a row needs it. Baselines
            // run 560, 546 and so on to 42, which makes 38 rows; the next, 28, is below BOTTOM and
            // starts again at TOP.
            if (y < BOTTOM) {
                w.page(842, 595);
                y = TOP;
            }
            draw_cell_row(w, y, row);
            y -= LEADING;
        }
    }
    return w.build();
}

}  // namespace qm::test
