// The charge check of trade-book days: each day's estimated settlement
// (tb_notes, written by the rebuild) against the broker ledger's, and the
// charge overrides a user enters for a day from its contract note, which
// every later rebuild uses in place of the estimate.
//
// Contents:
//   1. the check rows: the query, a row, the flag and status rules, counts
//   2. the charges text
//   3. the override editor: built from a row, its totals, its changes and
//      the save
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charges/charge_overrides.h"
#include "dates/date.h"
#include "db/database.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// ---- 1. Check rows --------------------------------------------------------------

// The check query: the tb_notes rows of ?1..?2 ("%Y-%m-%d") with their
// account labels, by date, client code and segment.
extern const std::string_view CHARGE_CHECK_QUERY;

// One row of the check query.
struct ChargeCheckRow {
    int64_t broker_account_id = 0;
    std::string account_label;  // broker code, a blank, client code
    std::string trade_date;     // as stored, "%Y-%m-%d"
    std::string segment;        // as stored
    int64_t trades = 0;
    Paise estimated_net = 0;
    std::optional<Paise> ledger_net;  // none when the ledger has no settlement
    std::string charges;              // "HEAD=paise" items joined by ";"
    bool corrected = false;
    Paise taken = 0;

    bool operator==(const ChargeCheckRow&) const = default;
};

// Reads columns 0 to 9 of the check query's current row.
Result<ChargeCheckRow> read_charge_check_row(Statement& row);

// The rows of the days from..to through the book's statement cache; any
// error of the statement or of a row gives no rows.
std::vector<ChargeCheckRow> load_charge_check_rows(Book& book, Date from, Date to);

// Flagged: no ledger figure, or |ledger - estimate - taken| above 100 paise.
bool charge_check_flagged(const ChargeCheckRow& row);

// ledger - estimate, none without a ledger figure (saturated at the ends of
// the 64-bit range).
std::optional<Paise> charge_check_difference(const ChargeCheckRow& row);

// The STATUS cell, in the order the rules are tested.
enum class ChargeCheckStatus : uint8_t { NotInLedger, CheckCharges, Corrected, LedgerFigure, Ok };
ChargeCheckStatus charge_check_status(const ChargeCheckRow& row);
// "not in ledger", "check charges", "corrected", "ledger figure", "ok".
std::string_view charge_check_status_text(ChargeCheckStatus status);

// The counts over all rows of the year: N rows, T whose taken is not 0, D
// flagged.
struct ChargeCheckCounts {
    int64_t notes = 0;
    int64_t taken = 0;
    int64_t differing = 0;
    bool operator==(const ChargeCheckCounts&) const = default;
};
ChargeCheckCounts count_charge_check_rows(const std::vector<ChargeCheckRow>& rows);

// The line above the grid with the three counts.
std::string charge_check_summary(const ChargeCheckCounts& counts);

// The DATE cell: the stored date as "%d-%m-%Y" (01-01-1970 when it does
// not read).
std::string charge_check_date_text(std::string_view trade_date);

// ---- 2. Charges text ------------------------------------------------------------

// The nine heads an override is kept under, in the editor's order.
inline constexpr std::array<std::string_view, 9> CHARGE_OVERRIDE_HEADS = {
    "BROKERAGE", "EXCH", "CLEARING", "SEBI", "STT", "CTT", "STAMP", "OTHER", "GST"};

struct ChargeHeadAmount {
    std::string_view head;  // one of CHARGE_OVERRIDE_HEADS
    Paise amount = 0;
    bool operator==(const ChargeHeadAmount&) const = default;
};

// One step over a charges text: the next readable "NAME=AMOUNT" piece of
// rest (pieces split at ";"; an empty piece, one without "=" or one whose
// amount is not an optional sign and digits within 64 bits is passed
// over), and rest moved past it; none at the end. NAME is compared exactly
// with the code text of each head (GST's is "IGST"); any other name is
// OTHER.
std::optional<ChargeHeadAmount> next_charge_head_amount(std::string_view& rest);

// Rupees with exactly two decimals, "-" before a negative amount, no
// grouping: 12345 gives "123.45", -50 gives "-0.50".
std::string plain_rupees_text(Paise amount);

// ---- 3. Override editor ---------------------------------------------------------

struct ChargeOverrideRow {
    std::string head;           // one of CHARGE_OVERRIDE_HEADS
    std::string estimate_text;  // the estimate in rupees as first shown
    std::string typed_text;     // what the user edits
    bool entered = false;       // an override of this head is stored
    bool operator==(const ChargeOverrideRow&) const = default;
};

// The open override window of one broker account, day and segment.
struct ChargeOverrideEditor {
    int64_t broker_account_id = 0;
    std::string account_label;
    Date trade_date{};
    std::string segment;  // as read
    Paise estimated_net = 0;
    std::optional<Paise> ledger_net;
    std::vector<ChargeOverrideRow> rows;  // the nine heads in order
    bool operator==(const ChargeOverrideEditor&) const = default;
};

// The editor of a check row: each head's first amount in the charges text
// (else 0) as both texts, "entered" where an override of the head is stored
// (none when they cannot be read or the segment is unknown).
ChargeOverrideEditor build_charge_override_editor(Book& book, const ChargeCheckRow& row);

// The figures under the grid: the estimate and typed totals (a blank typed
// text counts 0, one that does not read too, but then valid is false).
struct ChargeOverrideTotals {
    Paise estimate_total = 0;
    Paise typed_total = 0;
    bool valid = true;
};
ChargeOverrideTotals charge_override_totals(const ChargeOverrideEditor& editor);

// "Net with these charges: {}   ·   ledger: {}   ·   difference: {}".
std::string charge_override_net_line(const ChargeOverrideEditor& editor);

// The overrides "Save & rebuild" writes, in head order: every head already
// entered or whose trimmed typed text differs from its estimate, at 0 when
// blank. Fails with "{head}: '{typed}' is not an amount".
Result<std::vector<ChargeOverride>> charge_override_changes(const ChargeOverrideEditor& editor);

// Replaces the overrides of the account, day and segment with changes in
// one transaction (none leaves the estimate). Fails, changing nothing,
// with the database's text.
Status save_charge_overrides(Book& book, int64_t broker_account_id, Date trade_date,
                             Segment segment, const std::vector<ChargeOverride>& changes);

}  // namespace qm
