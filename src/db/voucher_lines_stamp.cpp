/*
 * One query reads all three figures, so they describe the same rows.
 */
#include "db/voucher_lines_stamp.h"

#include <tuple>

namespace qm {

VoucherLinesStamp voucher_lines_stamp(Book& book) {
    // MAX and SUM give NULL without rows, hence IFNULL.
    auto row = book.db.query_one<std::tuple<int64_t, int64_t, int64_t>>(
        "SELECT COUNT(*), IFNULL(MAX(id), 0), IFNULL(SUM(amount), 0) FROM voucher_lines");
    if (!row || !*row) return {};
    const auto& [count, max_id, sum] = **row;
    return {count, max_id, sum};
}

}  // namespace qm
