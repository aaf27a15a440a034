// The data table of the report pages and the voucher window: one
// ReportTable drawn with measured and fitted columns, a frozen header,
// striped uniform rows of which only those in view are laid out, foldable
// groups and clickable first cells. Texts too long for their column are
// cut with "…" and shown whole on hover; a column may instead wrap.
//
// The widget keeps nothing of its own between frames except what it
// stores in the table value: the measured column widths (measured on the
// first draw of a table) and the set of folded group rows. The arithmetic
// is kept apart from the drawing so that it is tested without a frame.
//
// Contents:
//   1. measuring and fitting the columns
//   2. the displayed rows and the voucher window's height
//   3. drawing
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "reports/report_table.h"
#include "ui/fonts.h"

namespace qm {

// ---- 1. Columns -------------------------------------------------------------

// Caps and floors of the fitting, in points.
inline constexpr float COLUMN_CAP = 420;
inline constexpr float WIDE_COLUMN_FLOOR = 140;
inline constexpr float FLEX_COLUMN_FLOOR = 360;
// Added to every measured width.
inline constexpr float COLUMN_PADDING = 18;

// The one-line width of a text in a family at a size (points).
using TextMeasure = std::function<float(std::string_view text, FontFamily family, float size)>;

// The widths of the columns: each caption (semibold 11.5) and each cell of
// the first n (semibold 14 on Heading, Total and Group rows, else the
// proportional family at 14; a Group row's first cell with "▾ " before
// it), the widest of each column, rounded up, plus 18. A measure that is
// not a number is passed over.
std::vector<float> measure_column_widths(const ReportTable& table, const TextMeasure& measure);

// The widths of the table, measured once: the cached list when it has one,
// else measured with measure and stored in the table.
std::vector<float> cached_column_widths(const ReportTable& table, const TextMeasure& measure);

// Whether column i is numeric (a missing flag is not).
bool column_is_numeric(const ReportTable& table, size_t column);

// The column that takes the spare width: the widest column that is not
// numeric, the later one on a tie; column 0 when every column is numeric.
size_t flex_column(const std::vector<float>& widths, const std::vector<bool>& numeric);

// The widths of one frame for a region `region_width` wide with `spacing`
// between items: capped at 420; text columns above 140 shrink in
// proportion (not below 140) when the sum does not fit; the flex column
// takes what is left, never less than min(its width, 360).
std::vector<float> fit_column_widths(const std::vector<float>& widths,
                                     const std::vector<bool>& numeric, float region_width,
                                     float spacing);

// ---- 2. Rows ----------------------------------------------------------------

// The indices of the rows shown, in order: every Group row; any other row
// unless the Group row above it is folded.
// The table keeps the list (shown_rows) from its first draw until a group
// is folded or unfolded.
std::vector<size_t> displayed_rows(const ReportTable& table);

// The height of a row of the table body: 26 points and the item spacing.
inline constexpr float REPORT_ROW_HEIGHT = 26;
inline constexpr float REPORT_HEADER_HEIGHT = 30;

// The voucher window's table region for that many rows: 33 points a row
// and 40, at most 420.
float voucher_table_height(size_t rows);

// ---- 3. Drawing -------------------------------------------------------------

struct ThemePalette;

// The font and colour of a cell (colour none: the default text colour):
// Heading and Group rows semibold 13.5, accent in the first column; Total
// rows semibold 14; Warning rows in the warning colour; a numeric column's
// text beginning with "-" in the negative colour whatever the row.
struct ReportCellLook {
    FontFamily family = FontFamily::Proportional;
    float size = 14;
    std::optional<ImU32> colour;
};
ReportCellLook report_cell_look(const ReportTable& table, size_t row, size_t column,
                                const ThemePalette& palette);

// How a page wants its table laid out beyond the common rules.
struct ReportTableLayout {
    // A text column whose cells wrap within the column, each row as high
    // as its text needs, instead of being cut with "…".
    std::optional<size_t> wrap_column;
};

// Draws the table over the space left in the current window and returns
// the link of the first cell clicked in this frame (none when nothing was).
// A cell or caption longer than its column is cut with "…" and shown whole
// in a tooltip while hovered; a table wider than the space scrolls sideways
// with its first column and its header kept in view.
RowLink draw_report_table(const ReportTable& table, const ReportTableLayout& layout = {});

}  // namespace qm
