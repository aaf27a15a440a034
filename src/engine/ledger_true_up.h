// The books' broker accounts brought to the broker ledger at each year end,
// the warnings about ledger openings, and the count of vouchers dated
// before the books begin.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.h"

namespace qm {

struct Book;
struct RebuildContext;

// Brings each broker account's balance to the broker-ledger balance at each
// financial-year end with vouchers of source LEDGER. Fails with the first
// error.
// The books' balances come from the totals the rebuild kept as it posted
// (context.posting_rows), which must have been told of every line written
// since its first.
Status true_up_to_broker_ledger(RebuildContext& context);
// The same, with the balances summed back from the book's voucher lines.
Status true_up_to_broker_ledger_from_lines(RebuildContext& context);

// WARN issues where a ledger's opening balance of a year differs from the
// books' balance of the day before. Fails with the first error.
// The balances come from the rebuild's totals as above.
Status warn_ledger_opening_mismatches(RebuildContext& context);
// The same, with the balances summed back from the book's voucher lines.
Status warn_ledger_opening_mismatches_from_lines(RebuildContext& context);

// The number of vouchers dated before the date ("%Y-%m-%d" text), manual
// ones included. Fails with the database's text.
Result<int64_t> count_vouchers_before(Book& book, std::string_view date_text);

}  // namespace qm
