/*
 * Creates books through the public call and checks the settings, groups and accounts they are
 * seeded with, that an existing file is never overwritten, and that a failed create cleans up
 * after itself. Seeded content is read through the new book's own connection, while the other two
 * tests compare the bytes on disk before and after. Each case works in its own temporary data
 * folder, so the book listing and the folder snapshots hold nothing else.
 */
#include <gtest/gtest.h>

#include "db/book.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Needs a query that succeeds and gives a row, as COUNT(*) does: the first dereference unwraps the
// query result, the second the row.
int64_t count(Database& db, const std::string& sql) { return **db.query_one<int64_t>(sql); }

TEST(BookCreate, SeedsSettingsGroupsAndTheTreatmentsAccounts) {
    // The two treatments differ in their chart: an investor's book has 34 accounts with a code, a
    // trader's 32, and the same code INV_EQ carries a different name in each.
    struct Case {
        bool trader;
        int64_t coded_accounts;
        const char* mode;
        const char* inv_eq;
    };
    const Case cases[] = {
        {false, 34, "INVESTOR", "Investments - Equity Shares"},
        {true, 32, "TRADER", "Stock-in-Trade - Equity Shares"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        test::TempDataFolder data;
        Book book = test::make_book(
            test::book_request("Ravi & Sons", c.trader, "abcde1234f", make_date(2023, 4, 1)));
        // Only the file name is altered, with "&" turned into "_"; the name kept in the settings
        // stays as typed.
        EXPECT_EQ(book.path, data.accounts() / "Ravi _ Sons.qmk");
        EXPECT_EQ(book.name, "Ravi & Sons");
        EXPECT_EQ(book.pan, "abcde1234f");  // stored as typed
        EXPECT_EQ(book.books_from, make_date(2023, 4, 1));
        EXPECT_EQ(book.trader, c.trader);

        // The full table is compared, so an additional setting would fail here as well as a
        // missing one.
        auto meta = *book.db.query_all<std::tuple<std::string, std::string>>(
            "SELECT key, value FROM meta ORDER BY key");
        EXPECT_EQ(meta,
                  (std::vector<std::tuple<std::string, std::string>>{{"books_from", "2023-04-01"},
                                                                     {"mode", c.mode},
                                                                     {"name", "Ravi & Sons"},
                                                                     {"pan", "abcde1234f"}}));
        EXPECT_EQ(count(book.db, "SELECT COUNT(*) FROM groups"), 17);
        EXPECT_EQ(count(book.db, "SELECT COUNT(*) FROM accounts WHERE code IS NOT NULL"),
                  c.coded_accounts);
        EXPECT_EQ(*book.db.query_one<std::string>("SELECT name FROM accounts WHERE code='INV_EQ'"),
                  c.inv_eq);
        // Every seeded account found its group.
        EXPECT_EQ(count(book.db,
                        "SELECT COUNT(*) FROM accounts WHERE group_id NOT IN "
                        "(SELECT id FROM groups)"),
                  0);
        EXPECT_EQ(list_books(),
                  (std::vector<BookListEntry>{{book.path, "Ravi & Sons", "abcde1234f"}}));
        // The treatment is fixed at creation: the database itself refuses to change the mode, even
        // through plain SQL.
        EXPECT_FALSE(book.db.exec("UPDATE meta SET value='X' WHERE key='mode'"));
    }
}

TEST(BookCreate, SecondCreateOfTheSameNameLeavesTheFileAlone) {
    test::TempDataFolder data;
    Book first = test::make_book(test::book_request("Priya"));
    const std::string bytes = test::read_file(first.path);
    // Another spelling that maps to the same file name.
    auto again = create_book(test::book_request("  Priya ", true));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "an account with this name already exists: " + first.path.string());
    // The refused request asked for a trader's book while the first is an investor's, so a rewrite
    // would have changed these bytes.
    EXPECT_EQ(test::read_file(first.path), bytes);
    EXPECT_FALSE(first.trader);
}

// A create that fails once its file exists must not leave the file behind:
// an unlisted half-book would block every later create of that name.
TEST(BookCreate, FailedCreateRemovesWhatItWrote) {
    test::TempDataFolder data;
    // Made beforehand because the snapshot lists folders too; otherwise an Accounts folder added
    // by the create would look like a leftover.
    std::filesystem::create_directories(data.accounts());
    auto before = test::snapshot(data.path());
    // 30 February is no date: the file is written, then opening it fails.
    NewAccountRequest bad = test::book_request("Asha");
    // The chrono types hold an impossible date without complaint, which lets it get as far as the
    // written settings.
    bad.books_from = std::chrono::year{2024} / std::chrono::February / std::chrono::day{30};
    auto failed = create_book(bad);
    ASSERT_FALSE(failed);
    // The expected text is taken from parse_date itself, so the test follows its wording.
    EXPECT_EQ(failed.error(), parse_date("2024-02-30", "%Y-%m-%d").error());
    EXPECT_EQ(test::snapshot(data.path()), before);

    // The same name must work at once, which it would not if the failed attempt's file were still
    // there.
    auto created = create_book(test::book_request("Asha"));
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, "Asha");
}

}  // namespace
}  // namespace qm
