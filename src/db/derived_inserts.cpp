/*
 * Builds the start of an insert statement, up to the closing bracket of its column list. Names are
 * pasted in unquoted, so callers must pass plain SQL identifiers.
 */
#include "db/derived_inserts.h"

namespace qm {

std::string rebuild_insert_head(std::string_view table, std::span<const std::string_view> columns) {
    std::string head = table == "tb_notes" ? "INSERT OR REPLACE INTO " : "INSERT OR FAIL INTO ";
    head += table;
    head += '(';
    for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) head += ',';
        head += columns[c];
    }
    head += ')';
    return head;
}

std::string rebuild_insert_head(std::string_view table,
                                std::initializer_list<std::string_view> columns) {
    // Naming the span type selects the other overload.
    return rebuild_insert_head(table,
                               std::span<const std::string_view>(columns.begin(), columns.size()));
}

}  // namespace qm
