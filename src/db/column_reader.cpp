/*
 * Reads typed values from the current row of a Statement by way of SQLite's raw value objects,
 * never through the Statement's own column reads. Every read tests the range of the index and the
 * storage class before it converts. A failure is kept in error_, outside the Statement, and the
 * string-returning reads copy what the view-returning ones find. A reader serves one row, since
 * nothing here clears error_.
 */
#include "db/column_reader.h"

#include <sqlite3.h>

namespace qm {

namespace {

int sqlite_type_of(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return SQLITE_INTEGER;
        case ColumnType::Real:
            return SQLITE_FLOAT;
        case ColumnType::Text:
            return SQLITE_TEXT;
        case ColumnType::Blob:
            return SQLITE_BLOB;
        case ColumnType::Null:
            break;
    }
    return SQLITE_NULL;
}

}  // namespace

ColumnReader::ColumnReader(Statement& statement)
    : st_(statement), columns_(sqlite3_column_count(statement.handle())) {}

// Each read takes the column's value once (sqlite3_column_value, a single
// call into the connection) and reads its storage class and contents from
// it; only a mismatch asks the statement for its worded error.
sqlite3_value* ColumnReader::checked_value(int index, ColumnType wanted) {
    // After the first mismatch the later reads of the row give their empty result without looking,
    // so the kept error names the first bad column.
    if (error_) return nullptr;
    if (index >= 0 && index < columns_) {
        sqlite3_value* value = sqlite3_column_value(st_.handle(), index);
        if (sqlite3_value_type(value) == sqlite_type_of(wanted)) return value;
    }
    error_ = st_.column_mismatch(index, wanted);
    return nullptr;
}

int64_t ColumnReader::int64(int index) {
    sqlite3_value* value = checked_value(index, ColumnType::Integer);
    return value != nullptr ? sqlite3_value_int64(value) : 0;
}

std::string_view ColumnReader::text_view(int index) {
    sqlite3_value* value = checked_value(index, ColumnType::Text);
    return value != nullptr ? text_of(value) : std::string_view();
}

std::string_view ColumnReader::text_of(sqlite3_value* value) {
    const unsigned char* text = sqlite3_value_text(value);
    // The size is asked for after the text, because sqlite3_value_text may convert the value and
    // the count must match the form returned.
    const int size = sqlite3_value_bytes(value);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(size)};
}

std::string ColumnReader::text(int index) { return std::string(text_view(index)); }

std::optional<std::string_view> ColumnReader::opt_text_view(int index) {
    if (error_) return std::nullopt;
    // NULL is a good answer here, so the class is tested in place; checked_value would keep an
    // error for it.
    if (index >= 0 && index < columns_) {
        sqlite3_value* value = sqlite3_column_value(st_.handle(), index);
        const int type = sqlite3_value_type(value);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type == SQLITE_TEXT) return text_of(value);
    }
    error_ = st_.column_mismatch(index, ColumnType::Text);
    return std::nullopt;
}

std::optional<std::string> ColumnReader::opt_text(int index) {
    auto view = opt_text_view(index);
    if (!view) return std::nullopt;
    return std::string(*view);
}

}  // namespace qm
