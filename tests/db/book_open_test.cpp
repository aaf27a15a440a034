/*
 * Opens books written in an older release's layout and checks what the open adds, renames, removes
 * and refuses. The usual path is to write the older file, adjust it with raw SQL on a connection
 * that closes again, open it as a book and query the result. Several tests open the same file
 * twice, because the upgrade steps meet already upgraded books and must not undo later edits. The
 * last two tests cover failures: files that are not books stay untouched, while a book with bad
 * settings fails only after its tables have been migrated.
 */
#include <gtest/gtest.h>

#include "db/book.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::open_raw;
using test::reopen;
using test::run_sql;

// An older release's book at path, then sql run on it.
void write_older_book_with(const std::filesystem::path& path, std::string_view sql) {
    test::write_older_book(path);
    // Closed when the function returns, so the caller opens the book with no other connection on
    // it.
    Database db = open_raw(path);
    run_sql(db, sql);
}

// Only the query result is unwrapped here. The optional that remains is empty when no account has
// the code, which lets a test compare with std::nullopt.
std::optional<std::string> account_name(Database& db, std::string_view code) {
    return *db.query_one<std::string>("SELECT name FROM accounts WHERE code=?1", code);
}

// The join drops an account whose group does not exist, so an empty result can mean either a
// missing account or a missing group.
std::optional<std::string> group_of(Database& db, std::string_view code) {
    return *db.query_one<std::string>(
        "SELECT g.name FROM accounts a JOIN groups g ON g.id=a.group_id WHERE a.code=?1", code);
}

int64_t count(Database& db, const std::string& sql) { return **db.query_one<int64_t>(sql); }

TEST(BookOpen, OlderBookGainsColumnsAndBackfilledDownloadIndex) {
    test::TempDataFolder data;
    const auto path = data.accounts() / "Older.qmk";
    test::write_older_book(path, {.name = "Older", .pan = "ABCDE1234F"});
    {
        Database db = open_raw(path);
        // Rows as the older release stored them, without covered_to. The three dates fall after
        // the end of the financial year, well inside it and on its last day; fy 2023 runs from 1
        // April 2023 to 31 March 2024.
        run_sql(db,
                "INSERT INTO download_checks(broker,client_code,report,segment,fy,rows,checked_on)"
                " VALUES('ZERODHA','AB1','TRADEBOOK','EQ',2023,5,'2024-05-10'),"
                "       ('ZERODHA','AB1','LEDGER','EQ',2023,7,'2023-11-20'),"
                "       ('ZERODHA','AB1','LEDGER','FO',2023,0,'2024-03-31');"
                "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source)"
                " VALUES('INE009A01021','INFY','2023-05-02',10,150000,'CN');"
                "INSERT INTO vouchers(id,date,vtype,narration) "
                "VALUES(7,'2023-06-01','Journal','kept');");
    }
    Book book = reopen(path);
    EXPECT_EQ(book.name, "Older");
    EXPECT_EQ(book.pan, "ABCDE1234F");
    EXPECT_EQ(book.books_from, make_date(2023, 4, 1));
    EXPECT_FALSE(book.trader);
    EXPECT_EQ(book.path, path);

    auto covered = *book.db.query_all<std::tuple<std::string, std::string>>(
        "SELECT checked_on, covered_to FROM download_checks ORDER BY checked_on");
    // The backfill takes the day before the check, but no later than the end of the financial
    // year. A check on 2023-11-20 covers up to the 19th, and one on 2024-03-31 up to the 30th. For
    // 2024-05-10 the day before would be 9 May, so it is cut back to 2024-03-31.
    EXPECT_EQ(covered, (std::vector<std::tuple<std::string, std::string>>{
                           {"2023-11-20", "2023-11-19"},
                           {"2024-03-31", "2024-03-30"},
                           {"2024-05-10", "2024-03-31"},
                       }));
    auto lot = *book.db.query_one<std::tuple<std::string, std::optional<std::string>>>(
        "SELECT broker, held_from FROM lots");
    // The new columns differ in how they start on existing rows: broker is an empty text,
    // held_from is NULL.
    EXPECT_EQ(lot, std::make_tuple(std::string(), std::optional<std::string>()));
    for (auto [table, column] : {std::pair{"opening_lots", "client_code"},
                                 {"tb_notes", "taken"},
                                 {"corporate_actions", "into_symbol"},
                                 {"year_end_positions", "kind"}}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(book.db
                        .query_one<int64_t>("SELECT 1 FROM pragma_table_info(?1) WHERE name=?2",
                                            table, column)
                        ->has_value());
    }
    EXPECT_EQ(count(book.db, "SELECT COUNT(*) FROM vouchers WHERE narration='kept'"), 1);

    // A row checked after the first open keeps the covered_to it was given.
    run_sql(book.db,
            "INSERT INTO download_checks(broker,client_code,report,segment,fy,rows,checked_on,"
            "covered_to) VALUES('FYERS','X','LEDGER','ALL',2024,1,'2024-09-01','2024-08-15')");
    // The backfill would work out 2024-08-31 from the check date 2024-09-01. The row was given
    // 2024-08-15, so an overwrite on this second open would be seen.
    Book again = reopen(path);
    EXPECT_EQ(*again.db.query_one<std::string>(
                  "SELECT covered_to FROM download_checks WHERE broker='FYERS'"),
              "2024-08-15");
}

