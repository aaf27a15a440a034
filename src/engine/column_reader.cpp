/*
 * Reads the columns of a statement's current row by expected type: each typed read first puts the
 * column's storage class through one shared check. The first mismatch is kept, and later reads
 * then give zero, empty or no value. A caller can therefore read a whole row and look at the error
 * once, before using any of the values.
 */
#include "engine/column_reader.h"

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

// The storage class is read from the statement's handle directly; only a
// mismatch asks the statement for its worded error.
bool ColumnReader::check(int index, ColumnType wanted) {
    if (error_) return false;
    sqlite3_stmt* raw = st_.handle();
    // The bounds are tested first, so an index outside the row goes to column_mismatch without
    // asking SQLite for its type.
    if (index >= 0 && index < columns_ &&
        sqlite3_column_type(raw, index) == sqlite_type_of(wanted)) {
        return true;
    }
    error_ = st_.column_mismatch(index, wanted);
    return !error_;
}

int64_t ColumnReader::int64(int index) {
    return check(index, ColumnType::Integer) ? sqlite3_column_int64(st_.handle(), index) : 0;
}

std::string_view ColumnReader::text_view(int index) {
    if (!check(index, ColumnType::Text)) return {};
    return checked_text(index);
}

std::string_view ColumnReader::checked_text(int index) {
    sqlite3_stmt* raw = st_.handle();
    // The text is fetched before its length, so that the byte count belongs to the UTF-8 form. The
    // view points into SQLite's memory and ends with the next step or reset.
    const unsigned char* text = sqlite3_column_text(raw, index);
    const int size = sqlite3_column_bytes(raw, index);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(size)};
}

std::string ColumnReader::text(int index) { return std::string(text_view(index)); }

bool ColumnReader::is_null(int index) const {
    sqlite3_stmt* raw = st_.handle();
    return !error_ && index >= 0 && index < columns_ &&
           sqlite3_column_type(raw, index) == SQLITE_NULL;
}

std::optional<std::string_view> ColumnReader::opt_text_view(int index) {
    // NULL is tested first because check would record it as a mismatch.
    if (is_null(index) || !check(index, ColumnType::Text)) return std::nullopt;
    return checked_text(index);
}

std::optional<std::string> ColumnReader::opt_text(int index) {
    auto view = opt_text_view(index);
    if (!view) return std::nullopt;
    return std::string(*view);
}

}  // namespace qm
