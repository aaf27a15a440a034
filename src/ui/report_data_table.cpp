/*
 * Draws one ReportTable as a scrolling grid and holds the arithmetic behind it. In a frame, the
 * natural column widths in points are fitted to the free region and turned into pixels; then the
 * header is drawn and after it the rows in view. The table comes in as const, yet drawing writes
 * to it: column_widths, shown_rows and wrapped_row_heights are caches, and collapsed_rows is the
 * folding state. Here only a click on a group clears shown_rows and only a new width replaces the
 * heights, so code that edits the rows of a drawn table must reset the caches itself.
 */
#include "ui/report_data_table.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "ui/cut_text.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

// Measuring puts the open marker before a group title even while the group is folded, so folding
// never changes a column's width.
constexpr std::string_view OPEN_GROUP = "\u25BE ";
constexpr std::string_view FOLDED_GROUP = "\u25B8 ";
constexpr float CAPTION_SIZE = 11.5f;
constexpr float CELL_SIZE = 14.0f;
constexpr float GROUP_SIZE = 13.5f;

// Used for measuring only; the drawn font comes from report_cell_look. Both must pick the same
// family for a row style, or the cached widths no longer match the text on screen.
bool bold_row(RowStyle style) {
    return style == RowStyle::Heading || style == RowStyle::Total || style == RowStyle::Group;
}

// Widths as the toolkit lays the text out, in points.
float toolkit_text_width(std::string_view text, FontFamily family, float size) {
    // The text is laid out at its pixel size and the result divided back into points, the unit
    // fit_column_widths works in. Without a font the text counts as 0 wide.
    ImFont* font = family_font(family, size);
    if (font == nullptr) return 0;
    const float ppp = pixels_per_point();
    const ImVec2 extent =
        font->CalcTextSizeA(size * ppp, FLT_MAX, 0, text.data(), text.data() + text.size());
    return extent.x / ppp;
}

}  // namespace

// ---- 1. Columns -------------------------------------------------------------

std::vector<float> measure_column_widths(const ReportTable& table, const TextMeasure& measure) {
    const size_t n = table.columns.size();
    std::vector<float> widths(n, 0);
    auto widen = [&](size_t j, float measured) {
        if (!std::isnan(measured)) widths[j] = std::max(widths[j], measured);
    };
    for (size_t i = 0; i < n; ++i)
        widen(i, measure(table.columns[i], FontFamily::Semibold, CAPTION_SIZE));
    // One buffer serves all the Group rows, so that the marker and title are joined without a new
    // string for each.
    std::string group_cell;
    for (const ReportRow& row : table.rows) {
        const FontFamily family =
            bold_row(row.style) ? FontFamily::Semibold : FontFamily::Proportional;
        // Cells beyond the last caption are ignored, and a row with fewer cells leaves the
        // remaining columns as they are.
        const size_t cells = std::min(n, row.cells.size());
        for (size_t j = 0; j < cells; ++j) {
            if (j == 0 && row.style == RowStyle::Group) {
                group_cell.assign(OPEN_GROUP);
                group_cell += row.cells[j];
                widen(j, measure(group_cell, family, CELL_SIZE));
            } else {
                widen(j, measure(row.cells[j], family, CELL_SIZE));
            }
        }
    }
    // A widest text of 61.2 points gives 62 + 18 = 80; a column with nothing but empty texts still
    // gets the 18.
    for (float& w : widths) w = std::ceil(w) + COLUMN_PADDING;
    return widths;
}

// The measure counts only on the first call for a table: later calls return the stored widths even
// with another measure or changed rows, until column_widths is reset.
std::vector<float> cached_column_widths(const ReportTable& table, const TextMeasure& measure) {
    if (!table.column_widths) table.column_widths = measure_column_widths(table, measure);
    return *table.column_widths;
}

bool column_is_numeric(const ReportTable& table, size_t column) {
    return column < table.numeric.size() && table.numeric[column];
}

namespace {

// The same rule as column_is_numeric for a bare flag list, since the fitting works without a
// table: a list shorter than the columns leaves the rest as text.
bool flag_at(const std::vector<bool>& numeric, size_t i) {
    return i < numeric.size() && numeric[i];
}

}  // namespace

// The >= lets a later column win a tie: widths 80, 200, 200 with only the first numeric give
// column 2. Empty widths also give 0, which is then no valid index, so the caller has to rule that
// case out first.
size_t flex_column(const std::vector<float>& widths, const std::vector<bool>& numeric) {
    std::optional<size_t> flex;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (flag_at(numeric, i)) continue;
        if (!flex || widths[i] >= widths[*flex]) flex = i;
    }
    return flex.value_or(0);
}

