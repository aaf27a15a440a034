// Posting and deleting vouchers: the one place their SQL lives. post_voucher
// opens no transaction of its own; the rebuild and the voucher window wrap
// it in theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// One line of a voucher to post.
struct VoucherLineDraft {
    std::string segment;  // segment code, or empty
    std::string memo;     // may be empty
    int64_t account_id = 0;
    Paise amount = 0;  // debit positive, credit negative
};

// A voucher to post.
struct VoucherDraft {
    Date date;
    std::string vtype;
    std::string narration;
    std::string source = "MANUAL";  // "MANUAL", or a rebuild code: OPENING, CN, TB, LEDGER, MTM
    std::string source_ref;         // may be empty
    std::vector<VoucherLineDraft> lines;
};

// The checks post_voucher makes before it writes anything: fails with
// "voucher does not balance (difference {} paise)" or "voucher has no
// amounts".
Status check_voucher_draft(const VoucherDraft& draft);

// Writes a balanced voucher and its non-zero lines, in order, and returns
// the voucher's id. Fails with "voucher does not balance (difference {}
// paise)" or "voucher has no amounts" before writing anything; a database
// failure part-way leaves the lines written so far unless the caller's
// transaction is rolled back.
Result<int64_t> post_voucher(Book& book, const VoucherDraft& draft);

// Deletes a voucher the user entered, with its lines. Vouchers the rebuild
// made are refused with "only manually entered vouchers can be deleted;
// imported ones are rebuilt from their source".
Status delete_manual_voucher(Book& book, int64_t voucher_id);

}  // namespace qm
