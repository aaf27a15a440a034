/*
 * Pins down which parts of a database count towards a book's fingerprint and how they become
 * bytes. Small handwritten databases cover the encoding: storage classes, row order, odd names and
 * left-out tables. A full five-year book then shows which everyday changes must alter the digest
 * and which must not. The helpers turn an error of fingerprint_book into an exception, which fails
 * the test with its message; only the corruption test looks at the error itself.
 */
#include "gdrive/book_fingerprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// The SHA-256 digest of zero bytes, which comes out when no table counts.
constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string fingerprint(Database& db) {
    auto digest = fingerprint_book(db);
    if (!digest) throw std::runtime_error(digest.error());
    return *digest;
}

// Calls within one test need different file names, because CREATE TABLE would fail on a table
// already in the file.
std::string fingerprint_of_sql(const test::TempDir& dir, const std::string& name,
                               std::string_view sql) {
    Database db = test::open_raw(dir.path() / name);
    test::run_sql(db, sql);
    return fingerprint(db);
}

TEST(BookFingerprint, MatchesTheWorkedExampleAndTheEmptyStream) {
    test::TempDir dir;
    // A fixed digest ties down the exact byte format. A change in how names or values are written
    // shows here, even if the comparisons between two digests further down still hold.
    EXPECT_EQ(fingerprint_of_sql(dir, "meta.db",
                                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                 "INSERT INTO meta VALUES('mode','TRADER');"),
              "6398cb1218e99672ec18bcd925b435a0281b10ef341d2ae95b6ccb12791f0aa1");
    // Only left-out tables: nothing is hashed at all.
    EXPECT_EQ(fingerprint_of_sql(dir, "derived.db",
                                 "CREATE TABLE lots(id INTEGER); INSERT INTO lots VALUES(1);"
                                 "CREATE TABLE ca_fetches(x TEXT);"),
              EMPTY_SHA256);
    EXPECT_EQ(fingerprint_of_sql(dir, "none.db", "PRAGMA user_version=1;"), EMPTY_SHA256);
}

TEST(BookFingerprint, EncodesByStorageClass) {
    test::TempDir dir;
    auto one_value = [&](const std::string& name, const std::string& value) {
        return fingerprint_of_sql(dir, name,
                                  "CREATE TABLE t(v); INSERT INTO t VALUES(" + value + ");");
    };
    // The text '1' and the blob x'31' are both the single byte 0x31 and count as the same value.
    // Column v has no declared type, so SQLite converts nothing, and 1 and 1.0 stay an integer and
    // a real.
    EXPECT_EQ(one_value("text.db", "'1'"), one_value("blob.db", "x'31'"));
    EXPECT_NE(one_value("int.db", "1"), one_value("real.db", "1.0"));
    EXPECT_NE(one_value("null.db", "NULL"), one_value("empty.db", "''"));
    // An empty table still gives its header.
    EXPECT_NE(fingerprint_of_sql(dir, "empty_table.db", "CREATE TABLE t(v);"), EMPTY_SHA256);
}

TEST(BookFingerprint, IgnoresPhysicalOrderAndVacuum) {
    test::TempDir dir;
    // Two rows share the id 2, so sorting by the first column alone would leave their order open.
    // amount has no type and mixes integer, real and NULL.
    const std::string schema = "CREATE TABLE t(id INTEGER, name TEXT, amount);";
    const std::string forward = fingerprint_of_sql(
        dir, "a.db", schema + "INSERT INTO t VALUES(1,'x',5),(2,'y',NULL),(2,'a',1.5);");
    const std::string backward = fingerprint_of_sql(
        dir, "b.db", schema + "INSERT INTO t VALUES(2,'a',1.5),(2,'y',NULL),(1,'x',5);");
    EXPECT_EQ(forward, backward);
    Database db = test::open_raw(dir.path() / "a.db");
    // The reinserted row gets a new rowid behind the others and VACUUM rewrites the file, yet the
    // table holds the same rows as before.
    test::run_sql(db, "DELETE FROM t WHERE id=1; INSERT INTO t VALUES(1,'x',5); VACUUM;");
    EXPECT_EQ(fingerprint(db), forward);
}

TEST(BookFingerprint, QuotesOddNames) {
    test::TempDir dir;
    // Inside a quoted SQL name a doubled quote stands for one, so the table is we"ird and the
    // column co"l. Putting such a name into a query without doubling the quote again would make
    // the query fail, and the helper would throw.
    const std::string digest = fingerprint_of_sql(
        dir, "odd.db",
        "CREATE TABLE \"we\"\"ird\"(\"co\"\"l\" TEXT); INSERT INTO \"we\"\"ird\" VALUES('v');");
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_NE(digest, EMPTY_SHA256);
}

