// The rebuild's wipe, which empties the derived tables whole with foreign
// keys off and puts manual vouchers and their lines back, against the wipe
// it replaced (row by row, foreign keys on): the very same rows in every
// table, ids included, and the same ids for the rows written after it. A
// rebuild that fails leaves the book as it was and foreign keys enforced.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/account_year_totals.h"
#include "db/book.h"
#include "db/vouchers.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// The wipe as it was: lines of vouchers other than MANUAL, those vouchers
// (whose cascade then finds no lines), and the other derived tables.
constexpr std::array<std::string_view, 8> ROW_BY_ROW_WIPE = {
    "DELETE FROM voucher_lines WHERE voucher_id IN (SELECT id FROM vouchers WHERE "
    "source<>'MANUAL');",
    "DELETE FROM vouchers WHERE source<>'MANUAL';",
    "DELETE FROM lots;",
    "DELETE FROM lot_sales;",
    "DELETE FROM pnl_events;",
    "DELETE FROM issues;",
    "DELETE FROM year_end_positions;",
    "DELETE FROM tb_notes;",
};

Status wipe_row_by_row(Book& book) {
    for (std::string_view statement : ROW_BY_ROW_WIPE) {
        if (auto wiped = book.db.exec(statement); !wiped) return wiped;
    }
    return {};
}

int64_t pragma(Book& book, std::string_view name) {
    return book.db.query_one<int64_t>("PRAGMA " + std::string(name)).value().value();
}

using SchemaRows = std::vector<std::tuple<std::string, std::string, std::string>>;

SchemaRows schema_of(Book& book) {
    return book.db
        .query_all<std::tuple<std::string, std::string, std::string>>(
            "SELECT type, name, IFNULL(sql,'') FROM sqlite_master ORDER BY type, name")
        .value();
}

// Tables of the connection's temporary schema: the wipe leaves none.
int64_t temp_tables(Book& book) {
    return test::query_int(book.db, "SELECT COUNT(*) FROM sqlite_temp_master");
}

// Manual vouchers: one entered before any rebuild, one after (its id then
// lies past the derived vouchers'), and one deleted again, leaving a gap.
void add_manual_vouchers(Book& book, Paise amount) {
    test::add_manual_voucher(book, make_date(2021, 5, 3), amount);
    const int64_t gone = test::add_manual_voucher(book, make_date(2022, 1, 10), amount + 1);
    test::add_manual_voucher(book, make_date(2023, 8, 21), amount + 2);
    delete_manual_voucher(book, gone).value();
}

struct GeneratedBook {
    const char* name;
    int64_t tradebook_rows = 0;
    int64_t contract_notes = 0;
    int64_t ledger_lines = 0;
    // Keep the raw rows of the last financial year only.
    bool one_year = false;
    bool manual_vouchers = false;
    // Manual vouchers beyond those, enough to outnumber the derived ones
    // (the wipe then deletes the derived vouchers where they lie).
    int extra_manual = 0;
};

// The five-year kit at its smallest (a trade-book row for every account,
// day and segment; a few contract notes), whole or its last year only.
constexpr GeneratedBook BOOKS[] = {
    {"empty", 0, 0, 0, false, false},
    {"empty with manual vouchers", 0, 0, 0, false, true},
    {"one year", 1, 40, 300, true, false},
    {"one year with manual vouchers", 1, 40, 300, true, true},
    {"five years with manual vouchers", 1, 40, 300, false, true},
    {"one year, mostly manual vouchers", 1, 40, 300, true, true, 3000},
};

Book generated_book(const GeneratedBook& shape) {
    Book book = test::make_five_year_kit_book(shape.name, shape.tradebook_rows,
                                              shape.contract_notes, shape.ledger_lines);
    if (shape.one_year) {
        test::run_sql(book.db,
                      "DELETE FROM tradebook WHERE trade_date<'2024-04-01';"
                      "DELETE FROM contract_notes WHERE trade_date<'2024-04-01';"
                      "DELETE FROM broker_ledger WHERE date<'2024-04-01';");
    }
    if (shape.manual_vouchers) add_manual_vouchers(book, 250000);
    if (shape.extra_manual > 0) {
        // Two-line journals from CAPITAL to BANK, written in one go.
        test::run_sql(book.db,
                      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                                  "WHERE i<{})\n"
                                  "INSERT INTO vouchers(date,vtype,narration,source) SELECT "
                                  "date('2024-04-01','+'||(i%300)||' days'),'Journal','moved '||i,"
                                  "'MANUAL' FROM n;\n"
                                  "INSERT INTO voucher_lines(voucher_id,account_id,amount,memo) "
                                  "SELECT v.id,a.id,CASE a.code WHEN 'BANK' THEN 1 ELSE -1 END*"
                                  "(100+v.id%97),'' FROM vouchers v JOIN accounts a ON a.code IN "
                                  "('BANK','CAPITAL') WHERE v.narration LIKE 'moved %' ORDER BY "
                                  "v.id,a.code;",
                                  shape.extra_manual));
    }
    return book;
}

