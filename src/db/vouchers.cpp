#include "db/vouchers.h"

#include <fmt/format.h>

namespace qm {

namespace {
__extension__ typedef __int128 WideSum;
}  // namespace

Result<int64_t> post_voucher(Book& book, const VoucherDraft& draft) {
    // Summed wide: lines near the 64-bit limits must not wrap around to a
    // sum that looks balanced.
    WideSum sum = 0;
    bool any_amount = false;
    for (const VoucherLineDraft& line : draft.lines) {
        sum += line.amount;
        any_amount = any_amount || line.amount != 0;
    }
    if (sum != 0) return fail(fmt::format("voucher does not balance (difference {} paise)", sum));
    if (!any_amount) return fail("voucher has no amounts");

    auto inserted = book.db.execute(
        "INSERT INTO vouchers(date,vtype,narration,source,source_ref) VALUES(?1,?2,?3,?4,?5)",
        iso_date(draft.date), draft.vtype, draft.narration, draft.source, draft.source_ref);
    if (!inserted) return fail(std::move(inserted).error());
    int64_t voucher_id = book.db.last_insert_rowid();

    // Runs for every line of every voucher of a rebuild: one cached statement.
    auto line_insert = book.db.prepare_cached(
        "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment,memo) "
        "VALUES(?1,?2,?3,?4,?5)");
    if (!line_insert) return fail(std::move(line_insert).error());
    for (const VoucherLineDraft& line : draft.lines) {
        if (line.amount == 0) continue;
        line_insert->bind_all(voucher_id, line.account_id, line.amount, line.segment, line.memo);
        if (auto written = line_insert->run(); !written) return fail(std::move(written).error());
    }
    return voucher_id;
}

Status delete_manual_voucher(Book& book, int64_t voucher_id) {
    auto deleted =
        book.db.execute("DELETE FROM vouchers WHERE id=?1 AND source='MANUAL'", voucher_id);
    if (!deleted) return fail(std::move(deleted).error());
    if (*deleted == 0) {
        return fail(
            "only manually entered vouchers can be deleted; imported ones are rebuilt from their "
            "source");
    }
    return {};
}

}  // namespace qm
