/*
 * Reads rows of a small in-memory table into typed structs and checks both the values and the
 * errors. Each test prepares a statement whose column order and types match the struct, then hands
 * it to a collector or maps it with collect_with. The fixture's two rows are complete; the second
 * test adds broken ones.
 */
#include "db/row_collectors.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

class RowCollectors : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = Database::open(":memory:", OPEN_BOOK_FLAGS);
        ASSERT_TRUE(opened) << opened.error();
        db_.emplace(std::move(*opened));
        ASSERT_TRUE(
            db_->exec("CREATE TABLE t(id INTEGER, a TEXT, b TEXT, n INTEGER);"
                      "INSERT INTO t VALUES(1,'x','y',10),(2,'p','q',-20);"));
    }

    std::optional<Database> db_;
};

TEST_F(RowCollectors, ReadEveryRowOfTheirShape) {
    auto three = db_->prepare("SELECT id, a, b FROM t ORDER BY id");
    ASSERT_TRUE(three);
    auto rows = collect_id_two_text_rows(*three);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<IdTwoTextRow>{{1, "x", "y"}, {2, "p", "q"}}));

    auto four = db_->prepare("SELECT id, a, b, n FROM t WHERE id=?1");
    ASSERT_TRUE(four);
    // The first argument is the parameter number ?1, the second the id sought.
    four->bind(1, 2);
    auto bound = collect_id_two_text_id_rows(*four);
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, (std::vector<IdTwoTextIdRow>{{2, "p", "q", -20}}));

    auto amounts = db_->prepare("SELECT a, b, n FROM t ORDER BY id");
    ASSERT_TRUE(amounts);
    auto mapped = amounts->collect_with(map_text_text_amount_row);
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(*mapped, (std::vector<TextTextAmountRow>{{"x", "y", 10}, {"p", "q", -20}}));
}

TEST_F(RowCollectors, ANullOrWrongTypedValueEndsTheReadingWithTheDatabaseError) {
    // SQLite cannot turn '7x' into a number, so the INTEGER column keeps it as TEXT.
    ASSERT_TRUE(db_->exec("INSERT INTO t VALUES(3,NULL,'z',5),(4,'m','n','7x');"));

    auto three = db_->prepare("SELECT id, a, b FROM t ORDER BY id");
    ASSERT_TRUE(three);
    auto rows = collect_id_two_text_rows(*three);
    ASSERT_FALSE(rows);
    // Columns count from 0 in query order: a is column 1 here but column 0 in the last query.
    EXPECT_EQ(rows.error(), "column 1 (a) holds NULL where TEXT was expected");

    // Picks row 4 alone, since the NULL in row 3 would otherwise end the reading first.
    auto four = db_->prepare("SELECT id, a, b, n FROM t WHERE id=4");
    ASSERT_TRUE(four);
    auto bad_id = collect_id_two_text_id_rows(*four);
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error(), "column 3 (n) holds TEXT where INTEGER was expected");

    auto amounts = db_->prepare("SELECT a, b, n FROM t ORDER BY id");
    ASSERT_TRUE(amounts);
    auto mapped = amounts->collect_with(map_text_text_amount_row);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error(), "column 0 (a) holds NULL where TEXT was expected");
}

}  // namespace
}  // namespace qm
