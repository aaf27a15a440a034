// The Charge check page: each trade-book day of the selected year with its
// estimated settlement against the broker ledger's, their difference and a
// status, and the override window in which the user enters a day's charges
// as printed on its contract note ("Save & rebuild") or returns the day to
// the estimate. A merged view only reads: it offers no "Charges…".
//
// What is shown and saved is worked out in charges/charge_check.h; this
// file draws it and acts on the buttons after drawing.
#pragma once

#include <optional>
#include <vector>

#include "app.h"
#include "charges/charge_check.h"

namespace qm {

// What the override window's buttons asked for in a frame.
enum class ChargeOverrideAction : uint8_t { None, Save, BackToEstimate };

// Takes the editor out of the App and acts on the action: "Save & rebuild"
// writes the changed or entered heads, "Back to estimate" none (both
// replace the day's stored overrides in one transaction), then the books
// are rebuilt. An amount that does not read puts the editor back with
// "{head}: '{typed}' is not an amount"; a database error is the status
// line and nothing is rebuilt; an unknown segment saves nothing.
void act_on_charge_override(App& app, ChargeOverrideAction action);

// Draw pieces.
// The header's check box "Only differences".
void draw_only_differences_toggle(bool& only_differences);
// The grid "chk" of the rows (the unflagged ones left out when only
// differences are shown); a "Charges…" click (not in a merged view) gives
// the row's editor.
void draw_charge_check_table(Book& book, const std::vector<ChargeCheckRow>& rows,
                             bool only_differences, bool merged,
                             std::optional<ChargeOverrideEditor>& opened);
// The override window over the page; closing it drops the editor.
void draw_charge_override_editor(App& app);
void draw_charge_override_body(ChargeOverrideEditor& editor, ChargeOverrideAction& action);
void draw_charge_override_rows(ChargeOverrideEditor& editor);
void draw_charge_override_buttons(ChargeOverrideAction& action);

// The page, drawn into the current area: header, summary, the grid in its
// card, then the override window.
void draw_charge_check_page(App& app);

}  // namespace qm
