#include "engine/column_reader.h"

namespace qm {

bool ColumnReader::check(int index, ColumnType wanted) {
    if (error_) return false;
    error_ = st_.column_mismatch(index, wanted);
    return !error_;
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
