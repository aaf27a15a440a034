// The posting operations every stage of the rebuild shares: collecting
// voucher lines, posting a voucher that always balances, and the two
// lookups of a broker account's money at the broker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/vouchers.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;
struct RebuildContext;

// The engine's voucher types.
inline constexpr std::string_view VTYPE_OPENING = "Opening";
inline constexpr std::string_view VTYPE_JOURNAL = "Journal";
inline constexpr std::string_view VTYPE_PAYMENT = "Payment";
inline constexpr std::string_view VTYPE_RECEIPT = "Receipt";

// Differences up to this many paise go to ROUND silently; larger ones also
// raise a WARN.
inline constexpr Paise ROUNDING_WARN_ABOVE = 100;

// Appends one line (debit positive, credit negative); a zero amount
// appends nothing.
void push_voucher_line(std::vector<VoucherLineDraft>& lines, int64_t account_id, Paise amount,
                       std::string_view segment, std::string_view memo);
// The same, taking over a memo made for the line.
void push_voucher_line_taking_memo(std::vector<VoucherLineDraft>& lines, int64_t account_id,
                                   Paise amount, std::string_view segment, std::string&& memo);

// Posts one engine voucher. Without lines nothing is posted. A difference
// left by the lines is balanced by a ROUND line with memo "rounding"; above
// 100 paise it also raises the WARN "{narration}: difference of {amount}
// posted to Rounding Off" dated with the voucher. Counts the voucher in
// vouchers_posted. Fails with the error of post_voucher or of the issue
// insert, or "{narration}: voucher amounts are out of range" when the lines
// sum beyond 64 bits.
Status post_engine_voucher(RebuildContext& context, Date date, std::string_view vtype,
                           std::string narration, std::string_view source, std::string source_ref,
                           std::vector<VoucherLineDraft> lines);

// The account that mirrors a broker account in the books. An id without a
// broker_accounts row fails with the database layer's no-row error.
Result<int64_t> ledger_account_of_broker_account(Book& book, int64_t broker_account_id);

// The margin held at the broker on a date, from the ledger's margin block
// and release lines: the running sum of those lines up to the date (before
// it, or also on it when `through`) minus the lowest running sum over all of
// them. Fails with the database's text.
Result<Paise> margin_blocked_at(Book& book, int64_t broker_account_id, Date date, bool through);

}  // namespace qm
