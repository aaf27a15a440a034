/*
 * Exercises the SQLite wrapper through its public calls, comparing results and exact error texts.
 * Tests work either on a fresh in-memory database from memory_db or on a file inside a temporary
 * folder. Calls on the database hand back a result that carries a value or an error text, while a
 * Statement records a failed bind or column read in itself, to be seen through ok and status.
 * ASSERT guards what later lines dereference, and EXPECT covers the rest. Later cases build on
 * rows, transactions and handles left by earlier ones in the same test, so the order of the steps
 * matters.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

// EXPECT is used because ASSERT expands to a plain return, which does not compile in a function
// that returns a value. The streamed db.error() is evaluated only when the check fails. Each call
// opens its own private database, so tests share no tables.
Database memory_db() {
    auto db = Database::open(":memory:", OPEN_BOOK_FLAGS);
    EXPECT_TRUE(db.has_value()) << db.error();
    return std::move(*db);
}

TEST(Database, OpenFailuresCarryTheirOwnText) {
    test::TempDataFolder temp;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database; the exists
    // check below confirms that nothing was made.
    auto missing = Database::open(temp.path() / "absent.db", SQLITE_OPEN_READWRITE);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "absent.db"));

    // The NUL is appended as a counted one-character string, since a literal would end at it. Code
    // that takes a C string would see the path stop at "a", so the last check of this block makes
    // sure no file of that shortened name appeared.
    std::string with_nul = (temp.path() / "a").string() + std::string(1, '\0') + "b";
    auto nul = Database::open(with_nul, OPEN_BOOK_FLAGS);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "database path holds a NUL character");
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "a"));

    Database db = memory_db();
    auto bad = db.exec("CREATE TABLE t(x); INSERT INTO nowhere VALUES(1)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "no such table: nowhere");
    // The statements before the failing one stand.
    EXPECT_TRUE(db.exec("SELECT x FROM t"));
}

// SQLite converts between storage classes on read without a word; the
// wrapper must refuse instead, so that a wrong column never reads as 0 or "".
// The change mark stands still over reads, moves with a write through the
// connection or a commit through another, and is the connection's own.
TEST(Database, ChangeMarkMovesWithEveryWrite) {
    // A file is needed because the second connection below must see the same data; two opens of
    // ":memory:" would give two unrelated databases.
    test::TempDataFolder temp;
    const auto path = temp.path() / "marks.db";
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    auto db = Database::open(path, flags);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(x INTEGER)"));
    const auto start = db->change_mark();
    ASSERT_TRUE(start);
    ASSERT_TRUE(db->query_one<int64_t>("SELECT COUNT(*) FROM t"));
    EXPECT_EQ(db->change_mark(), start) << "a read changes nothing";

    ASSERT_TRUE(db->execute("INSERT INTO t VALUES(1)"));
    const auto written = db->change_mark();
    EXPECT_NE(written, start);

    auto other = Database::open(path, flags);
    ASSERT_TRUE(other);
    // The connection part of the mark differs between two connections to the same file, so marks
    // taken from different connections do not compare equal even when the data is the same.
    EXPECT_NE(other->change_mark()->connection, written->connection);
    ASSERT_TRUE(other->execute("UPDATE t SET x=2"));
    // db itself has written nothing since the mark in written was taken, so the difference can
    // only come from the commit made through other.
    EXPECT_NE(db->change_mark(), written) << "another connection's commit";
}

// Runs typed reads against one row that holds each of SQLite's five storage classes, pairing right
// and wrong readers, then checks the wording of the error.
TEST(Database, ColumnReadsAreStrict) {
    Database db = memory_db();
    // The columns have no declared type, so SQLite applies no conversion on insert: '123' stays
    // TEXT and 42 stays INTEGER. With a type such as INTEGER on t, '123' would be stored as a
    // number and the mismatch cases would lose their meaning.
    ASSERT_TRUE(
        db.exec("CREATE TABLE v(i, t, r, b, n);"
                "INSERT INTO v VALUES(42, '123', 1.5, x'0102', NULL)"));
    struct Case {
        int column;
        const char* reader;
        std::function<void(Statement&)> read;
        bool ok;
    };
    // The opt readers relax one thing only: NULL becomes nullopt. A wrong type still fails, as for
    // TEXT read as int64, and so does an index past the last column, as for 7 in a row with
    // columns 0 to 4.
    const Case cases[] = {
        {0, "int64 of INTEGER", [](Statement& s) { EXPECT_EQ(s.column_int64(0), 42); }, true},
        {1, "int64 of TEXT", [](Statement& s) { s.column_int64(1); }, false},
        {2, "int64 of REAL", [](Statement& s) { s.column_int64(2); }, false},
        {4, "int64 of NULL", [](Statement& s) { s.column_int64(4); }, false},
        {1, "text of TEXT", [](Statement& s) { EXPECT_EQ(s.column_text(1), "123"); }, true},
        {0, "text of INTEGER", [](Statement& s) { s.column_text(0); }, false},
        {4, "text of NULL", [](Statement& s) { s.column_text(4); }, false},
        {3, "text of BLOB", [](Statement& s) { s.column_text(3); }, false},
        {2, "double of REAL", [](Statement& s) { EXPECT_EQ(s.column_double(2), 1.5); }, true},
        {0, "double of INTEGER", [](Statement& s) { s.column_double(0); }, false},
        {3, "blob of BLOB",
         [](Statement& s) {
             EXPECT_EQ(s.column_blob(3), (Blob{1, 2}));
         },
         true},
        {4, "opt text of NULL", [](Statement& s) { EXPECT_EQ(s.column_opt_text(4), std::nullopt); },
         true},
        {1, "opt text of TEXT", [](Statement& s) { EXPECT_EQ(s.column_opt_text(1), "123"); }, true},
        {1, "opt int64 of TEXT", [](Statement& s) { s.column_opt_int64(1); }, false},
        {7, "out of range", [](Statement& s) { s.column_opt_text(7); }, false},
    };
    // Every case prepares its own statement, because a failed read leaves the statement in a
    // failed state that would spill into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        auto st = db.prepare("SELECT i, t, r, b, n FROM v");
        ASSERT_TRUE(st) << st.error();
        ASSERT_TRUE(st->step());
        c.read(*st);
        // When a read that should fail passes, the statement is ok and has no error to show, hence
        // the empty text in that branch.
        EXPECT_EQ(st->ok(), c.ok) << (st->ok() ? "" : st->status().error());
        // A failed read ends the iteration.
        if (!c.ok) {
            EXPECT_FALSE(st->step());
        }
    }

    auto st = db.prepare("SELECT i, n FROM v");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
    // The returned value is ignored on purpose: the failure is kept in the statement. The message
    // gives the zero-based position in the SELECT list, so n is column 1 here although it is the
    // fifth column of the table.
    st->column_int64(1);
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->status().error(), "column 1 (n) holds NULL where INTEGER was expected");
}

TEST(Database, CollectorsReadTypedRowsAndStopAtTheFirstBadOne) {
    Database db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE t(name TEXT, amount INTEGER, note TEXT)"));
    // The two inserts cover different argument types for the same parameters: nullptr binds NULL,
    // and an optional binds its content when it has one.
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(?1, ?2, ?3)", "a", 100, nullptr));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(?1, ?2, ?3)", std::string("b"), int64_t{-5},
                           std::optional<std::string>("n")));

    using Row = std::tuple<std::string, int64_t, std::optional<std::string>>;
    auto rows = db.query_all<Row>("SELECT name, amount, note FROM t ORDER BY name");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<Row>{{"a", 100, std::nullopt}, {"b", -5, "n"}}));

    auto first = db.query_one<int64_t>("SELECT amount FROM t WHERE name=?1", "b");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, -5);
    // Finding no row is a success with an empty optional, which keeps "nothing there" apart from a
    // failed query.
    auto none = db.query_one<int64_t>("SELECT amount FROM t WHERE name=?1", "zz");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    // note is NULL in the first row: reading it as plain text fails the whole read.
    auto strict = db.query_all<std::string>("SELECT note FROM t ORDER BY name");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "column 0 (note) holds NULL where TEXT was expected");

    auto st = db.prepare_cached("SELECT name, amount FROM t ORDER BY name");
    ASSERT_TRUE(st);
    // The callback can refuse a row itself. Row a with 100 passes, row b with -5 returns a
    // failure, and the whole collection then yields that error instead of the one name already
    // gathered.
    auto mapped = st->collect_with([](Statement& s) -> Result<std::string> {
        if (s.column_int64(1) < 0) return fail("negative amount for " + s.column_text(0));
        return s.column_text(0);
    });
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error(), "negative amount for b");
}

TEST(Database, BindingTypesAndErrors) {
    Database db = memory_db();
    // A string literal must bind as text, not convert to bool.
    auto text = db.query_one<std::string>("SELECT typeof(?1)", "abc");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "text");
    auto flag = db.query_one<int64_t>("SELECT ?1", true);
    ASSERT_TRUE(flag);
    EXPECT_EQ(*flag, 1);
    // The explicit length keeps the NUL and the b after it. The cast to BLOB matters too: length
    // of a TEXT value counts only the characters before the first NUL and would give 1 instead of
    // 3.
    std::string with_nul("a\0b", 3);
    auto len = db.query_one<int64_t>("SELECT length(CAST(?1 AS BLOB))", with_nul);
    ASSERT_TRUE(len);
    EXPECT_EQ(*len, 3);
    // An empty blob must stay a blob of zero bytes. sqlite3_bind_blob stores NULL when handed a
    // null pointer, so emptiness has to be told apart from absence.
    auto empty_blob = db.query_one<std::string>("SELECT typeof(?1)", Blob{});
    ASSERT_TRUE(empty_blob);
    EXPECT_EQ(*empty_blob, "blob");
    auto null_opt = db.query_one<std::string>("SELECT typeof(?1)", std::optional<int64_t>());
    ASSERT_TRUE(null_opt);
    EXPECT_EQ(*null_opt, "null");

    // 2^63 is one more than the largest signed 64-bit integer; a plain cast would store it as the
    // most negative one instead of failing.
    auto too_big = db.query_one<int64_t>("SELECT ?1", uint64_t{1} << 63);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "parameter 1 is out of the 64-bit range");

    // SQLite treats an unbound parameter as NULL and would run this quietly, so the number of
    // arguments is checked against the statement.
    auto count = db.execute("SELECT ?1, ?2", 1);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error(), "the statement takes 2 parameters, 1 were given");

    auto st = db.prepare("SELECT ?1");
    ASSERT_TRUE(st);
    // Parameters count from 1, unlike columns. The bad bind shows up at the next step, which
    // returns false; since false also marks the normal end of the rows, ok has to be asked to tell
    // the two apart.
    st->bind(2, 5);
    EXPECT_FALSE(st->step());
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->status().error(), "parameter 2 is out of range (the statement takes 1)");

    // Binding while a statement is part-way through restarts it.
    ASSERT_TRUE(db.exec("CREATE TABLE n(x); INSERT INTO n VALUES(1),(2),(3)"));
    auto loop = db.prepare("SELECT x FROM n WHERE x >= ?1 ORDER BY x");
    ASSERT_TRUE(loop);
    loop->bind(1, 1);
    ASSERT_TRUE(loop->step());
    // The first run stood on row 1 of 1, 2, 3. After the new bound of 3 the query starts over and
    // yields just the row 3, then ends without an error. SQLite itself refuses a bind on a
    // statement that has been stepped and not reset.
    loop->bind(1, 3);
    ASSERT_TRUE(loop->step());
    EXPECT_EQ(loop->column_int64(0), 3);
    EXPECT_FALSE(loop->step());
    EXPECT_TRUE(loop->ok());
}

// Text after the first statement is accepted as long as it is only blanks or comments, while a
// second statement is refused rather than silently dropped. Text with nothing but a comment is an
// error too, although SQLite's own prepare reports success for it and yields no statement.
TEST(Database, PrepareTakesExactlyOneStatement) {
    Database db = memory_db();
    EXPECT_TRUE(db.prepare("SELECT 1;"));
    EXPECT_TRUE(db.prepare("SELECT 1; -- trailing comment\n  "));
    auto two = db.prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "the SQL text holds more than one statement");
    auto none = db.prepare("  -- nothing\n");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the SQL text holds no statement");
    auto bad = db.prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error");
}

TEST(Database, CachedStatementsComeBackResetAndSurviveAMove) {
    Database db = memory_db();
    const char* sql = "SELECT ?1";
    sqlite3_stmt* kept = nullptr;
    {
        auto st = db.prepare_cached(sql);
        ASSERT_TRUE(st);
        st->bind(1, 7);
        ASSERT_TRUE(st->step());  // left mid-way on purpose
        // A second live statement of the same text is a separate one.
        auto other = db.prepare_cached(sql);
        ASSERT_TRUE(other);
        EXPECT_NE(other->handle(), st->handle());
        kept = other->handle();  // dropped first, so it is the one cached
    }
    // The cache travels with the connection: the same handle comes back from the new owner, not a
    // newly prepared one.
    Database moved = std::move(db);
    auto again = moved.prepare_cached(sql);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), kept);
    // Bindings were cleared when it went back.
    auto value = again->first_row<std::optional<int64_t>>();
    ASSERT_TRUE(value) << value.error();
    // The outer optional says a row was found, the inner one that its value is NULL, which is what
    // an unbound ?1 yields. A plain empty outer optional would mean no row.
    EXPECT_EQ(*value, std::optional<std::optional<int64_t>>(std::optional<int64_t>()));

    // More distinct statements than the cache holds all still work.
    for (size_t i = 0; i < STATEMENT_CACHE_CAPACITY + 5; ++i) {
        auto n = moved.query_one<int64_t>("SELECT " + std::to_string(i));
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, static_cast<int64_t>(i));
    }
}

TEST(Database, TransactionGuardRollsBackUnlessCommitted) {
    test::TempDataFolder temp;
    auto opened = Database::open(temp.path() / "t.db", OPEN_BOOK_FLAGS);
    ASSERT_TRUE(opened);
    Database& db = *opened;
    ASSERT_TRUE(
        db.exec("CREATE TABLE p(id INTEGER PRIMARY KEY);"
                "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"
                "PRAGMA foreign_keys = ON"));
    auto count = [&] { return *db.query_one<int64_t>("SELECT COUNT(*) FROM p"); };
    {
        auto tx = db.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO p VALUES(1)"));
        EXPECT_EQ(db.last_insert_rowid(), 1);
        EXPECT_EQ(db.changes(), 1);
        EXPECT_TRUE(db.in_transaction());
        // The refused inner begin leaves the outer transaction as it was; leaving the scope
        // without a commit then undoes the insert, so the count is 0.
        auto nested = db.begin();
        ASSERT_FALSE(nested);
        EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(), std::optional<int64_t>(0));
    {
        auto tx = db.begin(true);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO p VALUES(2)"));
        ASSERT_TRUE(tx->commit());
        // A guard commits once; a second call reports failure.
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_EQ(count(), std::optional<int64_t>(1));
    {
        // A commit refused by a deferred constraint leaves the guard to roll back.
        auto tx = db.begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO p VALUES(3)"));
        // No row 99 exists in p, yet the insert passes because the check is deferred. The commit
        // fails and SQLite keeps the transaction open, so it is the guard's end of scope that
        // removes row 3 and leaves the count at 1.
        ASSERT_TRUE(db.execute("INSERT INTO c VALUES(99)"));
        auto committed = tx->commit();
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), "FOREIGN KEY constraint failed");
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(count(), std::optional<int64_t>(1));
}

// Work lent the connection writes on its own thread; whatever the lending
// thread does with the connection meanwhile — a query, a statement it held,
// a transaction's commit — waits for the work and sees all it wrote. The
// work's own failure comes back from wait, once.
TEST(Database, LentConnectionKeepsOtherThreadsOffUntilTheWorkEnds) {
    Database db = memory_db();
    ASSERT_TRUE(db.exec("CREATE TABLE t(x INTEGER)"));
    auto held = db.prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(held);
    // The transaction is opened before the connection is lent, so the inserts made on the other
    // thread fall inside it and the commit further down covers them.
    auto tx = db.begin();
    ASSERT_TRUE(tx);
    std::atomic<bool> started{false};
    auto work = [&]() -> Status {
        started = true;
        // Long enough that the lending thread reaches the connection first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int k = 0; k < 500; ++k) {
            // The first failed insert ends the work, and its text travels back through the
            // returned Status to whoever calls wait.
            if (auto done = db.execute("INSERT INTO t VALUES(?1)", k); !done) {
                return fail(std::move(done).error());
            }
        }
        return {};
    };
    LentConnection lent = LentConnection::start(db, work);
    EXPECT_TRUE(lent.pending());
    while (!started) std::this_thread::yield();
    // Each of these finds all 500 rows.
    EXPECT_EQ(db.query_one<int64_t>("SELECT COUNT(*) FROM t").value(), std::optional<int64_t>(500));
    ASSERT_TRUE(held->step());
    EXPECT_EQ(held->column_int64(0), 500);
    // The statement still stands on its row after the step; reset ends that read before the
    // connection is lent again.
    held->reset();
    EXPECT_TRUE(lent.wait());
    EXPECT_FALSE(lent.pending());

    // Nothing waits for the started flag this time, and it is already true from the first run, so
    // the commit must be held off even if the work has not begun. The second 500 rows bring the
    // count to 1000.
    lent = LentConnection::start(db, work);
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(db.query_one<int64_t>("SELECT COUNT(*) FROM t").value(),
              std::optional<int64_t>(1000));
    EXPECT_TRUE(lent.wait());

    lent = LentConnection::start(db, [&]() -> Status {
        auto bad = db.exec("INSERT INTO nowhere VALUES(1)");
        return bad ? Status{} : fail(bad.error());
    });
    const Status failed = lent.wait();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no such table: nowhere");
    EXPECT_TRUE(lent.wait());
}

}  // namespace
}  // namespace qm
