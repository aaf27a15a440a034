// Every table of a book, each as its rows in rowid order, for checking
// that an operation left a book exactly as it was (or as another run left it).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "db/book.h"

namespace qm::test {

// Table name to its rows, each row as query_rows writes it.
using TableDump = std::map<std::string, std::vector<std::string>>;

TableDump dump_tables(Book& book);

}  // namespace qm::test
