// Printed tables of test notes as rows of cells: the plain text the PDF
// reader gives for them, and PDF drawing that puts every row at one baseline
// with its cells left to right, far enough apart to read as separate cells.
#pragma once

#include <string>
#include <vector>

#include "support/pdf_writer.h"

namespace qm::test {

using CellRows = std::vector<std::vector<std::string>>;

// The cells of one row separated by single blanks.
std::string join_cells(const std::vector<std::string>& cells);

// Draws one row at baseline y of the current page, from the left margin.
void draw_cell_row(PdfWriter& w, double y, const std::vector<std::string>& row);

// A landscape PDF: a cover page with one line, then every document starting
// on a page of its own and running onto new pages as they fill.
std::string paged_cell_rows_pdf(const std::string& cover, const std::vector<CellRows>& documents);

}  // namespace qm::test