// For example, text widths 100, 500, 300 in a region of 612 with spacing 8: avail is 612 - 24 - 4
// = 584 and the cap makes them 100, 420, 300. The sum 820 is too much, so the two wide columns
// shrink by (584 - 100) / 720 = 0.672 to about 282 and 202, and the three then fill the 584.
std::vector<float> fit_column_widths(const std::vector<float>& widths,
                                     const std::vector<bool>& numeric, float region_width,
                                     float spacing) {
    const size_t n = widths.size();
    std::vector<float> c(n);
    for (size_t i = 0; i < n; ++i) c[i] = std::min(widths[i], COLUMN_CAP);
    const float avail = region_width - static_cast<float>(n) * spacing - 4;
    // Reads c as it stands. In the shrinking loop each column is tested before its own width
    // changes, so the columns that shrink are exactly those added to wide_sum. A column of exactly
    // 140 counts as narrow.
    auto wide = [&](size_t i) { return !flag_at(numeric, i) && c[i] > WIDE_COLUMN_FLOOR; };
    const float total = std::accumulate(c.begin(), c.end(), 0.0f);
    if (total > avail) {
        float wide_sum = 0, narrow_sum = 0;
        for (size_t i = 0; i < n; ++i) (wide(i) ? wide_sum : narrow_sum) += c[i];
        // With no wide column the sum is 0; the 1 keeps the division below defined.
        wide_sum = std::max(wide_sum, 1.0f);
        // When the narrow columns alone exceed avail the quotient is negative; the clamp makes it
        // 0 and the wide columns fall to their floor of 140.
        const float f = std::clamp((avail - narrow_sum) / wide_sum, 0.0f, 1.0f);
        for (size_t i = 0; i < n; ++i) {
            if (wide(i)) c[i] = std::max(c[i] * f, WIDE_COLUMN_FLOOR);
        }
    }
    // Has to come before the flex column is used as an index, because flex_column answers 0 for an
    // empty list too.
    if (n == 0) return c;
    const size_t flex = flex_column(widths, numeric);
    float others = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i != flex) others += c[i];
    }
    // Spare room may take the flex column past the cap: widths 80 and 200 with avail 780 make it
    // 700. When room is short the floor wins and the sum exceeds avail: with avail 300, others 200
    // and a flex column shrunk to 140 the total is 340, and the table scrolls sideways.
    c[flex] = std::max(avail - others, std::min({c[flex], widths[flex], FLEX_COLUMN_FLOOR}));
    return c;
}

// ---- 2. Rows ----------------------------------------------------------------

std::vector<size_t> displayed_rows(const ReportTable& table) {
    // A single flag carries the state of the last Group row passed, so rows before the first group
    // are shown and a folded group hides Heading and Total rows too. For Normal, Group (folded),
    // Normal, Group, Normal the result is 0, 1, 3, 4. The folded set holds indices into
    // table.rows, not positions in this list.
    std::vector<size_t> shown;
    shown.reserve(table.rows.size());
    bool hiding = false;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        if (table.rows[i].style == RowStyle::Group) {
            hiding = table.collapsed_rows.contains(i);
            shown.push_back(i);
        } else if (!hiding) {
            shown.push_back(i);
        }
    }
    return shown;
}

// Five rows give 165 + 40 = 205; eleven give 403, and from twelve on the cap of 420 holds.
float voucher_table_height(size_t rows) {
    return std::min(33.0f * static_cast<float>(rows) + 40.0f, 420.0f);
}

// ---- 3. Drawing -------------------------------------------------------------

namespace {

// Moves the cursor down so that content `height` high (a line of the
// current font when 0) sits in the middle of the row.
void centre_vertically(float row_height, float height = 0) {
    // The cursor of a fresh cell already stands below the top padding, so only the height between
    // the paddings is shared out. Content taller than that starts at the top instead of moving up.
    // With height 0 the current font decides, so the cell's font must be pushed before the call.
    const float cell = row_height - 2 * ImGui::GetStyle().CellPadding.y;
    const float gap = (cell - (height > 0 ? height : ImGui::GetTextLineHeight())) / 2;
    if (gap > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gap);
}

// A label in the rest of the cell, cut with "…" (and whole in a tooltip)
// when it is longer; right-aligned when asked.
void cell_text(std::string_view text, std::optional<ImU32> colour, bool right = false) {
    const float room = ImGui::GetContentRegionAvail().x;
    // The shift happens only when the text fits. A longer figure starts at the left edge and is
    // cut to the same room as any other text.
    if (right) {
        const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
        if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
    }
    draw_cut_text(text, room, colour);
}

// A text wrapped within the rest of the cell.
void wrapped_cell_text(std::string_view text, std::optional<ImU32> colour) {
    // The wrap position is an x within the window, not a width, hence the cursor plus the room
    // left.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    log_item(text);
}

// Whether the row's cell in the wrap column wraps: group titles stay one
// clickable line.
bool wraps(const ReportTable& table, size_t row, const ReportTableLayout& layout, size_t j) {
    // Asked both when the heights are computed and when the cells are drawn, so that a row gets
    // extra height exactly when its cell really wraps.
    return layout.wrap_column && *layout.wrap_column == j && !column_is_numeric(table, j) &&
           table.rows[row].style != RowStyle::Group;
}

}  // namespace

