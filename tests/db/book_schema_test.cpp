/*
 * Runs the book schema batch on in-memory databases and checks what the schema itself guarantees,
 * without any book code in between. schema_db() gives each test a fresh database, and the tests
 * then send plain SQL and look at the error text, the number of changed rows or the rows left
 * over. They cover a repeated run of the batch, the constraints and triggers, the unique indexes
 * that drop repeated import rows, and the cascading deletes. Cases within one test share a
 * database and run in order, so later cases can depend on rows stored by earlier ones.
 */
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/schema.h"
#include "support/book_builder.h"

namespace qm {
namespace {

using test::run_sql;

// Throws when the database cannot be opened, because a helper that returns a value cannot use the
// ASSERT macros; the exception fails the calling test.
Database schema_db() {
    auto db = Database::open(":memory:", OPEN_BOOK_FLAGS);
    if (!db) throw std::runtime_error(db.error());
    run_sql(*db, BOOK_SCHEMA);
    return std::move(*db);
}

using SchemaRow = std::tuple<std::string, std::string, std::optional<std::string>>;

// The sql column is optional because SQLite keeps NULL there for the indexes it creates by itself
// for UNIQUE and PRIMARY KEY constraints. The fixed ordering lets two snapshots be compared with a
// plain ==.
std::vector<SchemaRow> schema_of(Database& db) {
    return *db.query_all<SchemaRow>(
        "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
}

bool has_column(Database& db, std::string_view table, std::string_view column) {
    return db
        .query_one<int64_t>("SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", table, column)
        ->has_value();
}

TEST(BookSchema, BatchCreatesThirtyTablesAndRunsAgainWithoutChange) {
    Database db = schema_db();
    auto tables = *db.query_all<std::string>(
        "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    // A table added to the batch or taken from it changes this count, so the two have to be edited
    // together.
    EXPECT_EQ(tables.size(), 30u);
    std::vector<SchemaRow> first = schema_of(db);
    ASSERT_TRUE(db.exec(BOOK_SCHEMA));
    EXPECT_EQ(schema_of(db), first);
    // Foreign key enforcement is a setting of the connection and is not stored in the database, so
    // it is checked on the live handle. The foreign key and cascade tests below depend on it being
    // on.
    EXPECT_EQ(*db.query_one<int64_t>("PRAGMA foreign_keys"), std::optional<int64_t>(1));

    // Left to the migrations that run when a book is opened.
    EXPECT_FALSE(has_column(db, "lots", "held_from"));
    EXPECT_FALSE(has_column(db, "download_checks", "covered_to"));
    EXPECT_FALSE(
        db.query_one<int64_t>("SELECT 1 FROM sqlite_master WHERE name='opening_lots_dedupe'")
            ->has_value());
    // Later columns that new books get straight from the batch.
    EXPECT_TRUE(has_column(db, "opening_lots", "client_code"));
    EXPECT_TRUE(has_column(db, "year_end_positions", "kind"));
}

TEST(BookSchema, ConstraintsAndTriggers) {
    Database db = schema_db();
    run_sql(db,
            "INSERT INTO meta(key,value) VALUES('mode','INVESTOR'),('name','A');"
            "INSERT INTO groups(id,name,nature) VALUES(1,'Cash-in-Hand','A');"
            "INSERT INTO accounts(id,name,group_id) VALUES(1,'Cash',1);"
            "INSERT INTO broker_accounts(id,broker,client_code,account_id) "
            "VALUES(1,'ZERODHA','AB1',1);");
    // The expected error is compared in full, so rewording a trigger message or a CHECK expression
    // in the schema breaks the matching case.
    struct Case {
        const char* what;
        const char* sql;
        const char* error;  // nullptr: succeeds
    };
    const Case cases[] = {
        {"mode cannot change", "UPDATE meta SET value='TRADER' WHERE key='mode'",
         "accounting treatment is locked"},
        {"mode cannot go", "DELETE FROM meta WHERE key='mode'", "accounting treatment is locked"},
        {"other keys change freely", "UPDATE meta SET value='B' WHERE key='name'", nullptr},
        {"other keys go freely", "DELETE FROM meta WHERE key='name'", nullptr},
        {"account names ignore ASCII case", "INSERT INTO accounts(name,group_id) VALUES('CASH',1)",
         "UNIQUE constraint failed: accounts.name"},
        {"group nature is checked", "INSERT INTO groups(name,nature) VALUES('X','Q')",
         "CHECK constraint failed: nature IN ('A','L','I','E')"},
        {"foreign keys are enforced", "INSERT INTO accounts(name,group_id) VALUES('Y',99)",
         "FOREIGN KEY constraint failed"},
    };
    // All cases work on the same rows in the order listed: 'name' is first updated and then
    // deleted, which shows that the lock covers the 'mode' key and not the whole meta table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = db.exec(c.sql);
        if (c.error) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.error);
        } else {
            EXPECT_TRUE(done) << done.error();
        }
    }
    EXPECT_EQ(*db.query_one<std::string>("SELECT value FROM meta WHERE key='mode'"), "INVESTOR");
}

TEST(BookSchema, DedupeIndexesIgnoreRepeatedImportRows) {
    Database db = schema_db();
    run_sql(db,
            "INSERT INTO groups(id,name,nature) VALUES(1,'Broker Accounts','A');"
            "INSERT INTO accounts(id,name,group_id) VALUES(1,'Zerodha - AB1',1);"
            "INSERT INTO broker_accounts(id,broker,client_code,account_id) "
            "VALUES(1,'ZERODHA','AB1',1);");
    // The line number is a parameter while the amounts stay fixed, so two calls with equal date
    // and particulars differ in line_no alone.
    constexpr std::string_view ledger =
        "INSERT OR IGNORE INTO broker_ledger(broker_account_id,line_no,date,particulars,"
        "cost_center,vtype,debit,credit,balance) VALUES(1,?1,?2,?3,'NSE-EQ','JV',100,0,-100)";
    constexpr std::string_view trade =
        "INSERT OR IGNORE INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,side,"
        "qty,price,trade_id,order_id) VALUES(1,?1,'CASH','NSE',?2,'B',10,'101.5','T1','O1')";
    struct Case {
        const char* what;
        // Returns the number of rows the INSERT OR IGNORE changed: 1 when the row was stored, 0
        // when a unique index turned it away without an error.
        std::function<Result<int64_t>(int line)> insert;
        bool stored;
    };
    using Day = std::optional<std::string>;
    // Each case with false repeats a row stored further up. SQLite treats NULLs in a unique index
    // as distinct, so the undated 'Opening' line would be stored twice if the index used the bare
    // date column; the cases require NULL and an empty text to count as the same key.
    const Case cases[] = {
        {"ledger line", [&](int n) { return db.execute(ledger, n, Day("2024-04-02"), "Bill"); },
         true},
        {"same line again, other line number",
         [&](int n) { return db.execute(ledger, n, Day("2024-04-02"), "Bill"); }, false},
        {"line without a date", [&](int n) { return db.execute(ledger, n, Day(), "Opening"); },
         true},
        {"again without a date", [&](int n) { return db.execute(ledger, n, Day(), "Opening"); },
         false},
        {"an empty date equals none",
         [&](int n) { return db.execute(ledger, n, Day(""), "Opening"); }, false},
        {"other particulars", [&](int n) { return db.execute(ledger, n, Day(), "Other"); }, true},
        {"trade row", [&](int) { return db.execute(trade, "2024-04-02", "INFY"); }, true},
        {"same trade again", [&](int) { return db.execute(trade, "2024-04-02", "INFY"); }, false},
        {"trade with an empty date", [&](int) { return db.execute(trade, "", "TCS"); }, true},
        {"again with an empty date", [&](int) { return db.execute(trade, "", "TCS"); }, false},
    };
    int line = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter moves on for every case, so the first ledger line goes in with line_no 1 and
        // its repeat with line_no 2. The repeat still changes 0 rows, which shows that line_no is
        // not part of the key.
        auto changed = c.insert(++line);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, c.stored ? 1 : 0);
    }
}

