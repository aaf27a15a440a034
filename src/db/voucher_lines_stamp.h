// The change stamp of a book's voucher lines: pages that compute from the
// books keep their results keyed by it and recompute when it moves.
#pragma once

#include <cstdint>

#include "db/book.h"

namespace qm {

// Row count, highest id and sum of amounts (paise) of voucher_lines.
struct VoucherLinesStamp {
    int64_t count = 0;
    int64_t max_id = 0;
    int64_t amount_sum = 0;

    friend bool operator==(const VoucherLinesStamp&, const VoucherLinesStamp&) = default;
};

// The stamp of the book's voucher lines as they stand. A query that fails
// (or a sum beyond 64 bits) gives (0, 0, 0), never an error.
//
// Every voucher balances, so the sum is 0 in a sound book, and a rebuild
// numbers its lines again from the same start: a rebuild that changes
// amounts but no line count keeps the stamp. Whoever rewrites the books
// must drop the caches keyed by it as well (reload_financial_years does).
VoucherLinesStamp voucher_lines_stamp(Book& book);

}  // namespace qm