// Indexes an older release kept, and those of the same tables a book has
// once it is opened.
struct OlderIndexes {
    const char* what;
    const char* older;       // SQL that puts the older indexes in place
    // In a LIKE pattern a bare underscore matches any one character, so the pattern "vl\_%"
    // escapes it to find only names that really start with "vl_".
    const char* indexes_of;  // the indexes read back: names LIKE this
    // The complete list in name order, so an older index that was left in place fails the test
    // just as a missing new one does.
    std::vector<std::string> opened;
};

TEST(BookOpen, OlderBookTradesItsIndexesForTheOnesHoldingWhatIsRead) {
    // Each case first drops the newer indexes and then creates the older ones, so the open starts
    // from an older release's set whatever the helper wrote.
    const OlderIndexes cases[] = {
        {"voucher lines by account and by voucher",
         "DROP INDEX vl_account_amount; DROP INDEX vl_voucher_amount;"
         "CREATE INDEX vl_account ON voucher_lines(account_id);"
         "CREATE INDEX vl_voucher ON voucher_lines(voucher_id);",
         "vl\\_%",
         {"vl_account_amount", "vl_voucher_amount"}},
        {"trades and trade-book rows by symbol",
         "DROP INDEX IF EXISTS trades_symbol_expiry; DROP INDEX IF EXISTS tradebook_symbol_expiry;"
         "CREATE INDEX trades_symbol ON trades(symbol);"
         "CREATE INDEX tradebook_symbol ON tradebook(symbol);",
         "%symbol%",
         {"tradebook_symbol_expiry", "trades_symbol_expiry"}},
    };
    for (const OlderIndexes& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataFolder data;
        const auto path = data.accounts() / "Older.qmk";
        write_older_book_with(path, c.older);
        Book book = reopen(path);
        EXPECT_EQ(*book.db.query_all<std::string>(
                      "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE ?1 "
                      "ESCAPE '\\' ORDER BY name",
                      std::string(c.indexes_of)),
                  c.opened);
    }
}

