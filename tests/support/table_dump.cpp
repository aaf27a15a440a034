/*
 * Takes the table names from SQLite's own schema table and reads every column of each, so a table
 * or column added later is dumped without a change here.
 */
#include "support/table_dump.h"

#include <fmt/format.h>

#include "engine/engine_test_support.h"

namespace qm::test {

TableDump dump_tables(Book& book) {
    TableDump dump;
    const std::vector<std::string> tables = query_rows(
        book.db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    for (const std::string& table : tables) {
        dump[table] =
            query_rows(book.db, fmt::format("SELECT * FROM \"{}\" ORDER BY rowid", table));
    }
    return dump;
}

}  // namespace qm::test