// What changes the fingerprint of a real book and what does not.
TEST(BookFingerprint, CountsOnlyTheBooksOwnRows) {
    test::TempDataFolder folder;
    Book book = test::make_five_year_kit_book("Kit", 1, 40, 300);
    ASSERT_TRUE(rebuild_books(book));
    // The base is taken after a first rebuild, so the second one starts from derived tables that
    // are already filled.
    const std::string base = fingerprint(book.db);

    ASSERT_TRUE(rebuild_books(book));
    EXPECT_EQ(fingerprint(book.db), base) << "a rebuild";

    // Neither the price row, which is not marked MANUAL, nor the prices_fetched key may count,
    // although other rows of the same two tables do, as the changes below show.
    test::run_sql(book.db,
                  "INSERT INTO prices VALUES('INE000000001','101.5','2025-03-31','NSE');"
                  "INSERT OR REPLACE INTO meta VALUES('prices_fetched','2025-04-01');");
    EXPECT_EQ(fingerprint(book.db), base) << "fetched prices";

    test::run_sql(book.db,
                  "INSERT INTO download_checks VALUES('ZERODHA','AB1234','tradebook','EQ',2024,3,"
                  "'2025-01-01','2024-12-31');");
    const std::string with_check = fingerprint(book.db);
    EXPECT_NE(with_check, base) << "a new download check";
    // Only the two dates change. The row counts but its dates do not, so repeating a check leaves
    // the fingerprint as it was.
    test::run_sql(book.db,
                  "UPDATE download_checks SET checked_on='2025-02-02', covered_to='2025-02-01';");
    EXPECT_EQ(fingerprint(book.db), with_check) << "a changed check date";

    struct Change {
        const char* what;
        const char* sql;
    };
    // The trade-book row takes its account id from a SELECT, so it goes in only if the book has a
    // broker account. The fetched settlement price counts, unlike the fetched price above.
    const Change changes[] = {
        {"a manual price", "INSERT INTO prices VALUES('INE000000002','10','2025-03-31','MANUAL');"},
        {"a manual voucher",
         "INSERT INTO vouchers(date,vtype,narration) VALUES('2024-05-01','JOURNAL','x');"},
        {"a trade-book row",
         "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,side,qty,"
         "price,trade_id,order_id) SELECT id,'2024-05-02','EQ','NSE','NEWCO','BUY',1,'10','t-new',"
         "'o-new' FROM broker_accounts LIMIT 1;"},
        {"a renamed book", "UPDATE meta SET value='Renamed' WHERE key='name';"},
        {"a fetched settlement price",
         "INSERT INTO deriv_prices VALUES('2025-03-27','NIFTYX','1.5','NSE');"},
    };
    // The changes pile up in one book, so each digest is compared with the one just before it and
    // not with base.
    std::string previous = fingerprint(book.db);
    for (const Change& change : changes) {
        test::run_sql(book.db, change.sql);
        const std::string now = fingerprint(book.db);
        EXPECT_NE(now, previous) << change.what;
        previous = now;
    }
}

TEST(BookFingerprint, ACorruptPageGivesTheDatabasesError) {
    test::TempDir dir;
    const auto path = dir.path() / "corrupt.db";
    {
        Database db = test::open_raw(path);
        // page_size works only before the first table is made. 200 rows of 500 characters need
        // about 100,000 bytes, close to 100 pages of 1024, so the page hit below lies well inside
        // the table.
        test::run_sql(db,
                      "PRAGMA page_size=1024; CREATE TABLE t(v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200)"
                      " INSERT INTO t SELECT printf('%0500d', i) FROM n;");
    }
    {
        // Overwrite a page in the middle of the table's tree with rubbish.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Pages count from 1, so offset 1024 * 20 = 20480 is the start of page 21. The connection
        // that filled the table is closed by now and cannot write over the junk.
        file.seekp(1024 * 20);
        // 0x7f is no valid type for a b-tree page, so SQLite reports corruption once the scan
        // reaches it. Page 1 is untouched, so the file still opens.
        const std::string junk(1024, '\x7f');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Database db = test::open_raw(path);
    const auto digest = fingerprint_book(db);
    ASSERT_FALSE(digest);
    EXPECT_NE(digest.error().find("malformed"), std::string::npos) << digest.error();
}

}  // namespace
}  // namespace qm