TEST(BookSchema, DeletesCascadeToOwnedRows) {
    Database db = schema_db();
    // Only the two parent tables are deleted from. The voucher's lines, and the charges and trades
    // of the contract note, have to disappear through their foreign keys.
    run_sql(
        db,
        "INSERT INTO groups(id,name,nature) VALUES(1,'G','A');"
        "INSERT INTO accounts(id,name,group_id) VALUES(1,'A',1),(2,'B',1);"
        "INSERT INTO broker_accounts(id,broker,client_code,account_id) VALUES(1,'ZERODHA','AB1',1);"
        "INSERT INTO vouchers(id,date,vtype) VALUES(1,'2024-04-02','Journal');"
        "INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(1,1,500),(1,2,-500);"
        "INSERT INTO contract_notes(id,broker_account_id,cn_no,trade_date) "
        "VALUES(1,1,'CN1','2024-04-02');"
        "INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(1,'CASH','STT',10);"
        "INSERT INTO trades(cn_id,segment,symbol,side,qty,brokerage,rate,net_total)"
        "  VALUES(1,'CASH','INFY','B',1,'0','1500',-150000);"
        "DELETE FROM vouchers; DELETE FROM contract_notes;");
    // A table name cannot be bound as a parameter, so it is joined into the SQL from this fixed
    // list.
    for (const char* table : {"voucher_lines", "cn_charges", "trades"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(*db.query_one<int64_t>(std::string("SELECT COUNT(*) FROM ") + table),
                  std::optional<int64_t>(0));
    }
}

}  // namespace
}  // namespace qm
