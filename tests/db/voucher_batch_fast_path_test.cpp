// post_voucher writes a voucher's lines in multi-row batches: the same rows,
// ids included, as one insert per line (the writing as it stood before)
// for vouchers of every length around the batch size, with lines of zero
// amount among them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/book.h"
#include "db/vouchers.h"
#include "support/book_builder.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// One insert per line, as before.
int64_t post_line_by_line(Book& book, const VoucherDraft& draft) {
    book.db
        .execute(
            "INSERT INTO vouchers(date,vtype,narration,source,source_ref) VALUES(?1,?2,?3,?4,?5)",
            iso_date(draft.date), draft.vtype, draft.narration, draft.source, draft.source_ref)
        .value();
    const int64_t voucher_id = book.db.last_insert_rowid();
    for (const VoucherLineDraft& line : draft.lines) {
        if (line.amount == 0) continue;
        book.db
            .execute(
                "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment,memo) "
                "VALUES(?1,?2,?3,?4,?5)",
                voucher_id, line.account_id, line.amount, line.segment, line.memo)
            .value();
    }
    return voucher_id;
}

TEST(FastPathsEqual, VoucherLinesInBatchesMatchOneInsertPerLine) {
    test::TempDataFolder folder;
    Book batched = test::make_book(test::book_request("Batched"));
    Book single = test::make_book(test::book_request("Single"));
    std::mt19937_64 rng(31);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    const int64_t accounts =
        batched.db.query_one<int64_t>("SELECT COUNT(*) FROM accounts").value().value();
    ASSERT_GT(accounts, 2);
    auto tx_batched = batched.db.begin().value();
    auto tx_single = single.db.begin().value();
    for (int v = 0; v < 120; ++v) {
        VoucherDraft draft;
        draft.date = add_days(make_date(2024, 4, 1), v);
        draft.vtype = "Journal";
        draft.narration = fmt::format("voucher {}", v);
        draft.source = "CN";
        draft.source_ref = fmt::format("ref {}", v);
        // Every length from 1 to 40 lines, three times over.
        const int lines = 1 + v % 40;
        Paise sum = 0;
        for (int k = 0; k + 1 < lines; ++k) {
            const Paise amount = pick(0, 4) == 0 ? 0 : pick(-100000, 100000);
            sum += amount;
            draft.lines.push_back({k % 3 == 0 ? "" : "DELIVERY", fmt::format("line {}", k),
                                   pick(1, accounts), amount});
        }
        draft.lines.push_back({"", "balance", 1, sum == 0 ? 0 : -sum});
        if (sum == 0) continue;  // nothing to post
        SCOPED_TRACE(v);
        EXPECT_EQ(post_voucher(batched, draft).value(), post_line_by_line(single, draft));
    }
    for (const char* table : {"vouchers", "voucher_lines"}) {
        EXPECT_EQ(test::dump_tables(batched).at(table), test::dump_tables(single).at(table))
            << table;
    }
}

}  // namespace
}  // namespace qm
