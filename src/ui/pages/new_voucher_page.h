// The New voucher page: a voucher typed by hand (date, type, narration and
// lines of an account with a debit or a credit), posted as a manual voucher
// without a rebuild. The form lives in the App so that it survives page
// switches; every outcome goes to the status line.
//
// Contents:
//   1. the form's rules (filling, totals, the balance text, the save)
//   2. drawing
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "ui/pages/entry_amounts.h"

namespace qm {

// ---- 1. The form ------------------------------------------------------------

// The four voucher types, in the order the type control offers them.
inline constexpr std::string_view VOUCHER_TYPES[] = {"Journal", "Payment", "Receipt", "Contra"};

// Sets the whole form afresh when its line list is empty: today's date as
// DD-MM-YYYY, "Journal", no narration, two empty lines. Otherwise leaves it.
void prepare_voucher_form(VoucherForm& form);

// The typed debits and credits of every line (unreadable texts count 0).
AmountTotals voucher_form_totals(const VoucherForm& form);

// What the balance text says under the lines.
struct BalanceText {
    enum class Kind : uint8_t { None, Balanced, Difference };
    Kind kind = Kind::None;
    std::string text;  // "Balanced", "Difference ₹ {}" or empty
};
// Equal totals above zero: "Balanced"; equal and not above zero: nothing;
// else "Difference ₹ {}" of debit minus credit.
BalanceText voucher_balance_text(const AmountTotals& totals);

// Posts the form into the open book as a manual voucher, in one
// transaction: an unreadable date gives "enter the date as DD-MM-YYYY", an
// amount on a line without account "choose an account on every line with
// an amount", else post_voucher's text; on success the lines are emptied
// (the next frame fills the form afresh), the years are reloaded and the
// status line says "Voucher #{} saved". No rebuild runs.
void save_voucher_form(App& app);

// ---- 2. Drawing -------------------------------------------------------------

// The page body: fills the form when it is empty, reads the chart, draws
// the form card, then applies a removal and a save request in that order.
void draw_new_voucher_frame(App& app);
// The card: the head grid, the lines grid and the button row.
void draw_new_voucher_form(App& app, const std::vector<ChartAccountRow>& chart,
                           std::optional<size_t>& remove, bool& save);
// Date, type and narration ("vhvl").
void draw_new_voucher_header(VoucherForm& form);
// The lines ("vl") with their account choosers "vacc"+i and the total row;
// returns the totals of the boxes as drawn.
AmountTotals draw_new_voucher_lines(VoucherForm& form, const std::vector<ChartAccountRow>& chart,
                                    std::optional<size_t>& remove);

}  // namespace qm