// The tables right after a wipe, inside a transaction rolled back after,
// with a voucher and a line written next so that their ids show too. The
// year totals are suspended first, as the rebuild has them.
test::TableDump wiped_tables(Book& book, Status (*wipe)(Book&)) {
    auto tx = book.db.begin().value();
    suspend_account_year_totals(book.db).value();
    wipe(book).value();
    test::run_sql(book.db,
                  "INSERT INTO vouchers(date,vtype) VALUES('2024-04-01','Journal');"
                  "INSERT INTO voucher_lines(voucher_id,account_id,amount) SELECT MAX(v.id), "
                  "MIN(a.id), 1 FROM vouchers v, accounts a;");
    test::TableDump dump = test::dump_tables(book);
    tx.rollback().value();
    return dump;
}

void expect_wipes_equal(Book& book) {
    const test::TableDump row_by_row = wiped_tables(book, wipe_row_by_row);
    EXPECT_EQ(wiped_tables(book, wipe_derived_rows), row_by_row);
    const ScopedPragma off(book.db, "foreign_keys", 0);
    ASSERT_TRUE(off.changed());
    EXPECT_EQ(wiped_tables(book, wipe_derived_rows), row_by_row);
}

TEST(FastPathsEqual, WipesEmptyingTablesWholeMatchRowByRowDeletes) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages row_by_row = default_rebuild_stages();
    row_by_row.wipe_derived_rows = wipe_row_by_row;
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        const SchemaRows schema = schema_of(book);
        ASSERT_EQ(pragma(book, "foreign_keys"), 1);

        // Each rebuild wipes the one before it; the second pair wipes books
        // rebuilt already, with a manual voucher entered in between.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1 && shape.manual_vouchers) {
                test::add_manual_voucher(book, make_date(2024, 9, 2), 99);
            }
            if (round == 1) expect_wipes_equal(book);
            const RebuildSummary summary = rebuild_books_with_stages(book, row_by_row).value();
            const test::TableDump expected = test::dump_tables(book);
            EXPECT_EQ(rebuild_books(book).value(), summary);
            EXPECT_EQ(test::dump_tables(book), expected);
            EXPECT_EQ(schema_of(book), schema);
            EXPECT_EQ(pragma(book, "foreign_keys"), 1);
            EXPECT_EQ(temp_tables(book), 0);
            if (shape.manual_vouchers) {
                EXPECT_GE(test::query_int(book.db,
                                          "SELECT COUNT(*) FROM voucher_lines l JOIN vouchers v "
                                          "ON v.id=l.voucher_id WHERE v.source='MANUAL'"),
                          4);
            }
            if (shape.contract_notes > 0) {
                EXPECT_GT(expected.at("voucher_lines").size(), 100u);
            }
            if (shape.extra_manual > 0) {
                EXPECT_GE(
                    test::query_int(book.db, "SELECT COUNT(*) FROM vouchers WHERE source='MANUAL'"),
                    test::query_int(book.db,
                                    "SELECT COUNT(*) FROM vouchers WHERE source<>'MANUAL'"));
            }
        }
    }
}

// Stages that fail at different points of the rebuild, or leave a line the
// foreign keys would have refused.
struct Failure {
    const char* name;
    void (*inject)(RebuildStages&);
    const char* error;
};

// Writes a line as given, with foreign keys off as the rebuild has them.
Status insert_line(RebuildContext& context, std::string_view values) {
    if (pragma(context.book, "foreign_keys") != 0) return fail("foreign keys enforced");
    return context.book.db.exec("INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(" +
                                std::string(values) + ");");
}

