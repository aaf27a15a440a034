/*
 * Posts vouchers to a fresh book and reads the tables back to see what was stored. The fixture
 * opens the book and looks up two account ids, from which draft() builds vouchers out of a list of
 * amounts. The tests cover refusal before writing, the stored form, a failure inside a
 * transaction, and deletion, which depends on the voucher's source.
 */
#include "db/vouchers.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

class Vouchers : public ::testing::Test {
  protected:
    void SetUp() override {
        book_.emplace(
            test::make_book(test::book_request("Vouchers", false, "", year{2023} / 4 / 1)));
        auto cash = find_account_id_by_code(book(), "CASH");
        auto bank = find_account_id_by_code(book(), "BANK");
        ASSERT_TRUE(cash && bank);
        cash_ = *cash;
        bank_ = *bank;
    }

    Book& book() { return *book_; }

    // Even positions go to cash with an empty segment, odd ones to bank with segment CASH, so
    // {100, -99} is a cash line and a bank line. The amounts are not checked here, which lets
    // tests build vouchers that do not balance.
    VoucherDraft draft(std::vector<Paise> amounts, std::string source = "MANUAL") {
        VoucherDraft d{.date = year{2024} / 7 / 5,
                       .vtype = "Journal",
                       .narration = "moved cash",
                       .source = std::move(source),
                       .source_ref = "ref-1",
                       .lines = {}};
        for (size_t i = 0; i < amounts.size(); ++i) {
            d.lines.push_back({i % 2 ? "CASH" : "", "line " + std::to_string(i),
                               i % 2 ? bank_ : cash_, amounts[i]});
        }
        return d;
    }

    // Returns -1 when the query fails or gives no row, a value no real count can have, so a broken
    // query cannot pass for an empty table.
    int64_t count(const std::string& table) {
        auto n = book().db.query_one<int64_t>("SELECT COUNT(*) FROM " + table);
        return n && *n ? **n : -1;
    }

    // Members are destroyed in reverse order, so the book goes before the data folder declared
    // ahead of it.
    test::TempDataFolder data_;
    std::optional<Book> book_;
    int64_t cash_ = 0;
    int64_t bank_ = 0;
};

TEST_F(Vouchers, UnbalancedOrEmptyVouchersAreRefusedBeforeAnyWrite) {
    // The limit is 2^63 - 1, so twice the limit plus 2 is exactly 2^64.
    constexpr Paise max = std::numeric_limits<Paise>::max();
    struct Case {
        std::vector<Paise> amounts;
        std::string error;
    } cases[] = {
        {{100, -99}, "voucher does not balance (difference 1 paise)"},
        {{-100, 99}, "voucher does not balance (difference -1 paise)"},
        {{0, 0}, "voucher has no amounts"},
        {{}, "voucher has no amounts"},
        // The sum is 2^64: a 64-bit sum would wrap to zero and pass.
        {{max, max, 2}, "voucher does not balance (difference 18446744073709551616 paise)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto posted = post_voucher(book(), draft(c.amounts));
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error(), c.error);
    }
    EXPECT_EQ(count("vouchers"), 0);
    EXPECT_EQ(count("voucher_lines"), 0);
}

TEST_F(Vouchers, PostingStoresTheVoucherAndOnlyItsNonZeroLinesInOrder) {
    auto posted = post_voucher(book(), draft({500, 0, -500}, "CN"));
    ASSERT_TRUE(posted) << posted.error();

    auto voucher =
        book()
            .db
            .query_one<std::tuple<std::string, std::string, std::string, std::string, std::string>>(
                "SELECT date, vtype, narration, source, source_ref FROM vouchers WHERE id=?1",
                *posted);
    ASSERT_TRUE(voucher && *voucher);
    EXPECT_EQ(**voucher,
              std::make_tuple(std::string("2024-07-05"), std::string("Journal"),
                              std::string("moved cash"), std::string("CN"), std::string("ref-1")));

    using Line = std::tuple<int64_t, int64_t, std::string, std::string>;
    auto lines = book().db.query_all<Line>(
        "SELECT account_id, amount, segment, memo FROM voucher_lines WHERE voucher_id=?1 ORDER BY "
        "id",
        *posted);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<Line>{{cash_, 500, "", "line 0"}, {cash_, -500, "", "line 2"}}));
}

TEST_F(Vouchers, AFailedLineInsideATransactionLeavesNothing) {
    VoucherDraft bad = draft({700, -700});
    // The amounts still balance, so the voucher passes the first checks and fails only when its
    // lines are written, after the voucher row.
    bad.lines[1].account_id = 987654;  // no such account
    {
        // The transaction is never committed, so leaving the block undoes the voucher row as well;
        // the counts must be read after that.
        auto tx = book().db.begin();
        ASSERT_TRUE(tx) << tx.error();
        auto posted = post_voucher(book(), bad);
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error(), "FOREIGN KEY constraint failed");
    }
    EXPECT_EQ(count("vouchers"), 0);
    EXPECT_EQ(count("voucher_lines"), 0);
}

TEST_F(Vouchers, OnlyManualVouchersCanBeDeleted) {
    auto manual = post_voucher(book(), draft({250, -250}));
    auto imported = post_voucher(book(), draft({300, -300}, "CN"));
    ASSERT_TRUE(manual && imported);

    const std::string refused =
        "only manually entered vouchers can be deleted; imported ones are rebuilt from their "
        "source";
    // The second id belongs to no voucher and gets the same refusal as an imported one.
    for (int64_t id : {*imported, *imported + 100}) {
        auto deleted = delete_manual_voucher(book(), id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), refused);
    }
    EXPECT_EQ(count("vouchers"), 2);
    EXPECT_EQ(count("voucher_lines"), 4);

    ASSERT_TRUE(delete_manual_voucher(book(), *manual));
    auto left = book().db.query_all<int64_t>("SELECT DISTINCT voucher_id FROM voucher_lines");
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, std::vector<int64_t>{*imported});  // its lines went with it
    EXPECT_EQ(count("vouchers"), 1);
}

}  // namespace
}  // namespace qm
