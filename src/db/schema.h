// The schema batch of a book: the thirty tables with their indexes and
// triggers, as one text of SQL statements for Database::exec. It begins with
// "PRAGMA foreign_keys = ON;" (a per-connection setting), so running it is
// also what switches foreign keys on for a connection. Running it on a book
// that has the schema changes nothing.
#pragma once

#include <string_view>

namespace qm {

extern const std::string_view BOOK_SCHEMA;

}  // namespace qm
