// Merged views: several books looked at together as one read-only book.
//
// merge_books rebuilds every member book, then copies the members' rows
// into one new in-memory database: row ids of member k (its position in the
// list, from 0) become id x 1000 + k so that rows of different members never
// collide, accounts of the same kind are joined into one, the newest price
// of each ISIN wins, issues carry their member's name, round-trip keys their
// member's index, and the ids inside text references are re-keyed. The
// result is an ordinary Book whose connection refuses every write
// (PRAGMA query_only) and whose merged_sources name the member books.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/book.h"
#include "db/database.h"
#include "result.h"

namespace qm {

// Member k's ids are id x 1000 + k, so at most 999 books fit in one view.
inline constexpr size_t MAX_MERGED_BOOKS = 999;
inline constexpr int64_t MERGED_ID_FACTOR = 1000;

// How a table of the book schema reaches a merged view.
enum class MergeCopyMode {
    Moved = 0,            // "INSERT" from every member, ids moved, special columns rewritten
    FirstWins = 1,        // "INSERT OR IGNORE" from every member, unchanged
    FirstMemberOnly = 2,  // "INSERT OR IGNORE" from the first member only, unchanged
    OwnStatements = 3,  // not copied by the table loop (meta, groups, accounts, prices, ca_fetches)
};

struct MergeTable {
    std::string_view name;
    MergeCopyMode mode;
    std::vector<std::string_view> moved_ids;  // id columns moved into the member's range
};

// The thirty tables of the book schema in copy order.
std::span<const MergeTable> merge_table_list();

// The text of column 0 of every row the statement gives, in row order; a
// row whose column 0 is not text ends the reading with the database layer's
// column-type error.
Result<std::vector<std::string>> collect_first_text_column(Statement& rows);

// Builds the merged view of the book files at paths (at least one; at most
// 999, or "at most 999 accounts can be merged" before any book is opened).
// Each member is opened (open_book's error is returned unchanged) and
// rebuilt ("{member name}: {error}" when that fails); a failed copy of a
// member is "{member name}: {error}", other failures the database's text.
// On failure no view is returned; members already rebuilt stay rebuilt.
// Several members are rebuilt at once, each on its own connection; the
// first member in the order of paths that fails is the error.
Result<Book> merge_books(std::string_view name, std::span<const std::filesystem::path> paths);

// merge_books with the rebuild of each member replaced, one member at a
// time, and the view's line indexes kept up through the copy: the view
// merge_books gives, the way it was built before its shortcuts; for tests.
using MemberRebuild = std::function<Status(Book&)>;
Result<Book> merge_books_with_rebuild(std::string_view name,
                                      std::span<const std::filesystem::path> paths,
                                      const MemberRebuild& rebuild);

// Rewrites, in one transaction on the view, the ids inside the source_ref of
// CN, LEDGER, TB and MTM vouchers and inside the entry_ref and exit_ref of
// round trips to their moved values (each row's member is its id modulo
// 1000). References that cannot be read stay. Fails with the database's
// text, and then nothing is changed.
Status rekey_merged_refs(Database& view);

}  // namespace qm
