// Whole rebuilds of generated books against the same rebuilds done the way
// they were before each shortcut of the write path: the very same rows in
// every table, ids included, and the very same schema afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using SchemaRows = std::vector<std::tuple<std::string, std::string, std::string>>;

// Every index and table of the book with the statement it was made with.
SchemaRows schema_of(Book& book) {
    return book.db
        .query_all<std::tuple<std::string, std::string, std::string>>(
            "SELECT type, name, IFNULL(sql,'') FROM sqlite_master ORDER BY type, name")
        .value();
}

struct GeneratedBook {
    const char* name;
    int64_t tradebook_rows = 0;
    int64_t contract_notes = 0;
    int64_t ledger_lines = 0;
    bool manual_voucher = false;
};

// The generated books: empty, with a manual voucher alone, and the
// five-year kit at its smallest (a trade-book row for every account, day
// and segment; a few contract notes) with a manual voucher, whose lines the
// wipe keeps.
constexpr GeneratedBook BOOKS[] = {
    {"empty", 0, 0, 0, false},
    {"manual vouchers only", 0, 0, 0, true},
    {"five years", 1, 40, 300, true},
};

Book generated_book(const GeneratedBook& shape) {
    Book book = test::make_five_year_kit_book(shape.name, shape.tradebook_rows,
                                              shape.contract_notes, shape.ledger_lines);
    if (shape.manual_voucher) test::add_manual_voucher(book, make_date(2021, 5, 3), 250000);
    return book;
}

// The stages with the voucher lines' indexes kept up line by line through
// the whole rebuild: those missing at its first stage made again there and
// dropped once more at the last one before the rebuild makes them itself.
RebuildStages stages_with_indexed_lines(Book& book) {
    RebuildStages stages = default_rebuild_stages();
    auto made = std::make_shared<std::vector<std::string>>();
    auto load = stages.load_corporate_actions;
    stages.load_corporate_actions = [load, made, schema = schema_of(book)](Book& b) {
        const SchemaRows now = schema_of(b);
        for (const auto& row : schema) {
            const auto& [type, name, sql] = row;
            if (type != "index" || std::find(now.begin(), now.end(), row) != now.end()) continue;
            b.db.exec(sql).value();
            made->push_back(name);
        }
        return load(b);
    };
    auto last = stages.post_futures_mtm_per_ledger;
    stages.post_futures_mtm_per_ledger = [last, made](RebuildContext& context) {
        auto done = last(context);
        for (const std::string& name : *made) context.book.db.exec("DROP INDEX " + name).value();
        return done;
    };
    return stages;
}

int64_t cache_size(Book& book) {
    return book.db.query_one<int64_t>("PRAGMA cache_size").value().value();
}

// A rebuild that fails in the note walk, while the lines are unindexed,
// leaves the book as it was, indexes included.
void expect_failed_rebuild_keeps_the_book(Book& book) {
    const SchemaRows schema = schema_of(book);
    const test::TableDump before = test::dump_tables(book);
    RebuildStages stages = default_rebuild_stages();
    stages.mark_fno_flat_days = [](RebuildContext&, Date, DayAccounts) -> Status {
        return fail("stopped");
    };
    const int64_t cache = cache_size(book);
    auto failed = rebuild_books_with_stages(book, stages);
    ASSERT_FALSE(failed);
    EXPECT_EQ(cache_size(book), cache);
    EXPECT_EQ(failed.error(), "stopped");
    EXPECT_EQ(schema_of(book), schema);
    EXPECT_EQ(test::dump_tables(book), before);
}

// A rebuild whose lines stop being written partway through a statement of
// many rows leaves the book as it was: the rows that statement wrote before
// the one refused go with the rest of the rebuild.
void expect_rebuild_failing_in_a_batch_keeps_the_book(Book& book) {
    const SchemaRows schema = schema_of(book);
    const test::TableDump before = test::dump_tables(book);
    book.db
        .exec(
            "CREATE TEMP TRIGGER refuse_line BEFORE INSERT ON main.voucher_lines "
            "WHEN (SELECT COUNT(*) FROM main.voucher_lines) >= 1037 "
            "BEGIN SELECT RAISE(FAIL, 'line refused'); END")
        .value();
    auto failed = rebuild_books(book);
    book.db.exec("DROP TRIGGER temp.refuse_line").value();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("line refused"), std::string::npos) << failed.error();
    EXPECT_EQ(schema_of(book), schema);
    EXPECT_EQ(test::dump_tables(book), before);
}

TEST(FastPathsEqual, RebuildsWritingUnindexedLinesMatchIndexedOnes) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        const SchemaRows schema = schema_of(book);
        ASSERT_GE(
            std::count_if(schema.begin(), schema.end(),
                          [](const auto& row) { return std::get<1>(row).starts_with("vl_"); }),
            2);

        const int64_t cache = cache_size(book);
        const RebuildSummary summary = rebuild_books(book).value();
        const test::TableDump unindexed = test::dump_tables(book);
        EXPECT_EQ(schema_of(book), schema);
        EXPECT_EQ(cache_size(book), cache);

        // The reference wipes the first rebuild's rows, and the last rebuild
        // the reference's.
        EXPECT_EQ(rebuild_books_with_stages(book, stages_with_indexed_lines(book)).value(),
                  summary);
        EXPECT_EQ(test::dump_tables(book), unindexed);
        EXPECT_EQ(rebuild_books(book).value(), summary);
        EXPECT_EQ(test::dump_tables(book), unindexed);
        EXPECT_EQ(schema_of(book), schema);

        if (shape.contract_notes > 0) {
            EXPECT_GT(unindexed.at("voucher_lines").size(), 1000u);
            expect_failed_rebuild_keeps_the_book(book);
            expect_rebuild_failing_in_a_batch_keeps_the_book(book);
        }
    }
}

RebuildStages stages_writing_few_lines(bool few) {
    RebuildStages stages = default_rebuild_stages();
    stages.writes_few_lines = [few](Book&) -> Result<bool> { return few; };
    return stages;
}

// A book with next to no lines keeps their indexes and the year totals'
// triggers up through the rebuild; any book rebuilt so gives the very rows
// and schema it gets with them dropped and made again.
TEST(FastPathsEqual, RebuildsKeepingIndexesAndTriggersUpMatchTheOthers) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        EXPECT_EQ(book_without_postings(book).value(),
                  shape.tradebook_rows + shape.contract_notes + shape.ledger_lines == 0);
        const SchemaRows schema = schema_of(book);
        const RebuildSummary summary =
            rebuild_books_with_stages(book, stages_writing_few_lines(false)).value();
        const test::TableDump dropped = test::dump_tables(book);
        EXPECT_EQ(rebuild_books_with_stages(book, stages_writing_few_lines(true)).value(), summary);
        EXPECT_EQ(test::dump_tables(book), dropped);
        EXPECT_EQ(schema_of(book), schema);
        // And back: the kept-up rebuild's rows wiped as the others are.
        EXPECT_EQ(rebuild_books_with_stages(book, stages_writing_few_lines(false)).value(),
                  summary);
        EXPECT_EQ(test::dump_tables(book), dropped);
    }
}

}  // namespace
}  // namespace qm
