#include "engine/column_reader.h"

#include <fmt/format.h>

namespace qm {

bool ColumnReader::check(int index, ColumnType wanted) {
    if (error_) return false;
    if (index < 0 || index >= st_.column_count()) {
        error_ = fmt::format("column {} is out of range (the statement has {})", index,
                             st_.column_count());
        return false;
    }
    ColumnType actual = st_.column_type(index);
    if (actual == wanted) return true;
    error_ =
        fmt::format("column {} ({}) holds {} where {} was expected", index, st_.column_name(index),
                    column_type_name(actual), column_type_name(wanted));
    return false;
}

int64_t ColumnReader::int64(int index) {
    return check(index, ColumnType::Integer) ? st_.column_int64(index) : 0;
}

std::string ColumnReader::text(int index) {
    return check(index, ColumnType::Text) ? st_.column_text(index) : std::string();
}

std::optional<std::string> ColumnReader::opt_text(int index) {
    if (!error_ && index >= 0 && index < st_.column_count() && st_.column_is_null(index)) {
        return std::nullopt;
    }
    if (!check(index, ColumnType::Text)) return std::nullopt;
    return st_.column_text(index);
}

}  // namespace qm
