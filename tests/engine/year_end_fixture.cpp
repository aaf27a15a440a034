/*
 * Writes trade-book rows in which just the account, symbol, expiry and trade id vary, and reads
 * the recorded year-end positions back as text lines. A database error in the insert goes through
 * must, so it cannot pass for an empty result.
 */
#include "engine/year_end_fixture.h"

#include <fmt/format.h>

#include "engine/engine_test_support.h"
#include "support/must.h"

namespace qm::test {

void add_expiry_row(Book& book, int64_t broker_account_id, std::string_view symbol,
                    std::optional<std::string_view> expiry) {
    // Counts on across calls, so rows added by different tests of one run also get different ids:
    // T1, T2 and so on.
    static int trade_id = 0;
    must(book.db.execute("INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,"
                         "symbol,expiry,side,qty,price,trade_id,order_id) "
                         "VALUES(?1,'2024-01-02','FNO','NFO',?2,?3,'buy',1,'1',?4,'1')",
                         broker_account_id, symbol, expiry, fmt::format("T{}", ++trade_id)),
         "tradebook row");
}

std::vector<std::string> year_end_rows(Book& book) {
    return query_rows(book.db,
                      "SELECT date, segment, symbol, expiry, qty, carry, kind FROM "
                      "year_end_positions ORDER BY date, segment, symbol");
}

}  // namespace qm::test