// The row style is applied first and the minus sign last, so a negative figure in a Heading, Total
// or Warning row keeps that row's font and changes only its colour. The test looks at the first
// character of the text: "-250.00" turns negative, "(250.00)" does not. A colour left unset lets
// cell_text and the link branch choose their own default.
ReportCellLook report_cell_look(const ReportTable& table, size_t row, size_t j,
                                const ThemePalette& p) {
    const ReportRow& r = table.rows[row];
    ReportCellLook look;
    switch (r.style) {
        case RowStyle::Normal:
            break;
        case RowStyle::Heading:
        case RowStyle::Group:
            look = {FontFamily::Semibold, GROUP_SIZE, j == 0 ? p.accent : p.text};
            break;
        case RowStyle::Total:
            look = {FontFamily::Semibold, CELL_SIZE, p.text};
            break;
        case RowStyle::Warning:
            look.colour = p.warn;
            break;
    }
    if (column_is_numeric(table, j) && j < r.cells.size() && r.cells[j].starts_with('-')) {
        look.colour = p.bad;
    }
    return look;
}

namespace {

// The height of each row (pixels) when the wrap column is `width` pixels
// wide: the uniform height, or more for a text that takes several lines,
// with the same margins as a one-line row.
std::vector<float> wrapped_heights(const ReportTable& table, const ReportTableLayout& layout,
                                   float width, float row_height, const ThemePalette& p) {
    const float ppp = pixels_per_point();
    const size_t j = *layout.wrap_column;
    // Indexed by row of table.rows, hidden rows included, so folding a group needs no new heights.
    // Rows that don't wrap, have no such cell or hold an empty text keep the uniform height.
    std::vector<float> heights(table.rows.size(), row_height);
    for (size_t i = 0; i < table.rows.size(); ++i) {
        if (!wraps(table, i, layout, j) || j >= table.rows[i].cells.size()) continue;
        const std::string& text = table.rows[i].cells[j];
        if (text.empty()) continue;
        const ReportCellLook look = report_cell_look(table, i, j, p);
        ImFont* font = family_font(look.family, look.size);
        if (font == nullptr) continue;
        const float size = look.size * ppp;
        const float line = size;  // the font's line height at that size
        const float high =
            font->CalcTextSizeA(size, FLT_MAX, width, text.data(), text.data() + text.size()).y;
        // Taking one line off the uniform height leaves the margins. With rows of 30 and a line of
        // 14, three lines are 42 high and the row 42 + 30 - 14 = 58, while one line comes to 30
        // again.
        heights[i] = std::max(row_height, std::ceil(high) + row_height - line);
    }
    return heights;
}

void draw_data_table_header(const ReportTable& table, const ThemePalette& p) {
    const float height = REPORT_HEADER_HEIGHT * pixels_per_point();
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    // Pushed before the captions are centred, since centre_vertically reads the line height of the
    // current font.
    ScopedFont font(FontFamily::Semibold, CAPTION_SIZE);
    for (size_t i = 0; i < table.columns.size(); ++i) {
        ImGui::TableSetColumnIndex(static_cast<int>(i));
        centre_vertically(height);
        cell_text(table.columns[i], p.muted, column_is_numeric(table, i));
    }
}

// Draws one row's cells; a click on a link cell sets clicked, a click on a
// group's cell toggles the group.
void draw_data_table_row(const ReportTable& table, const ReportTableLayout& layout, size_t index,
                         size_t position, float row_height, const ThemePalette& p, RowLink& clicked,
                         bool& toggled) {
    // Here index is the row in table.rows, used for the data and the folded set, and position its
    // place among the shown rows, used for the stripes alone; the stripes thus keep alternating
    // when a group above is folded.
    const ReportRow& row = table.rows[index];
    ImGui::TableNextRow(0, row_height);
    if (position % 2 == 0) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, p.faint);
    const bool total = row.style == RowStyle::Total;
    // The second background layer is painted over the first, so the total's tint lies on top of a
    // stripe rather than replacing it.
    if (total) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, p.accent_soft);
    const bool group = row.style == RowStyle::Group;
    const bool folded = group && table.collapsed_rows.contains(index);
    std::string shown;
    const size_t n = std::min(table.columns.size(), row.cells.size());
    for (size_t j = 0; j < n; ++j) {
        ImGui::TableSetColumnIndex(static_cast<int>(j));
        const bool numeric = column_is_numeric(table, j);
        const std::string& cell = row.cells[j];
        const ReportCellLook look = report_cell_look(table, index, j, p);
        // The line above a total is drawn piece by piece, each reaching over the cell's padding on
        // both sides. It has to come before the text is centred, because its height is taken from
        // the untouched cursor.
        if (total) {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float pad = ImGui::GetStyle().CellPadding.x;
            const float top = at.y - ImGui::GetStyle().CellPadding.y;
            ImGui::GetWindowDrawList()->AddLine(
                ImVec2(at.x - pad, top), ImVec2(at.x + ImGui::GetContentRegionAvail().x + pad, top),
                p.border);
        }
        // Pushed only for a cell that differs from the body font, and held until the end of this
        // pass of the loop, so the measuring, the centring and the text all use it; the continue
        // below releases it as well.
        std::optional<ScopedFont> font;
        if (look.family != FontFamily::Proportional || look.size != CELL_SIZE) {
            font.emplace(look.family, look.size);
        }
        if (wraps(table, index, layout, j)) {
            const float room = ImGui::GetContentRegionAvail().x;
            // The width is kept at 1 or more because the toolkit takes a wrap width of 0 as no
            // wrapping. The continue passes over the branches below, so a wrapped cell is plain
            // text without a link.
            const float high = ImGui::CalcTextSize(cell.data(), cell.data() + cell.size(), false,
                                                   std::max(room, 1.0f))
                                   .y;
            centre_vertically(row_height, high);
            wrapped_cell_text(cell, look.colour);
            continue;
        }
        centre_vertically(row_height);
        // Every cell of a Group row reacts to hover and click, but only the first bears the
        // marker.
        if (group) {
            shown.clear();
            if (j == 0) shown = folded ? FOLDED_GROUP : OPEN_GROUP;
            shown += cell;
            cell_text(shown, look.colour);
            if (ImGui::IsItemHovered()) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                    // erase returns 0 when the row was not in the set, in which case it is folded
                    // now. The list of shown rows stays as it is for the rest of the frame,
                    // because the caller is still walking through it.
                    if (!table.collapsed_rows.erase(index)) table.collapsed_rows.insert(index);
                    toggled = true;
                }
            }
        } else if (numeric) {
            cell_text(cell, look.colour, true);
        } else if (j == 0 && row.link.kind != RowLink::Kind::None) {
            // A link is in the accent colour unless the row's look sets one, such as the warning
            // colour; the underline on hover follows the same choice.
            cell_text(cell, look.colour.value_or(p.accent));
            if (ImGui::IsItemHovered()) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                const ImVec2 min = ImGui::GetItemRectMin();
                const ImVec2 max = ImGui::GetItemRectMax();
                ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max,
                                                    look.colour.value_or(p.accent));
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicked = row.link;
            }
        } else {
            cell_text(cell, look.colour);
        }
    }
}