const Failure FAILURES[] = {
    {"in the wipe",
     [](RebuildStages& s) {
         s.wipe_derived_rows = [](Book& book) -> Status {
             if (auto wiped = wipe_derived_rows(book); !wiped) return wiped;
             return fail("stopped");
         };
     },
     "stopped"},
    {"in the note walk",
     [](RebuildStages& s) {
         s.mark_fno_flat_days = [](RebuildContext&, Date, DayAccounts) -> Status {
             return fail("stopped");
         };
     },
     "stopped"},
    {"after the lines are indexed",
     [](RebuildStages& s) {
         s.rebuild_round_trips = [](Book&, const std::vector<TripFill>&,
                                    RoundTripReplay&) -> Status { return fail("stopped"); };
     },
     "stopped"},
    {"a line without its account",
     [](RebuildStages& s) {
         s.post_year_end_positions = [](RebuildContext& context) -> Status {
             return insert_line(context, "(SELECT MAX(id) FROM vouchers), 987654, 1");
         };
     },
     "FOREIGN KEY constraint failed"},
    {"a line without its voucher",
     [](RebuildStages& s) {
         s.post_year_end_positions = [](RebuildContext& context) -> Status {
             return insert_line(context, "987654, (SELECT MIN(id) FROM accounts), 1");
         };
     },
     "FOREIGN KEY constraint failed"},
    {"a line whose voucher number comes before every voucher",
     [](RebuildStages& s) {
         s.post_year_end_positions = [](RebuildContext& context) -> Status {
             return insert_line(context, "0, (SELECT MIN(id) FROM accounts), 1");
         };
     },
     "FOREIGN KEY constraint failed"},
    {"a line whose voucher is a text",
     [](RebuildStages& s) {
         s.post_year_end_positions = [](RebuildContext& context) -> Status {
             return insert_line(context, "'none', (SELECT MIN(id) FROM accounts), 1");
         };
     },
     "FOREIGN KEY constraint failed"},
};

// A book without vouchers keeps no line through the wipe, not even one
// whose voucher is gone (as setting the manual vouchers' lines aside and
// emptying the table leaves none).
TEST(FastPathsEqual, WipeOfABookWithoutVouchersLeavesNoLine) {
    test::TempDataFolder folder;
    Book book = generated_book(BOOKS[0]);
    ASSERT_EQ(test::query_int(book.db, "SELECT COUNT(*) FROM vouchers"), 0);
    {
        const ScopedPragma off(book.db, "foreign_keys", 0);
        test::run_sql(book.db,
                      "INSERT INTO voucher_lines(voucher_id,account_id,amount) SELECT 987654, "
                      "MIN(id), 5 FROM accounts;");
    }
    // Only the line written after the wipe is left.
    EXPECT_EQ(wiped_tables(book, wipe_derived_rows).at("voucher_lines").size(), 1u);
}

TEST(FastPathsEqual, FailedRebuildsLeaveTheBookAndItsForeignKeysAsTheyWere) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    Book book = generated_book(BOOKS[3]);
    rebuild_books(book).value();
    const SchemaRows schema = schema_of(book);
    const test::TableDump before = test::dump_tables(book);
    const int64_t cache = pragma(book, "cache_size");
    for (const Failure& failure : FAILURES) {
        SCOPED_TRACE(failure.name);
        RebuildStages stages = default_rebuild_stages();
        failure.inject(stages);
        auto failed = rebuild_books_with_stages(book, stages);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), failure.error);
        EXPECT_FALSE(book.db.in_transaction());
        EXPECT_EQ(pragma(book, "foreign_keys"), 1);
        EXPECT_EQ(pragma(book, "cache_size"), cache);
        EXPECT_EQ(temp_tables(book), 0);
        EXPECT_EQ(schema_of(book), schema);
        EXPECT_EQ(test::dump_tables(book), before);
    }
    // Enforced, not only reported so: the connection refuses such a line.
    EXPECT_FALSE(
        book.db.exec("INSERT INTO voucher_lines(voucher_id,account_id,amount) "
                     "VALUES((SELECT MIN(id) FROM vouchers), 987654, 1)"));

    // A rebuild asked for inside an open transaction fails to begin and
    // leaves the setting alone.
    {
        auto tx = book.db.begin().value();
        EXPECT_FALSE(rebuild_books(book));
        EXPECT_EQ(pragma(book, "foreign_keys"), 1);
    }
    EXPECT_EQ(test::dump_tables(book), before);
}

// A copy of the book's file, opened on a connection of its own.
Book copy_of(Book& book, std::string_view name) {
    const std::filesystem::path copy = book.path.parent_path() / name;
    std::filesystem::remove(copy);
    std::filesystem::copy_file(book.path, copy);
    return open_book(copy).value();
}

// What a book that keeps up may hold besides its manual vouchers: rows a
// rebuild derived before its raw rows went, and an account of a retired
// expense code, which the rebuild drops.
void add_leftovers(Book& book) {
    test::run_sql(book.db,
                  "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source) VALUES('INE000A01011',"
                  "'OLD','2021-04-01',5,500,'TRADE');"
                  "INSERT INTO issues(date,severity,message) VALUES('2021-04-01','info','old');"
                  "INSERT INTO accounts(name,group_id,code) SELECT 'Old GST', (SELECT MIN(id) "
                  "FROM groups), 'EXP_GST' WHERE NOT EXISTS(SELECT 1 FROM accounts WHERE "
                  "code='EXP_GST');");
}

