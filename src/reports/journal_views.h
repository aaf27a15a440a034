// The two pages that list vouchers: the day book of a period, filtered by a
// search text, and the ledger of one account with its opening, running and
// closing balances.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "reports/report_table.h"
#include "result.h"

namespace qm {

// One voucher of the day book.
struct DayBookRow {
    int64_t id = 0;
    Date date{};  // 1970-01-01 when the stored date does not read
    std::string vtype;
    std::string narration;
    std::string source;
    Paise amount = 0;  // the voucher's debit total
    bool operator==(const DayBookRow&) const = default;
};

// The lines of one voucher and one memo on the ledger's account.
struct LedgerRow {
    std::string date;  // "%Y-%m-%d" as stored
    int64_t voucher_id = 0;
    std::string vtype;
    std::string narration;
    std::string memo;
    Paise amount = 0;                    // debit positive
    std::optional<std::string> against;  // the largest other account, if any
    int64_t others = 0;                  // distinct other accounts
    bool operator==(const LedgerRow&) const = default;
};

Result<DayBookRow> map_day_book_row(Statement& row);
Result<LedgerRow> map_ledger_row(Statement& row);
Result<std::vector<LedgerRow>> collect_ledger_rows(Statement& statement);

// The vouchers dated from..to whose narration or type contains the search
// text (trimmed; SQL LIKE wildcards act as such), by date and id.
Result<std::vector<DayBookRow>> day_book_rows(Book& book, Date from, Date to,
                                              std::string_view search);
// Those vouchers as the day book page.
Result<ReportTable> build_day_book_table(Book& book, Date from, Date to, std::string_view search);

// The ledger of the account for from..to. Income, expense and drawings
// accounts open at 0 on 1 April of from's financial year; the others carry
// their whole history, and the Capital Account also takes in every earlier
// year's income, expenses and drawings. Without an account: the columns and
// the note "Choose an account above.".
Result<ReportTable> build_ledger_table(Book& book, Date from, Date to,
                                       std::optional<int64_t> account_id);

}  // namespace qm
