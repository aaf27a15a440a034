/*
 * Computes one SHA-256 over a book's tables, in an order and a byte form that depend on the
 * content and not on how SQLite stores it. fingerprint_book reads the table names in sorted order
 * and hands each table that is not left out to hash_table, which feeds a header and then the
 * sorted rows into the one Digest they share. Each value goes in with a type tag, and text and
 * blobs with their length as well, so that different rows do not run together into the same bytes.
 * Changing the tags, the filters, the order or the byte layout changes the fingerprints, and books
 * already backed up would then count as changed.
 */
#include "gdrive/book_fingerprint.h"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace qm {

namespace {

// Tables a rebuild derives, and the record of fetches: never read.
constexpr std::array<std::string_view, 8> LEFT_OUT_TABLES = {
    "lots",     "lot_sales",   "pnl_events",         "issues",
    "tb_notes", "round_trips", "year_end_positions", "ca_fetches"};

// A column whose name and values both stay out of the digest, while the rest of its table is
// hashed.
struct LeftOutColumn {
    std::string_view table;
    std::string_view column;
};
constexpr std::array<LeftOutColumn, 2> LEFT_OUT_COLUMNS = {
    {{"download_checks", "checked_on"}, {"download_checks", "covered_to"}}};

// The clause is pasted into hash_table's SELECT as it stands, so it must be fixed text from this
// file and not input.
struct RowFilter {
    std::string_view table;
    std::string_view where;
};
// A table without an entry here is hashed with all its rows. The voucher_lines filter repeats the
// vouchers condition, so that the lines of a skipped voucher are skipped with it; the two have to
// change together.
constexpr std::array<RowFilter, 4> ROW_FILTERS = {{
    {"meta", "WHERE key NOT IN ('prices_fetched','rebuild_fingerprint')"},
    {"prices", "WHERE source='MANUAL'"},
    {"vouchers", "WHERE source='MANUAL'"},
    {"voucher_lines", "WHERE voucher_id IN (SELECT id FROM vouchers WHERE source='MANUAL')"},
}};

// Without the tags the integer 0 and the real 0.0 would both be eight zero bytes. Text and blobs
// share one tag, so 'ab' and x'6162' count as equal.
enum : unsigned char { TAG_NULL = 0x00, TAG_INTEGER = 0x01, TAG_REAL = 0x02, TAG_BYTES = 0x03 };

// A quote inside the name is doubled, so that it does not end the identifier early.
std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// SHA-256 fed piece by piece, so the memory needed does not grow with the book. hex finishes the
// state: it is called once, and nothing may be added after it.
class Digest {
  public:
    Digest() { crypto_hash_sha256_init(&state_); }
    void add(const void* data, size_t n) {
        crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), n);
    }
    void add(std::string_view text) { add(text.data(), text.size()); }
    void add_byte(unsigned char b) { add(&b, 1); }
    void add_u64(uint64_t v) {
        unsigned char bytes[8];
        // Lowest byte first on any machine: 258 goes in as 02 01 followed by six zero bytes.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
        add(bytes, 8);
    }
    std::string hex() {
        unsigned char out[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state_, out);
        // sodium_bin2hex writes 64 digits and a closing zero byte, which the returned string
        // leaves out.
        char text[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex(text, sizeof text, out, sizeof out);
        return std::string(text, crypto_hash_sha256_BYTES * 2);
    }

  private:
    crypto_hash_sha256_state state_{};
};

std::string_view filter_of(std::string_view table) {
    for (const RowFilter& f : ROW_FILTERS) {
        if (f.table == table) return f.where;
    }
    return {};
}

bool column_left_out(std::string_view table, std::string_view column) {
    for (const LeftOutColumn& c : LEFT_OUT_COLUMNS) {
        if (c.table == table && c.column == column) return true;
    }
    return false;
}

