// The Corporate actions page: the splits, bonus issues, consolidations and
// amalgamations that concern the book's symbols, newest first; a fetch from
// the exchange on request; an amalgamation, split or bonus entered by hand;
// and the delete of a hand-entered action. Every change ends in one rebuild.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app.h"
#include "corporate/corporate_actions_entry.h"
#include "platform/repaint.h"

namespace qm {

// What starts the corporate-actions fetch (start_corporate_actions_fetch,
// or a stand-in of the tests): the App, the repaint handle, force.
using CorporateActionsFetchStarter = std::function<void(App&, const RepaintHandle&, bool)>;

// The page body: header, button row, note, the form card when the form is
// open and the list card; then the delete, at most one rebuild and the
// fetch that were asked for.
void draw_corporate_actions_page(App& app, const RepaintHandle& repaint,
                                 const CorporateActionsFetchStarter& start_fetch);
void draw_corporate_actions_page(App& app, const RepaintHandle& repaint);

// The button row: "Update from NSE" (or the spinner and "Fetching from
// NSE…" while the job runs), "Add amalgamation…" and "Add split or bonus…"
// (each opens its empty form when none is open) and the last-fetch label. True when the fetch was
// asked for.
bool draw_corporate_actions_buttons(App& app, std::optional<Date> last_fetch);

// What the form card asks of the page.
struct AmalgamationFormOutcome {
    bool rebuild = false;
    bool close = false;
};

// The form card: heading, hint, the "merger_form" fields, "Save & rebuild"
// and "Cancel", and the error in the warning colour.
AmalgamationFormOutcome draw_amalgamation_form(Book& book, AmalgamationForm& form);

// The split and bonus form card: heading, hint, the Split / Bonus choice,
// the "split_bonus_form" fields (symbol, ex-date, ratio new:old), "Save &
// rebuild" and "Cancel", and the error in the warning colour.
AmalgamationFormOutcome draw_split_bonus_form(Book& book, SplitBonusForm& form);

// The list card, or its empty text; the action whose Delete was clicked.
std::optional<CorporateAction> draw_corporate_actions_list(
    Book& book, const std::vector<CorporateAction>& actions);
// The "corporate_actions" table; Delete only on hand-entered rows, the
// frame's last click kept in clicked.
void draw_corporate_actions_table(Book& book, const std::vector<CorporateAction>& actions,
                                  std::optional<CorporateAction>& clicked);

}  // namespace qm
