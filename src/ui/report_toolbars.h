// The pieces of a report page around its table: the "Export CSV" button,
// the day book's search box, the account ledger's account chooser, the
// figure cards, the Holdings page's note row with its details switch, and
// the card that holds the table.
//
// The interactive pieces only record a choice in the application state (or
// a flag of the page) and drop the cached table when an input of it
// changed; the page builds and exports tables, never these.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "reports/report_table.h"
#include "ui/report_data_table.h"

namespace qm {

struct ThemePalette;

// press_button "Export CSV"; the flag is whether it was clicked this frame.
void draw_export_csv_button(bool& export_requested);

// "Search" and a 280-wide text box on the search text with the hint
// "narration or type"; a change drops the cache.
void draw_day_book_search(std::string& search, std::optional<ReportCache>& cache);

// The name of the account with that id in the list; none when no id is
// chosen or the list lacks it.
std::optional<std::string> chosen_account_name(const std::vector<ChartAccountRow>& accounts,
                                               std::optional<int64_t> chosen);

// Fills an open account chooser: each group's name as a caption where it
// changes, then one item per account ("   " and its name), selected when it
// is the chosen one; a click chooses it.
void draw_account_picker_items(const std::vector<ChartAccountRow>& accounts,
                               std::optional<int64_t>& chosen);

// "Account" and a 380-wide combo box "ledger_acc" (its list at most 480
// high) showing the chosen name or "Choose an account"; a different choice
// afterwards drops the cache.
void draw_ledger_account_chooser(const std::optional<std::string>& chosen_name,
                                 const std::vector<ChartAccountRow>& accounts,
                                 std::optional<int64_t>& ledger_account,
                                 std::optional<ReportCache>& cache);

// The colour of a figure's value: good above zero, bad below, else text.
ImU32 report_figure_colour(const ReportFigure& figure, const ThemePalette& palette);

// The table's figure cards in one row that wraps, 10 points apart.
void draw_report_figures(const ReportTable& table, const ThemePalette& palette);
// One card: fill, 1-point border, corner radius 8, margin 14 x 8.
void draw_report_figure_card(const ReportFigure& figure, const ThemePalette& palette);
// The card's label (semibold 10.5, muted) over its value (semibold 16).
void draw_report_figure_text(const ReportFigure& figure, const ThemePalette& palette);

// The table's note (12.5, muted, drawn even when empty) and at the row's
// right end the details switch.
void draw_holdings_note_row(const ReportTable& table, bool& details);
// press_checkbox "Details (lots by broker)" on the switch.
void draw_holdings_details_toggle(bool& details);

// Draws the table (laid out as the page asks) and stores the link clicked
// this frame in the slot.
void draw_page_report_table(const ReportTable& table, RowLink& clicked,
                            const ReportTableLayout& layout = {});

// A one-line text box on a text that grows as it is typed into; true when
// the text changed this frame.
bool text_box(const char* id, const char* hint, std::string& text, float width_points);

}  // namespace qm
