/*
 * Puts rows of several members into an in-memory book, with ids already moved but references still
 * as the members wrote them, and checks what rekey_merged_refs makes of them. A reference n in a
 * row of member m has to become n * 1000 + m, the same rule that moved the ids, or it would no
 * longer point at its row. The source, or the prefix in a round trip, decides where the number
 * stands in the text and whether there is one to move.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "engine/engine_test_support.h"
#include "merge/merged_view.h"
#include "support/book_builder.h"

namespace qm {
namespace {

// Rows as a view holds them after the copy: moved ids, references not yet
// re-keyed. Each row's member is its id modulo 1000.
TEST(RefRekey, MergedViewReferencesFollowTheirRows) {
    auto db = Database::open(":memory:", OPEN_BOOK_FLAGS);
    ASSERT_TRUE(db);
    test::run_sql(*db, BOOK_SCHEMA);
    test::run_sql(*db, R"sql(
        INSERT INTO vouchers(id, date, vtype, source, source_ref) VALUES
            (1002, '2024-07-01', 'Journal', 'CN', '117'),
            (2002, '2024-07-01', 'Journal', 'TB', '5|2024-07-01'),
            (3002, '2024-07-01', 'Journal', 'MTM', 'exp:5:NIFTY24DECFUT'),
            (4002, '2024-07-01', 'Journal', 'MTM', 'fv-rev:2025-04-01:5:BANKNIFTY'),
            (5002, '2024-07-01', 'Journal', 'LEDGER', '8812'),
            (6002, '2024-07-01', 'Journal', 'LEDGER', 'YE-2024-25:3'),
            (7002, '2024-07-01', 'Journal', 'LEDGER', 'YE-2024-25'),
            (8002, '2024-07-01', 'Journal', 'MANUAL', '17'),
            (9001, '2024-07-01', 'Journal', 'CN', '117'),
            (-6999, '2024-07-01', 'Journal', 'CN', '4');
        INSERT INTO round_trips(id, key, broker_account_id, broker, segment, product, symbol,
                                side, entry_date, exit_date, max_qty, buy_qty, buy_value, sell_qty,
                                sell_value, charges, entry_ref, exit_ref) VALUES
            (1001, '1:k', 5001, 'ZERODHA', 'CASH', 'CNC', 'INFY', 'LONG', '2024-07-01',
             '2024-07-02', 1, 1, 1, 1, 1, 0, 'TB:5|2024-07-01', 'OPENING:'),
            (2000, '0:k', 5000, 'ZERODHA', 'CASH', 'CNC', 'INFY', 'LONG', '2024-07-01',
             '2024-07-02', 1, 1, 1, 1, 1, 0, 'MANUAL:3', 'CN:41');
    )sql");
    // The member is taken from the row's own id: voucher 1002 belongs to member 2, so its '117'
    // becomes 117002, while 9001 turns the same text into 117001. The remainder has to be floored
    // for negative ids: -6999 is -7 * 1000 + 1, hence member 1 and 4001, where SQLite's % alone
    // would give -999.
    ASSERT_TRUE(rekey_merged_refs(*db));
    EXPECT_EQ(test::query_rows(*db, "SELECT id, source_ref FROM vouchers ORDER BY id"),
              (std::vector<std::string>{
                  "-6999 | 4001",
                  "1002 | 117002",
                  "2002 | 5002|2024-07-01",
                  "3002 | exp:5002:NIFTY24DECFUT",
                  "4002 | fv-rev:2025-04-01:5002:BANKNIFTY",
                  "5002 | 8812002",
                  "6002 | YE-2024-25:3002",
                  "7002 | YE-2024-25",
                  "8002 | 17",
                  "9001 | 117001",
              }));
    // Both ends of a trip are re-keyed separately: trip 2000 of member 0 keeps MANUAL:3 but turns
    // CN:41 into CN:41000.
    EXPECT_EQ(test::query_rows(*db, "SELECT id, entry_ref, exit_ref FROM round_trips ORDER BY id"),
              (std::vector<std::string>{"1001 | TB:5001|2024-07-01 | OPENING:",
                                        "2000 | MANUAL:3 | CN:41000"}));
}

}  // namespace
}  // namespace qm
