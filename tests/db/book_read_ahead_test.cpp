/*
 * Checks that a background read of a book runs on another thread and sees committed rows only,
 * while the book's own connection carries on inside an open transaction. start() hands the
 * callback a second Book to read through, and take() then delivers the callback's value or its
 * error. A book whose path is empty gets no reader at all.
 */
#include "db/book_read_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

Result<std::vector<std::string>> account_names(Book& book) {
    return book.db.query_all<std::string>("SELECT name FROM accounts WHERE code='X1' OR code='X2'");
}

TEST(BookReadAhead, ReadsWhatIsCommittedBesideTheBooksOwnWrites) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    book.db
        .exec("INSERT INTO accounts(name,group_id,code) SELECT 'Kept', MIN(id), 'X1' FROM groups")
        .value();
    // This transaction stays open until the last line, so 'Kept' is committed while 'New' is
    // visible just to the connection that wrote it.
    auto tx = book.db.begin().value();
    book.db.exec("INSERT INTO accounts(name,group_id,code) SELECT 'New', MIN(id), 'X2' FROM groups")
        .value();

    const auto reader_thread = std::this_thread::get_id();
    bool read_elsewhere = false;
    auto ahead = BookReadAhead<std::vector<std::string>>::start(book, [&](Book& reader) {
        read_elsewhere = std::this_thread::get_id() != reader_thread;
        return account_names(reader);
    });
    ASSERT_NE(ahead, nullptr);
    // The book's connection goes on reading and writing meanwhile.
    EXPECT_EQ(account_names(book).value(), (std::vector<std::string>{"Kept", "New"}));
    EXPECT_EQ(ahead->take().value(), (std::vector<std::string>{"Kept"}));
    // The callback sets this flag on its own thread, so it is looked at only after take() has
    // returned that callback's result.
    EXPECT_TRUE(read_elsewhere);
    ahead.reset();
    // Its connection is closed by then, so the book's commits.
    EXPECT_TRUE(tx.commit());
}

TEST(BookReadAhead, NoneForABookWithoutAFileAndFailuresAreTheReadersOwn) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    auto failing = BookReadAhead<int>::start(book, [](Book& reader) -> Result<int> {
        // The reader's connection refuses writes, so this INSERT gives a failure from inside the
        // callback, and its text has to come out of take().
        if (auto done = reader.db.exec("INSERT INTO groups(name) VALUES('x')"); !done) {
            return fail(std::move(done).error());
        }
        return 1;
    });
    ASSERT_NE(failing, nullptr);
    auto refused = failing->take();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("readonly"), std::string::npos) << refused.error();

    book.path.clear();
    EXPECT_EQ(BookReadAhead<int>::start(book, [](Book&) -> Result<int> { return 1; }), nullptr);
}

}  // namespace
}  // namespace qm
