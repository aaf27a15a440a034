// Each account's voucher lines summed per financial year and line segment,
// kept in the book's table account_year_totals so that the statements read
// the years before a period, and whole years, without visiting their lines.
//
// Triggers on voucher_lines and vouchers keep the table in step with every
// write: a line inserted, deleted or changed, a voucher inserted, deleted,
// re-dated or given another id. A line counts under the financial year of its
// voucher's date (1 April to 31 March, named by its start year); a line whose
// voucher is missing or whose date is not a "%Y-%m-%d" date counts under
// UNDATED_YEAR. The sums are held as 32-bit halves of the positive and of the
// negative amounts, which no number of lines short of 2^31 in one row can
// overflow, so no write ever fails on them and a row is exact whatever it
// holds.
//
// Bulk writers (the rebuild, the merged view) suspend the triggers, write,
// and refill the table in one grouped pass, which makes the triggers again;
// in one transaction, a failure in between rolls all of it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// Besides its row per year and segment, each account has one row of all its
// lines under EVERY_YEAR (segment ''), so that the years before a period
// are every year less those from the period on, which a statement of a
// recent year reads without the older years' rows.
inline constexpr int64_t EVERY_YEAR = 100000;
// The year of lines without a dated voucher, and of the mark a suspended
// table carries; above every real year and EVERY_YEAR, so that every read
// of recent years meets them.
inline constexpr int64_t UNDATED_YEAR = 100001;

// Creates the table and its triggers where they are missing; a table that
// was missing, or lost a trigger, is filled from the lines. Runs on every
// open of a book; on a book that has them it reads the schema only.
Status install_account_year_totals(Database& db);

// Drops the triggers and marks the table as out of step, so that readers
// pass it by until refill_account_year_totals.
Status suspend_account_year_totals(Database& db);

// Sums every line afresh into the table, in one grouped pass, and makes the
// triggers again.
Status refill_account_year_totals(Database& db);
// The same, and whether the pass saw every line's voucher: false when a
// line has none, and when the lines were summed by SQL, which does not
// tell.
Result<bool> refill_account_year_totals_seeing_vouchers(Database& db);

// One account's lines summed over the financial years before first_fy and
// over those from first_fy to before end_fy.
struct AccountSpanTotal {
    int64_t account_id = 0;
    Paise before = 0;
    Paise within = 0;
    bool operator==(const AccountSpanTotal&) const = default;
};

// Every account of the table with its sums, by account id, when the table
// can stand for the lines in the statements: it is in step, every line has
// a dated voucher, an integer account and amount and a text segment, and no
// sum over any set of lines can leave the range of Paise (all positive
// amounts together, and all negative ones, stay within it). None otherwise,
// and when the book has no such table: the statements then sum the lines.
Result<std::optional<std::vector<AccountSpanTotal>>> read_account_span_totals(Database& db,
                                                                              int64_t first_fy,
                                                                              int64_t end_fy);

// The lines of income and expense accounts in the financial years from
// first_fy to before end_fy summed per segment, by segment text. Only for a
// table read_account_span_totals found usable.
Result<std::vector<std::pair<std::string, Paise>>> read_income_expense_segment_totals(
    Database& db, int64_t first_fy, int64_t end_fy);

}  // namespace qm
