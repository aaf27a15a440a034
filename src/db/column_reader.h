// Strict reads of one row of a stepped statement that leave the statement
// usable when a value is of the wrong storage class.
//
// The Statement's own column reads make a wrong-typed value a sticky error
// that ends the stepping. The rebuild's loaders pass over a row whose values
// do not convert and keep stepping, while an error of the database itself
// (I/O, corruption, out of memory) must still end the loader: so they read
// through a ColumnReader, which checks the storage class first and keeps the
// first mismatch to itself, and they check the statement's status() after
// the last step as usual.
//
//   ColumnReader row(st);
//   LedgerLine line{row.int64(0), row.int64(1), ...};
//   if (!row.ok()) return fail(row.error());   // this row does not read
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

struct sqlite3_value;

namespace qm {

class ColumnReader {
  public:
    explicit ColumnReader(Statement& statement);

    // An INTEGER column; 0 and a kept error for anything else (NULL included).
    int64_t int64(int index);
    // A TEXT column; empty and a kept error for anything else.
    std::string text(int index);
    // A TEXT column or NULL; none and a kept error for anything else.
    std::optional<std::string> opt_text(int index);
    // text and opt_text as views into the statement's own copy of the
    // value, good until the next step (or reset) of the statement.
    std::string_view text_view(int index);
    std::optional<std::string_view> opt_text_view(int index);

    // No read of this row has failed so far.
    bool ok() const { return !error_.has_value(); }
    // The first failed read, worded as the database layer words it:
    // "column 3 (date) holds NULL where TEXT was expected".
    const std::string& error() const { return *error_; }

  private:
    // The column's value when it holds the wanted storage class, else null
    // with the error kept (or already kept).
    sqlite3_value* checked_value(int index, ColumnType wanted);
    // The text of a value that holds TEXT.
    static std::string_view text_of(sqlite3_value* value);

    Statement& st_;
    int columns_ = 0;  // of the statement, read once
    std::optional<std::string> error_;
};

}  // namespace qm