// A stage that writes a line whose account does not exist (nor its voucher,
// in a book without one), whatever the foreign keys: enforced, the insert
// fails; off, the check before the commit.
void write_line_without_account(RebuildStages& stages) {
    stages.post_year_end_positions = [](RebuildContext& context) -> Status {
        return context.book.db.exec(
            "INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(IFNULL((SELECT "
            "MAX(id) FROM vouchers),987654), 987654, 1);");
    };
}

// A book that keeps up is rebuilt with foreign keys as the connection has
// them, enforced, where every other book is rebuilt with them off: on a
// copy rebuilt with them off the same rows and ids follow, a broken line
// fails both with the same text and leaves each as it was, and a book that
// no longer keeps up once the rebuild holds the lock is rebuilt with them
// off, as the others.
TEST(FastPathsEqual, BooksKeepingUpRebuildWithForeignKeysOnAsWithThemOff) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : {BOOKS[0], BOOKS[1]}) {
        SCOPED_TRACE(shape.name);
        Book made = generated_book(shape);
        add_leftovers(made);
        ASSERT_TRUE(book_without_postings(made).value());
        // Both books opened alike.
        Book on = copy_of(made, "keys-on.qmk");
        Book off = copy_of(made, "keys-off.qmk");
        ASSERT_EQ(test::dump_tables(off), test::dump_tables(on));

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1) {
                for (Book* book : {&on, &off}) {
                    add_leftovers(*book);
                    if (shape.manual_vouchers) {
                        test::add_manual_voucher(*book, make_date(2024, 9, 2), 99);
                    }
                }
            }
            RebuildSummary summary;
            {
                const ScopedPragma keys_off(off.db, "foreign_keys", 0);
                ASSERT_TRUE(keys_off.changed());
                summary = rebuild_books(off).value();
            }
            EXPECT_EQ(rebuild_books(on).value(), summary);
            const test::TableDump rows = test::dump_tables(off);
            EXPECT_EQ(test::dump_tables(on), rows);
            EXPECT_EQ(test::query_int(on.db, "SELECT COUNT(*) FROM accounts WHERE code='EXP_GST'"),
                      0);
            EXPECT_EQ(pragma(on, "foreign_keys"), 1);
        }

        // A stage's broken line, and a manual voucher's line whose account
        // is gone.
        RebuildStages broken = default_rebuild_stages();
        write_line_without_account(broken);
        for (Book* book : {&on, &off}) {
            const test::TableDump before = test::dump_tables(*book);
            const bool keys_on = book == &on;
            const auto rebuilt = [&](const RebuildStages& stages) {
                const ScopedPragma keys_off(book->db, "foreign_keys", keys_on ? 1 : 0);
                return rebuild_books_with_stages(*book, stages);
            };
            auto failed = rebuilt(broken);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
            EXPECT_EQ(test::dump_tables(*book), before);
            if (!shape.manual_vouchers) continue;
            {
                const ScopedPragma keys_off(book->db, "foreign_keys", 0);
                test::run_sql(book->db,
                              "UPDATE voucher_lines SET account_id=987654 WHERE id=(SELECT "
                              "MIN(id) FROM voucher_lines);");
            }
            const test::TableDump broken_line = test::dump_tables(*book);
            failed = rebuilt(default_rebuild_stages());
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
            EXPECT_EQ(test::dump_tables(*book), broken_line);
        }
    }

    // Postings arrive between the look before the transaction and the one
    // inside it: the rebuild begins again with foreign keys off.
    Book book = generated_book({"manual vouchers, looked at twice", 0, 0, 0, false, true});
    const RebuildSummary summary = rebuild_books(book).value();
    const test::TableDump rows = test::dump_tables(book);
    RebuildStages stages = default_rebuild_stages();
    int looks = 0;
    stages.writes_few_lines = [&looks](Book&) -> Result<bool> { return looks++ == 0; };
    std::vector<int64_t> keys_seen;
    stages.post_year_end_positions =
        [&keys_seen, post = stages.post_year_end_positions](RebuildContext& context) -> Status {
        keys_seen.push_back(pragma(context.book, "foreign_keys"));
        return post(context);
    };
    EXPECT_EQ(rebuild_books_with_stages(book, stages).value(), summary);
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(keys_seen, std::vector<int64_t>{0});
    EXPECT_EQ(test::dump_tables(book), rows);
    EXPECT_EQ(pragma(book, "foreign_keys"), 1);
}

}  // namespace
}  // namespace qm
