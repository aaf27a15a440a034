// The statements of a period: trial balance, profit and loss, balance sheet
// and balances brought forward. Income, expenses and drawings are closed
// into the Capital Account when a statement is built; no closing voucher is
// ever posted for it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "reports/balances.h"
#include "reports/report_table.h"
#include "result.h"

namespace qm {

Result<ReportTable> build_trial_balance_table(Book& book, Date from, Date to);
Result<ReportTable> build_profit_loss_table(Book& book, Date from, Date to);
Result<ReportTable> build_balance_sheet_table(Book& book, Date from, Date to);
Result<ReportTable> build_openings_table(Book& book, Date from);

// The next account of balances at or after index that the balance sheet
// lists as such (not income or expense, not CAPITAL or DRAWINGS); none at
// the end. index moves past the account returned.
std::optional<AccountBalance> next_balance_sheet_account(
    const std::vector<AccountBalance>& balances, size_t& index, int64_t capital_id,
    int64_t drawings_id);

}  // namespace qm
