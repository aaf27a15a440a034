// The side panels: the navigation of an open book (brand, the grouped
// pages of the navigation table with the Issues count, the selection pill,
// all in a rubber-band scroll area) and the home screen's column of
// sections with the theme switch at its foot.
#pragma once

#include <cstddef>
#include <string>

#include "app.h"
#include "platform/gui/frame_context.h"
#include "ui/theme.h"

namespace qm {

// The label of an entry: "Issues  ({})" with the count when it is not 0.
std::string nav_entry_label(Page page, std::string_view label, size_t issue_count);

// Whether the entry shows as the current page (Browser counts as Import).
bool nav_entry_selected(Page entry, Page current);

// A click on an entry: in a merged view a write page waits for the
// chooser (pending_merged_page); otherwise the page changes and the report
// cache is dropped.
void apply_nav_click(App& app, Page entry);

// The number of WARN issues of the selected year; 0 without a book or when
// the query fails.
size_t warn_issue_count(App& app);

void draw_nav_content(float stretch, App& app, const ThemePalette& palette, size_t issue_count);
// Both panels open with the brand lockup, loaded through the window (none
// in headless frames: the lockup's fallback).
void draw_nav_panel(App& app, WindowControl* window);
void draw_home_nav(App& app, WindowControl* window);

}  // namespace qm
