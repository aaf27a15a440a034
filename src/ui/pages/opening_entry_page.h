// The Opening balances entry page: the date the books begin from, and the
// balances the asset and liability accounts carry into the first year,
// stored as one manual "Opening" voucher balanced against Capital Account.
// Changing the date rebuilds the books; saving the balances does not.
//
// Contents:
//   1. the rows and the opening voucher
//   2. changing the start date and saving the balances
//   3. drawing
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "ui/pages/entry_amounts.h"

namespace qm {

// ---- 1. Rows ------------------------------------------------------------------

// The lowest-id manual voucher of type "Opening"; none when there is none
// or it cannot be read.
std::optional<int64_t> find_opening_voucher(Book& book);

// One row per asset or liability account that takes an opening balance (not
// Capital Account, Drawings, the two investment accounts, Suspense, the
// F&O accounts or a broker's ledger), in the chart's order, with the net of
// the opening voucher's lines for it as a debit or a credit text. An
// unreadable chart gives no rows; unreadable voucher lines give empty texts.
std::vector<OpeningBalanceRow> build_opening_rows(Book& book);

// "Debit ₹ {}  ·  Credit ₹ {}  ·  difference {} goes to Capital Account".
std::string opening_footer_text(const AmountTotals& totals);

// Fills the books-begin text with the book's start date when it is empty.
void refill_books_begin_text(App& app);

// ---- 2. Writes ----------------------------------------------------------------

// Sets the books' start date from the books-begin text and moves the
// opening voucher to it, both in one transaction, then rebuilds: "Books now
// begin from {}; books rebuilt", or "...; Rebuild failed: {}". An unreadable
// date gives "Enter the date as DD-MM-YYYY"; a failed write its error, with
// nothing changed.
void change_books_from(App& app);

// Replaces the opening voucher with the typed rows and a balancing Capital
// Account line, in one transaction: "Opening balances saved", "Opening
// balances cleared" when nothing is typed, or the error with the old
// voucher kept. Then the years are reloaded (which drops the rows); no
// rebuild runs.
void save_opening_balances(App& app);

// ---- 3. Drawing ---------------------------------------------------------------

// The page body: the header, the books-begin card, the balances card, then
// the change and the save requests.
void draw_opening_entry_page(App& app);
// The card with the "Books begin from" box and "Change".
void draw_books_begin_card(App& app, bool& change);
void draw_books_begin_editor(App& app, bool& change);
// The balances card: heading, the scrolled grid and the footer.
void draw_opening_balances_entry(App& app, bool& save);
// The grid "ob"; returns the totals of the boxes as drawn.
AmountTotals draw_opening_balances_grid(std::vector<OpeningBalanceRow>& rows);
// "Save opening balances" and the totals line.
void draw_opening_balances_footer(const AmountTotals& totals, bool& save);

}  // namespace qm
