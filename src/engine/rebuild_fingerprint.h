// The fingerprint a rebuild leaves in its book: what its rows followed
// from, so that opening a book nothing changed in since needs no rebuild.
//
// A rebuild's rows follow from the book's own rows (everything but the rows
// a rebuild derives), the date it ran for and the rules compiled into the
// program. The fingerprint holds a digest of the first, the second, and
// REBUILD_RULES_VERSION for the third, with the summary the rebuild
// reported; it is written in the rebuild's transaction, so it stands for
// exactly the rows committed with it. A book written by any other means has
// no fingerprint or one that does not match, and is rebuilt.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/database.h"
#include "engine/rebuild.h"
#include "result.h"

namespace qm {

struct Book;

// Bumped by every change to what a rebuild writes (any row, id or value of
// a derived table, for any book): a book rebuilt under another version is
// rebuilt again when it is opened. The rules-version test fails when the
// derived rows of its fixture books change and this did not.
inline constexpr int64_t REBUILD_RULES_VERSION = 2;

// Digest (64 hexadecimal digits) of every row a rebuild reads: each table
// of the book in name order, its columns and its rows in rowid order, but
// for the rows a rebuild writes (the generated vouchers and their lines,
// lots, lot sales, P&L events, issues, year-end positions, trade-book
// notes, the year totals), and of meta the version of the seeded rates and
// the fingerprint itself (meta's row 'rebuild_fingerprint'). A table's rows
// go in by pieces of a fixed span of rowids, so that long tables are read in
// ranges on several read-only connections at once, inside one read
// transaction of the book's own (taken here when none is open), and digest
// as when read whole. Fails with the database's text.
Result<std::string> rebuild_inputs_digest(Book& book);

// The same digest taken by a rebuild: the tables it does not write read on
// a connection and thread of their own from its start (they see what is committed,
// which its transaction leaves as it is), the others on its own connection
// at its end, after its writes.
class InputsDigestAhead {
  public:
    // spread: the tables read in ranges on several connections at once,
    // for a rebuild that runs no threads of its own beside it.
    static InputsDigestAhead start(const Book& book, bool spread = false);
    // Nothing read ahead: finish reads it all on the rebuild's connection,
    // which costs a small book less than a connection of its own.
    static InputsDigestAhead at_finish() { return InputsDigestAhead(); }
    InputsDigestAhead(InputsDigestAhead&&) = default;
    ~InputsDigestAhead();  // waits for the reading
    // The digest; once only.
    Result<std::string> finish(Book& book);

  private:
    InputsDigestAhead() = default;
    std::future<Result<std::vector<std::string>>> others_;
};

// Records, inside the rebuild's open transaction, that the book's derived
// rows are those of a rebuild for `today` under this program's rules, with
// its summary and the digest of its inputs.
Status store_rebuild_fingerprint(Book& book, Date today, const RebuildSummary& summary,
                                 InputsDigestAhead& inputs);

// Drops the fingerprint, if there is one: the book is rebuilt when next
// opened.
Status forget_rebuild_fingerprint(Book& book);

// The summary kept with the book's fingerprint when it matches the book as
// it stands, today and under this program's rules: a rebuild now would
// write the rows the book holds. nullopt when it does not match, or when
// the fingerprint is missing, damaged or cannot be read.
std::optional<RebuildSummary> up_to_date_summary(Book& book, Date today);

}  // namespace qm
