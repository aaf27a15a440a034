// The inserts a rebuild writes its derived rows with, built in one place so
// that everything that writes such rows the rebuild's way (the rebuild
// itself, and the storage floor its benchmarks measure it against) says the
// very same statement.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// "INSERT OR {clause} INTO {table}({c1},...,{cn})", to be followed by
// multi_row_insert_sql's values. The clause is OR REPLACE for tb_notes,
// whose later summary of an account, date and segment takes the place of
// an earlier one, and OR FAIL for every other table: a statement of many
// rows that may abort halfway makes SQLite keep a statement journal of the
// pages it changes, so that it can take back the rows before the failing
// one; inside a rebuild a failure rolls the whole transaction back, so
// there is nothing to take back.
std::string rebuild_insert_head(std::string_view table, std::span<const std::string_view> columns);
std::string rebuild_insert_head(std::string_view table,
                                std::initializer_list<std::string_view> columns);

}  // namespace qm