// The rows of a table whose heights differ: only those in view are drawn,
// the rest stand as two blank rows of their total height above and below.
void draw_rows_of_heights(const ReportTable& table, const ReportTableLayout& layout,
                          const std::vector<size_t>& shown, const std::vector<float>& heights,
                          const ThemePalette& p, RowLink& clicked, bool& toggled) {
    // Heights are summed from the top of the body, so top and the scroll position share one
    // origin. The frozen header covers part of the window and is taken off the visible height.
    const float header = REPORT_HEADER_HEIGHT * pixels_per_point();
    const float view_top = ImGui::GetScrollY();
    const float view_bottom = view_top + ImGui::GetWindowHeight() - header;
    float top = 0;
    float skipped = 0;
    size_t k = 0;
    // Passes over rows that end above the view. With heights 30, 58, 30 and a scroll of 40 the
    // first is skipped, and the second, reaching to 88, is the first one drawn.
    for (; k < shown.size() && top + heights[shown[k]] < view_top; ++k) {
        top += heights[shown[k]];
    }
    skipped = top;
    if (skipped > 0) ImGui::TableNextRow(0, skipped);
    for (; k < shown.size() && top <= view_bottom; ++k) {
        const float height = heights[shown[k]];
        // k counts the skipped rows too, so a row keeps its stripe while the table scrolls.
        draw_data_table_row(table, layout, shown[k], k, height, p, clicked, toggled);
        top += height;
    }
    // Without this filler the body would end at the last drawn row, and the scroll range would
    // shrink to what has been laid out.
    float below = 0;
    for (; k < shown.size(); ++k) below += heights[shown[k]];
    if (below > 0) ImGui::TableNextRow(0, below);
}

}  // namespace

