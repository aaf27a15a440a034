// The central area of an open book: which page may show, the page's fade
// and slide on entry, then exactly one page. The twelve report pages are
// put together here from one cached table per page and year, with their
// toolbars, figures, table card, row links and CSV export; the Dashboard,
// Global P&L, Trade score and Rating pages are drawn in a scroll area that
// stretches when it is pulled past its ends.
//
// Contents:
//   1. what the pages show (pure)
//   2. the header row and title block
//   3. the rubber-band frame
//   4. the dispatcher and the export
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "platform/gui/frame_context.h"
#include "ui/report_data_table.h"

namespace qm {

struct ThemePalette;

// ---- 1. Pure ------------------------------------------------------------------

// The pages a merged view never shows: those that write to the book.
bool is_write_page(Page page);
// The twelve pages drawn from a report table.
bool is_report_page(Page page);

struct PageTitle {
    std::string title;
    std::string subtitle;
};
// The title and subtitle of a page's header row; a report page's subtitle
// is "{FY label}  ·  {from} to {to}" for the selected year.
PageTitle page_title(const App& app, Page page);

// The key the report cache is kept under for the page and the state.
std::string report_cache_key(const App& app);

// The line an empty report table shows instead of a bare header:
// "Nothing in {} for this page." with the selected year's label.
std::string empty_report_line(const App& app);

// How a report page's table is laid out: the Issues page's messages wrap.
ReportTableLayout report_table_layout(Page page);

// The key of what is shown, for the entry animation: never 0, different
// for another page or another selected year.
uint64_t page_entry_key(Page page, size_t selected_year);

// The extra space above a page while it enters: (1 - t) x 320 rounded,
// divided by 32 (10 points at the start, 0 at the end).
float page_entry_slide(float t);

// The rubber band's stretch after a wheel input of `wheel` points:
// s + wheel x 0.45 x max(1 - |s| / 110, 0), within -110..110.
float rubber_stretch_after(float stretch, float wheel);

// ---- 2. Header ----------------------------------------------------------------

// The title (semibold 22, text colour) and, when there is one, the
// subtitle under it (body size, muted).
void draw_page_title(std::string_view title, ImU32 title_colour, ImU32 subtitle_colour,
                     std::string_view subtitle);
// The title block at the left and the right side's widgets (right_width
// points wide) at the right edge, centred on the block; 12 points follow.
void draw_page_header_row(std::string_view title, std::string_view subtitle,
                          const ThemePalette& palette, float right_width,
                          const std::function<void()>& right);

// ---- 3. Rubber-band frame -----------------------------------------------------

// A vertical scroll area keyed by key whose content is pulled down (or up)
// by the wheel at its ends and springs back; body gets the stretch.
void draw_rubber_band_frame(const char* key, const std::function<void(float stretch)>& body);
// The Rating page inside its frame, every shape it draws moved by stretch.
void draw_rating_page_frame(float stretch, App& app);

// ---- 4. Dispatcher ------------------------------------------------------------

// Draws the current page of the open book, once per frame, from the
// central panel. Answers of the file dialog are taken here first.
void draw_current_page(App& app, FrameContext& ctx);

// While a file dialog is open the window keeps painting, dimmed behind an
// empty modal pop-up, and takes no input.
void block_input_while_dialog_open(const FileDialogs& dialogs);

// The end of an export: "Export cancelled", "Exported to {}" or "Export
// failed: {}" in the status line.
void finish_csv_export(App& app, const ReportTable& table,
                       const std::optional<std::filesystem::path>& chosen);

}  // namespace qm
