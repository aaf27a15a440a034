#include "db/vouchers.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace qm {

namespace {
__extension__ typedef __int128 WideSum;

constexpr size_t LINE_BATCH = 8;

// "INSERT INTO voucher_lines(...) VALUES(?1,...,?5),(?6,...,?10)..." for
// the number of rows.
std::string line_insert_sql(size_t rows) {
    return multi_row_insert_sql(
        "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment,memo)", 5, rows);
}
}  // namespace

Status check_voucher_draft(const VoucherDraft& draft) {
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
    return {};
}

Result<int64_t> post_voucher(Book& book, const VoucherDraft& draft) {
    if (auto checked = check_voucher_draft(draft); !checked)
        return fail(std::move(checked).error());

    auto inserted = book.db.execute(
        "INSERT INTO vouchers(date,vtype,narration,source,source_ref) VALUES(?1,?2,?3,?4,?5)",
        iso_date(draft.date), draft.vtype, draft.narration, draft.source, draft.source_ref);
    if (!inserted) return fail(std::move(inserted).error());
    int64_t voucher_id = book.db.last_insert_rowid();

    // Runs for every line of every voucher of a rebuild: the lines go in
    // batches of LINE_BATCH rows a statement, the rest one by one, each
    // through a cached statement. A multi-row insert numbers its rows in
    // order, so the line ids are those of single inserts.
    std::vector<const VoucherLineDraft*> written_lines;
    written_lines.reserve(draft.lines.size());
    for (const VoucherLineDraft& line : draft.lines) {
        if (line.amount != 0) written_lines.push_back(&line);
    }
    size_t next = 0;
    while (next < written_lines.size()) {
        const size_t rows = written_lines.size() - next >= LINE_BATCH ? LINE_BATCH : 1;
        static const std::string batch_sql = line_insert_sql(LINE_BATCH);
        static const std::string single_sql = line_insert_sql(1);
        auto insert = book.db.prepare_cached(rows == LINE_BATCH ? batch_sql : single_sql);
        if (!insert) return fail(std::move(insert).error());
        for (size_t row = 0; row < rows; ++row) {
            const VoucherLineDraft& line = *written_lines[next + row];
            const int first = static_cast<int>(row) * 5 + 1;
            insert->bind(first, voucher_id)
                .bind(first + 1, line.account_id)
                .bind(first + 2, line.amount)
                .bind(first + 3, TextRef{line.segment})
                .bind(first + 4, TextRef{line.memo});
        }
        if (auto written = insert->run(); !written) return fail(std::move(written).error());
        next += rows;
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
