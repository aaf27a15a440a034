// A book: one SQLite file holding the complete books of one account holder.
//
// Opening a book is also its migration: every open re-applies the schema
// batch, adds columns older books lack, repairs old data, renames seeded
// accounts whose names changed, adds missing seeded accounts, reads the
// settings from meta and seeds the charge rates. Creating a book writes its
// settings, groups and seeded accounts in one transaction and then opens it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book_files.h"
#include "db/database.h"
#include "result.h"

namespace qm {

// One open book. Owns its connection, which closes when the Book is dropped;
// every write is committed by the operation that makes it.
struct Book {
    Database db;
    std::filesystem::path path;  // as given to open_book; empty for a merged view
    std::string name;            // meta 'name'
    std::string pan;             // meta 'pan' as stored, may be empty
    Date books_from{};           // meta 'books_from'
    bool trader = false;         // meta 'mode' is exactly "TRADER"
    // The member books of a read-only merged view; empty for an ordinary book.
    std::vector<BookListEntry> merged_sources;
};

// What the account wizard hands to create_book.
struct NewAccountRequest {
    std::string name;
    std::string pan;
    Date books_from{};  // 1 April of the first financial year
    bool trader = false;
};

// One seeded account group: name, nature ("A", "L", "I" or "E") and sort.
struct SeedGroup {
    std::string_view name;
    std::string_view nature;
    int sort;
};

// One seeded account: system code, name and the name of its group.
struct SeedAccount {
    std::string_view code;
    std::string_view name;
    std::string_view group;
    bool operator==(const SeedAccount&) const = default;
};

// The 17 groups every book is created with, in order.
std::span<const SeedGroup> seed_group_list();

// The accounts every book must have: 27 common rows, then 5 for a trader's
// book (32) or 7 for an investor's (34). Some codes name different accounts
// under the two treatments; a trader's book has no GAIN_LT or GSEC_GAIN_LT.
std::vector<SeedAccount> seed_account_list(bool trader);

// The value of meta row `key`. Any failure — no such row, no meta table, a
// database error — gives "not an account file (missing {key})".
Result<std::string> read_meta_value(Database& db, std::string_view key);

// Adds column `column` with the given type text to `table` unless the table
// has it already. Table and column must be plain SQL names. Fails with the
// database's message.
Status add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                             std::string_view type);

// The additive migrations: every column added after the first release, in
// the order they were added.
Status add_missing_columns(Database& db);

// Opens and migrates the book file at path. A path that does not exist, or
// a database without a meta 'mode' row, fails with "not an account file
// (missing mode)" and is left exactly as it was; a file that is not a SQLite
// database fails with SQLite's message. Migration steps commit one by one
// and are harmless to repeat, so an open that fails half-way leaves a book
// that the next open completes. Other failures are the database's message,
// "not an account file (missing {key})" for the name, pan and books_from
// rows, or the date parser's text for a bad books_from.
//
// A file that cannot be written (see file_is_read_only) is refused at once
// with BOOK_READ_ONLY_TEXT. A book already current is only read: its open
// writes no byte and takes no write lock. A lock another program holds is
// waited for (BOOK_BUSY_TIMEOUT_MS), then the open fails with
// BOOK_IN_USE_TEXT.
Result<Book> open_book(const std::filesystem::path& path);

inline constexpr std::string_view BOOK_READ_ONLY_TEXT =
    "the book file is read-only; copy it to a folder you can write to and open that copy";

// Creates the book file of request.name in the books folder and opens it.
// Fails with "an account with this name already exists: {path}" when
// anything is at that path (which is left untouched). Any later failure
// removes the file and the companions it made before the error is returned.
Result<Book> create_book(const NewAccountRequest& request);

// Commits a transaction opened on a book's connection. On failure the
// transaction is rolled back as the guard is dropped.
Status commit_book_transaction(Transaction tx);

}  // namespace qm
