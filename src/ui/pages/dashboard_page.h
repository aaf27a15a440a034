// The Dashboard: the selected financial year at a glance. The headline
// figures as cards that fade in and count up, each broker ledger's
// closing against the books, and the warnings of the last rebuild with a
// link to the Issues page. Read again whenever the book was written since
// the last frame (its change mark moved) or another year is shown; nothing
// is written.
//
// `stretch` is the rubber-band offset: every shape the page draws moves
// down by it.
#pragma once

#include <string>
#include <vector>

#include "app.h"
#include "db/book.h"
#include "db/book_settings.h"
#include "engine/ledger_checks.h"
#include "money/money.h"
#include "reports/holdings.h"

namespace qm {

// One card.
struct DashboardFigure {
    const char* label = "";
    Paise amount = 0;
    bool coloured = false;
    bool operator==(const DashboardFigure&) const = default;
};

// The cards of the year: net profit (left out when its query fails), the
// account figures of the book's treatment, holdings at cost. A failing
// query counts as zero.
std::vector<DashboardFigure> dashboard_figures(Book& book, const FinancialYear& year);

// The issues of the year whose severity is exactly "WARN", in the query's
// order; none when the query fails.
std::vector<IssueRow> dashboard_warnings(Book& book, const FinancialYear& year);

// The ledger line under a broker account: "Matches broker ledger (₹ {})"
// within 100 paise, else "Broker ledger ₹ {} — difference ₹ {}"; matched
// tells which.
std::string ledger_check_line(const LedgerClosingCheck& check, bool& matched);

// The card width for the available width: max((available − 28) / 3, 180).
float dashboard_card_width(float available);

// The amount shown while counting up: p × amount rounded half away from
// zero while p < 1, then the amount.
Paise counted_amount(Paise amount, float progress);

void draw_dashboard_page(App& app, float stretch);

}  // namespace qm