TEST(BookOpen, OpeningLotsAreDeduplicatedThenLocked) {
    test::TempDataFolder data;
    const auto path = data.accounts() / "Lots.qmk";
    test::write_older_book(path);
    {
        // Before client codes existed: equal rows differ only in id.
        Database db = open_raw(path);
        // Rows 1 and 2 are equal. Row 3 differs from them only in quantity, 11 against 10, and
        // must survive.
        run_sql(db,
                "INSERT INTO opening_lots(id,isin,symbol,qty,acq_date,cost) VALUES"
                " (1,'INE1','A',10,'2020-01-01',1000),(2,'INE1','A',10,'2020-01-01',1000),"
                " (3,'INE1','A',11,'2020-01-01',1000),(4,'INE2','B',5,'2021-01-01',500);");
    }
    {
        Book book = reopen(path);
        // Of equal rows the lowest id stays, so 2 goes and 1 remains.
        EXPECT_EQ(*book.db.query_all<int64_t>("SELECT id FROM opening_lots ORDER BY id"),
                  (std::vector<int64_t>{1, 3, 4}));
        // A release with client codes but no index could still store these.
        run_sql(book.db,
                "DROP INDEX opening_lots_dedupe;"
                "UPDATE opening_lots SET client_code='AB1' WHERE id=3;"
                "INSERT INTO opening_lots(id,isin,symbol,qty,acq_date,cost,client_code) VALUES"
                " (5,'INE1','A',11,'2020-01-01',1000,''),(6,'INE2','B',5,'2021-01-01',500,'CD2');");
    }
    Book book = reopen(path);
    // The copies without a client code give way to the ones that name it.
    EXPECT_EQ(*book.db.query_all<int64_t>("SELECT id FROM opening_lots ORDER BY id"),
              (std::vector<int64_t>{1, 3, 6}));
    // Repeats row 1 to show that the unique index is back. The duplicates had to be removed first,
    // since SQLite will not build a unique index over rows that break it.
    auto third = book.db.execute(
        "INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,client_code)"
        " VALUES('INE1','A',10,'2020-01-01',1000,'')");
    ASSERT_FALSE(third);
    // The message lists the columns of the key; symbol is not one of them, so a different symbol
    // alone does not make a lot distinct.
    EXPECT_EQ(third.error(),
              "UNIQUE constraint failed: opening_lots.isin, opening_lots.qty, "
              "opening_lots.acq_date, opening_lots.cost, opening_lots.client_code");
}