RowLink draw_report_table(const ReportTable& table, const ReportTableLayout& layout) {
    RowLink clicked;  // the last link clicked in this frame
    const size_t n = table.columns.size();
    if (n == 0) return clicked;
    const ThemePalette& p = palette_for();
    const float ppp = pixels_per_point();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (!table.shown_rows) table.shown_rows = displayed_rows(table);
    // Refers into the table's own cache, so shown_rows must not be reset while the rows are being
    // drawn.
    const std::vector<size_t>& shown = *table.shown_rows;
    const float row_height = REPORT_ROW_HEIGHT * ppp + style.ItemSpacing.y;
    const bool wrapping = layout.wrap_column && *layout.wrap_column < n;

    const std::vector<float> measured = cached_column_widths(table, toolkit_text_width);
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // Columns are one pixel apart besides their padding.
    const float gaps = static_cast<float>(n);
    // Takes pixels and returns points: the fitting works in points, so the region less the gaps
    // and the spacing are both divided by the scale.
    auto fit = [&](float width) {
        return fit_column_widths(measured, table.numeric, (width - gaps) / ppp,
                                 style.ItemSpacing.x / ppp);
    };
    // A body taller than the space has a scroll bar, which takes its width
    // from the columns rather than scrolling them sideways. Wrapped rows
    // keep its room always: their height depends on the width, and the
    // rows are laid out again only when the width changes.
    const float header = REPORT_HEADER_HEIGHT * ppp;
    const bool scrolls =
        wrapping || header + static_cast<float>(shown.size()) * row_height > room.y;
    const std::vector<float> fitted = fit(scrolls ? room.x - style.ScrollbarSize : room.x);
    if (wrapping) {
        const float width = fitted[*layout.wrap_column] * ppp;
        auto& cache = table.wrapped_row_heights;
        // Compared exactly: any change of the column's pixel width lays the texts out again, and
        // an unchanged width reuses the stored heights.
        if (!cache || cache->first != width) {
            cache.emplace(width, wrapped_heights(table, layout, width, row_height, p));
        }
    }

    ImGui::BeginChild("tbl_h", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
    // The header row has no fill of its own: neither striped nor selected.
    ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, IM_COL32(0, 0, 0, 0));
    const ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    if (ImGui::BeginTable("report", static_cast<int>(n), flags)) {
        for (size_t i = 0; i < n; ++i) {
            // The ids show no text and are numbered, so equal captions don't clash; the captions
            // themselves come from draw_data_table_header.
            const std::string column_id = "##c" + std::to_string(i);
            ImGui::TableSetupColumn(
                column_id.c_str(),
                ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize |
                    ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_NoHide,
                fitted[i] * ppp);
        }
        // Sideways the first column stays, as the header does downwards.
        ImGui::TableSetupScrollFreeze(1, 1);
        draw_data_table_header(table, p);

        bool toggled = false;  // the list is made again after the loop
        // The clipper reckons with one height for all rows, so it serves only the uniform case;
        // wrapped rows find their visible range by adding up heights.
        if (wrapping) {
            draw_rows_of_heights(table, layout, shown, table.wrapped_row_heights->second, p,
                                 clicked, toggled);
        } else {
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(shown.size()), row_height);
            while (clipper.Step()) {
                for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
                    const size_t position = static_cast<size_t>(k);
                    draw_data_table_row(table, layout, shown[position], position, row_height, p,
                                        clicked, toggled);
                }
            }
        }
        // Done only after the last use of shown, which this leaves dangling; the next draw builds
        // the list from the changed set.
        if (toggled) table.shown_rows.reset();
        ImGui::EndTable();
    }
    // The colour and the child are closed whether or not the table opened, while EndTable belongs
    // to a successful BeginTable only.
    ImGui::PopStyleColor();
    ImGui::EndChild();
    return clicked;
}

}  // namespace qm
