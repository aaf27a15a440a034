// Shared readers for rows of a few common shapes. The listings of the books
// store and the later rebuild, merge and report queries read their rows
// through these, so a NULL or a value of the wrong storage class always ends
// the reading with the database layer's own error text.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "db/database.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// (integer, text, text) in columns 0 to 2.
using IdTwoTextRow = std::tuple<int64_t, std::string, std::string>;
// (integer, text, text, integer) in columns 0 to 3.
using IdTwoTextIdRow = std::tuple<int64_t, std::string, std::string, int64_t>;
// (text, text, amount in paise) in columns 0 to 2.
using TextTextAmountRow = std::tuple<std::string, std::string, Paise>;

// Runs the statement from its start with its current bindings and reads
// every row as IdTwoTextRow. The first row that cannot be read ends the
// listing with the database layer's error.
Result<std::vector<IdTwoTextRow>> collect_id_two_text_rows(Statement& statement);

// As collect_id_two_text_rows, for rows of IdTwoTextIdRow.
Result<std::vector<IdTwoTextIdRow>> collect_id_two_text_id_rows(Statement& statement);

// Reads the current row of a stepped statement as TextTextAmountRow; meant
// as the mapper of Statement::collect_with. A NULL or wrong-typed column
// gives the database layer's error.
Result<TextTextAmountRow> map_text_text_amount_row(Statement& statement);

}  // namespace qm