TEST(BookOpen, SeededAccountsAreRenamedAndCompleted) {
    test::TempDataFolder data;
    const auto older = data.accounts() / "Older.qmk";
    test::write_older_book(older, {.mode = "TRADER"});
    {
        // Two seeded accounts are deleted and a third gets a name of the user's own, to tell
        // completing the chart apart from resetting it.
        Database db = open_raw(older);
        // Missing seeded accounts come back; existing codes keep their names.
        run_sql(db,
                "DELETE FROM accounts WHERE code IN ('SPEC','APP_MONEY');"
                "UPDATE accounts SET name='Owner''s Capital' WHERE code='CAPITAL';");
    }
    Book book = reopen(older);
    EXPECT_TRUE(book.trader);
    struct Case {
        const char* code;
        const char* name;
        const char* group;
    };
    // SPEC and APP_MONEY must return with both name and group, while CAPITAL keeps the name set
    // above. GAIN_ST sits under Business Income because this is a trader's book.
    const Case cases[] = {
        {"CHG_DIFF", "Ledger - Trade Book Difference", "Trading Expenses"},
        {"EXP_BROKERAGE", "Brokerage & Other Trading Expenses", "Trading Expenses"},
        {"FNO_MTM", "Futures MTM (Open Positions)", "Current Assets"},
        {"SPEC", "Intraday Equity P&L (Speculative)", "Business Income"},
        {"APP_MONEY", "Application Money - Pending Allotment", "Current Assets"},
        {"CAPITAL", "Owner's Capital", "Capital Account"},
        {"GAIN_ST", "Profit on Sale of Shares (Delivery)", "Business Income"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(account_name(book.db, c.code), c.name);
        EXPECT_EQ(group_of(book.db, c.code), c.group);
    }
    // A trader's book never gains the investor's long-term accounts.
    EXPECT_EQ(account_name(book.db, "GAIN_LT"), std::nullopt);
    EXPECT_EQ(account_name(book.db, "GSEC_GAIN_LT"), std::nullopt);
    // The same number as in a newly created trader's book, so completing the chart neither missed
    // an account nor added one too many.
    EXPECT_EQ(count(book.db, "SELECT COUNT(*) FROM accounts WHERE code IS NOT NULL"), 32);

    // Renames touch only the old names.
    run_sql(book.db, "UPDATE accounts SET name='Broker Fees' WHERE code='EXP_BROKERAGE'");
    Book again = reopen(older);
    // Opening again must respect the user's name. A step that reset the name by code alone would
    // bring back the seeded one.
    EXPECT_EQ(account_name(again.db, "EXP_BROKERAGE"), "Broker Fees");
}

TEST(BookOpen, ModeIsTraderOnlyWhenSpelledExactly) {
    test::TempDataFolder data;
    const auto path = data.accounts() / "Lower.qmk";
    // The mode is compared with regard to case, so "trader" does not count as TRADER and the book
    // is treated as an investor's.
    test::write_older_book(path, {.mode = "trader"});
    Book book = reopen(path);
    EXPECT_FALSE(book.trader);
    // Opened as an investor's book, it gains the investor's accounts.
    EXPECT_EQ(account_name(book.db, "GAIN_LT"), "Long Term Capital Gain - Equity");
}

// Opening a file that is not a book must leave it, and its folder, as they were.
TEST(BookOpen, NonBooksAreRefusedAndLeftUntouched) {
    struct Case {
        const char* what;
        // Builds the file to be opened. An empty function stands for no file, and the loop tests
        // for that before calling it.
        std::function<void(const std::filesystem::path&)> make;  // nullptr: no file
        std::string error;
    };
    const std::string missing_mode = "not an account file (missing mode)";
    // SQLite accepts a missing or zero-length file as an empty database, so those cases get as far
    // as the check for a mode. The 4096 letters have no SQLite header, and that error text is
    // SQLite's own.
    const Case cases[] = {
        {"no file at all", nullptr, missing_mode},
        {"an empty file", [](const auto& p) { test::write_file(p, ""); }, missing_mode},
        {"a database of something else",
         [](const auto& p) {
             // The connection closes at the end of the lambda, so the snapshot is taken of a file
             // at rest.
             Database db = open_raw(p);
             run_sql(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES('keep me')");
         },
         missing_mode},
        {"a meta table without mode",
         [](const auto& p) {
             Database db = open_raw(p);
             run_sql(db,
                     "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                     "INSERT INTO meta VALUES('name','Someone')");
         },
         missing_mode},
        {"not a database", [](const auto& p) { test::write_file(p, std::string(4096, 'x')); },
         "file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataFolder data;
        const auto path = data.path() / "file.qmk";
        if (c.make) c.make(path);
        // Covers the whole folder, so a file created by the attempt, or a journal left beside it,
        // would fail the comparison too.
        auto before = test::snapshot(data.path());
        auto opened = open_book(path);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        EXPECT_EQ(test::snapshot(data.path()), before);
    }

    test::TempDataFolder data;
    // The NUL is added as a one-character string because a literal would end at it. SQLite takes
    // paths as C strings and would see just the part ending in "a", a different file, so such a
    // path has to be refused beforehand.
    std::string with_nul = (data.path() / "a").string() + std::string(1, '\0') + ".qmk";
    auto nul = open_book(with_nul);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "database path holds a NUL character");
}

TEST(BookOpen, MissingOrBadSettingsFailTheOpen) {
    struct Case {
        const char* what;
        const char* sql;
        std::string error;
    };
    // Each case damages one setting of an otherwise complete book. A missing pan row fails the
    // open, although list_books shows such a file with an empty pan. The date case writes the day
    // first, and its expected message comes from parse_date.
    const Case cases[] = {
        {"no name", "DELETE FROM meta WHERE key='name'", "not an account file (missing name)"},
        {"no pan row", "DELETE FROM meta WHERE key='pan'", "not an account file (missing pan)"},
        {"no books_from", "DELETE FROM meta WHERE key='books_from'",
         "not an account file (missing books_from)"},
        {"bad books_from", "UPDATE meta SET value='01-04-2024' WHERE key='books_from'",
         parse_date("01-04-2024", "%Y-%m-%d").error()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDataFolder data;
        const auto path = data.accounts() / "Book.qmk";
        write_older_book_with(path, c.sql);
        auto opened = open_book(path);
        ASSERT_FALSE(opened);
        // Guards the comparison below, which would prove little if the expected text were empty.
        EXPECT_FALSE(c.error.empty());
        EXPECT_EQ(opened.error(), c.error);
        // The migrations before the failing step ran and stand.
        Database db = open_raw(path);
        // The added column is present although the open failed, so these settings are read after
        // the tables are migrated. A missing mode is found earlier, before anything is written,
        // which is why non-books keep their bytes.
        EXPECT_TRUE(
            db.query_one<int64_t>("SELECT 1 FROM pragma_table_info('lots') WHERE name='held_from'")
                ->has_value());
    }
}

}  // namespace
}  // namespace qm
