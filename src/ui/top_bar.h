// The top bar of an open book (its name, PAN and treatment or merged-view
// chips, then "Close", the theme switch and the financial-year chooser from
// the right) and the status bar with its flashing status line.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

#include "app.h"

namespace qm {

// Whether the page shows the financial-year chooser.
bool page_has_year_chooser(Page page);

// "FY 2024-25" for the year that starts on 1 April 2024.
std::string financial_year_label(const FinancialYear& year);

// The wizard that adds a year to the open book: the recent year starts the
// book lacks, the year after its latest chosen when that is among them,
// else the first, else 1 April 2000.
AccountWizard add_year_wizard(const std::vector<FinancialYear>& years);

// The popup rows of the chooser; sets add_year when "+ Add financial year…"
// (never offered in a merged view) was clicked.
void draw_financial_year_menu(const std::vector<std::string>& labels, size_t& selected, bool merged,
                              bool& add_year);

void draw_top_bar(App& app);

// The status line: slides 6 points into place and fades from the accent to
// the muted colour over 1.2 s whenever its text changes.
void draw_status_line(const std::string& status_line, ImU32 muted, ImU32 accent);
void draw_status_bar(App& app, const std::string& status_line, ImU32 muted, ImU32 accent);

// The colour a of b by share t of b, per channel, rounded and clamped.
ImU32 blend_colour(ImU32 a, ImU32 b, float t);

}  // namespace qm