Status db_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// Feeds one table: its header, then every row ordered by all its columns.
Status hash_table(sqlite3* db, const std::string& table, Digest& digest) {
    std::vector<std::string> columns;
    {
        auto info =
            std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>(nullptr, sqlite3_finalize);
        sqlite3_stmt* raw = nullptr;
        const std::string sql = "PRAGMA table_info(" + sql_identifier(table) + ")";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            return db_error(db);
        }
        info.reset(raw);
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const auto* name = sqlite3_column_text(raw, 1);
            const int n = sqlite3_column_bytes(raw, 1);
            std::string column(name ? reinterpret_cast<const char*>(name) : "",
                               static_cast<size_t>(n));
            if (!column_left_out(table, column)) columns.push_back(std::move(column));
        }
        if (rc != SQLITE_DONE) return db_error(db);
    }
    // Without columns there is no valid SELECT; such a table adds nothing, not even its header.
    if (columns.empty()) return {};

    std::string sql = "SELECT ";
    // A table "tags" with columns id and name gives "T4:tags|id|name". The header is hashed for a
    // table without rows too, so a new table or column changes the fingerprint.
    std::string header = "T" + std::to_string(table.size()) + ":" + table;
    std::string order;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            sql += ',';
            order += ',';
        }
        sql += sql_identifier(columns[i]);
        // Sorting by result positions, as in ORDER BY 1,2,3, takes the order from the values
        // instead of from row ids or pages.
        order += std::to_string(i + 1);
        header += '|';
        header += columns[i];
    }
    header += '\n';
    sql += " FROM " + sql_identifier(table) + " " + std::string(filter_of(table)) + " ORDER BY " +
           order;

    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return db_error(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> rows(raw, sqlite3_finalize);
    digest.add(header);
    const int n = static_cast<int>(columns.size());
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            // The type is asked before the value is fetched, because fetching may convert it.
            switch (sqlite3_column_type(raw, i)) {
                case SQLITE_NULL:
                    digest.add_byte(TAG_NULL);
                    break;
                case SQLITE_INTEGER:
                    digest.add_byte(TAG_INTEGER);
                    // The cast keeps the bits of a negative number: -1 goes in as eight FF bytes.
                    digest.add_u64(static_cast<uint64_t>(sqlite3_column_int64(raw, i)));
                    break;
                case SQLITE_FLOAT:
                    digest.add_byte(TAG_REAL);
                    // The exact bit pattern is hashed, so no rounding from a printed form comes
                    // in.
                    digest.add_u64(std::bit_cast<uint64_t>(sqlite3_column_double(raw, i)));
                    break;
                case SQLITE_TEXT: {
                    // The text is fetched before its byte count, so that the count belongs to the
                    // UTF-8 form. The length put in front keeps neighbours apart: 'ab','c' and
                    // 'a','bc' give different bytes.
                    const auto* text = sqlite3_column_text(raw, i);
                    if (text == nullptr) return db_error(db);
                    const auto bytes = static_cast<uint64_t>(sqlite3_column_bytes(raw, i));
                    digest.add_byte(TAG_BYTES);
                    digest.add_u64(bytes);
                    digest.add(text, bytes);
                    break;
                }
                default: {  // BLOB
                    const void* blob = sqlite3_column_blob(raw, i);
                    const auto bytes = static_cast<uint64_t>(sqlite3_column_bytes(raw, i));
                    // SQLite returns a null pointer for an empty blob, which is no error; with a
                    // length above 0 it is one.
                    if (blob == nullptr && bytes > 0) return db_error(db);
                    digest.add_byte(TAG_BYTES);
                    digest.add_u64(bytes);
                    if (bytes > 0) digest.add(blob, bytes);
                    break;
                }
            }
        }
        // Marks the end of the row; its value 0x0A is none of the tags, so it cannot pass for the
        // start of another value.
        digest.add_byte('\n');
    }
    // The loop also ends on an error, which must not pass for the end of the table, or half a
    // table would be fingerprinted.
    if (rc != SQLITE_DONE) return db_error(db);
    return {};
}

}  // namespace

Result<std::string> fingerprint_book(Database& database) {
    sqlite3* db = database.handle();
    std::vector<std::string> tables;
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                               "LIKE 'sqlite_%' ORDER BY name",
                               -1, &raw, nullptr) != SQLITE_OK) {
            return fail(sqlite3_errmsg(db));
        }
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> names(raw, sqlite3_finalize);
        int rc;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const auto* name = sqlite3_column_text(raw, 0);
            tables.emplace_back(name ? reinterpret_cast<const char*>(name) : "",
                                static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
        }
        if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    }
    Digest digest;
    for (const std::string& table : tables) {
        bool left_out = false;
        for (std::string_view name : LEFT_OUT_TABLES) left_out = left_out || name == table;
        if (left_out) continue;
        // The first table that fails ends the work, so the digest of a part of the book is not
        // returned.
        if (Status done = hash_table(db, table, digest); !done) return fail(done.error());
    }
    return digest.hex();
}

}  // namespace qm
