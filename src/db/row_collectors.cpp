/*
 * Reads rows of fixed shapes, either a whole listing or the statement's current row.
 */
#include "db/row_collectors.h"

namespace qm {

Result<std::vector<IdTwoTextRow>> collect_id_two_text_rows(Statement& statement) {
    return statement.collect<IdTwoTextRow>();
}

Result<std::vector<IdTwoTextIdRow>> collect_id_two_text_id_rows(Statement& statement) {
    return statement.collect<IdTwoTextIdRow>();
}

Result<TextTextAmountRow> map_text_text_amount_row(Statement& statement) {
    TextTextAmountRow row{statement.column_text(0), statement.column_text(1),
                          statement.column_int64(2)};
    // The column reads return plain values, so their failure shows only in the status, asked once
    // before the row is handed out.
    if (auto read = statement.status(); !read) return fail(std::move(read).error());
    return row;
}

}  // namespace qm
