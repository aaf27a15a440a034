// The storage floor of a rebuild: the rows a rebuild left in a book's
// derived tables, written again in one transaction the way the rebuild
// writes its own — the derived tables emptied, the year totals suspended,
// the voucher lines' index by account dropped while the lines go in and
// made again after them, the totals refilled, then the commit — through
// prepared statements of 64 rows, every value bound without a copy, ids
// included, each statement the one the rebuild says for its table
// (rebuild_insert_head: OR FAIL, so that SQLite keeps no statement journal
// for the floor where it keeps none for the rebuild). No rebuild of the book can write less than
// this; a rebuild's time over the floor's, measured in the same round, is what working out the
// books costs on top of storing them.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/account_year_totals.h"
#include "db/book.h"
#include "db/database.h"
#include "db/derived_inserts.h"
#include "storage_baseline.h"

namespace qm::bench {

// The tables a rebuild writes, vouchers before their lines (they are
// emptied the other way round); it refills the year totals.
inline constexpr std::array<std::string_view, 9> REBUILT_TABLES = {
    "vouchers", "voucher_lines",      "lots",     "lot_sales",   "pnl_events",
    "issues",   "year_end_positions", "tb_notes", "round_trips",
};

// One table's rows, every column, in rowid order.
struct FloorTable {
    std::string name;
    std::vector<std::string> columns;
    std::vector<StoredValue> values;  // row after row, columns.size() each
};

struct RebuildFloor {
    std::vector<FloorTable> tables;
    std::string account_index_name;
    std::string account_index_sql;
};

inline void check_sqlite(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

inline void check_status(const Status& status) {
    if (!status) throw std::runtime_error(status.error());
}

// Reads what the floor writes from a rebuilt book.
inline RebuildFloor read_rebuild_floor(Book& book) {
    sqlite3* db = book.db.handle();
    RebuildFloor floor;
    for (std::string_view name : REBUILT_TABLES) {
        FloorTable table{std::string(name), {}, {}};
        const std::string sql = "SELECT * FROM " + table.name + " ORDER BY rowid";
        sqlite3_stmt* st = nullptr;
        check_sqlite(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
        const int width = sqlite3_column_count(st);
        for (int c = 0; c < width; ++c) table.columns.emplace_back(sqlite3_column_name(st, c));
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < width; ++c) table.values.push_back(read_stored_value(st, c));
        }
        sqlite3_finalize(st);
        check_sqlite(db, rc);
        floor.tables.push_back(std::move(table));
    }
    auto index = book.db.query_one<std::string>(
        "SELECT sql FROM sqlite_master WHERE type='index' AND name='vl_account_amount'");
    if (!index || !*index) throw std::runtime_error("the book has no vl_account_amount index");
    floor.account_index_name = "vl_account_amount";
    floor.account_index_sql = **index;
    return floor;
}

inline void insert_floor_rows(sqlite3* db, const FloorTable& table) {
    constexpr size_t BATCH = 64;
    const std::vector<std::string_view> names(table.columns.begin(), table.columns.end());
    const std::string head = rebuild_insert_head(table.name, names);
    const size_t width = table.columns.size();
    const size_t rows = width == 0 ? 0 : table.values.size() / width;
    sqlite3_stmt* batch = nullptr;
    sqlite3_stmt* single = nullptr;
    const std::string batch_sql = multi_row_insert_sql(head, width, BATCH);
    const std::string single_sql = multi_row_insert_sql(head, width, 1);
    check_sqlite(db, sqlite3_prepare_v2(db, batch_sql.c_str(), -1, &batch, nullptr));
    check_sqlite(db, sqlite3_prepare_v2(db, single_sql.c_str(), -1, &single, nullptr));
    for (size_t row = 0; row < rows;) {
        const size_t count = rows - row >= BATCH ? BATCH : 1;
        sqlite3_stmt* st = count == BATCH ? batch : single;
        for (size_t r = 0; r < count; ++r) {
            for (size_t c = 0; c < width; ++c) {
                bind_stored_value(st, static_cast<int>(r * width + c) + 1,
                                  table.values[(row + r) * width + c]);
            }
        }
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        check_sqlite(db, rc);
        row += count;
    }
    sqlite3_finalize(batch);
    sqlite3_finalize(single);
}

// Writes the floor's rows in place of the book's derived rows, committed.
inline void write_rebuild_floor(Book& book, const RebuildFloor& floor) {
    const ScopedPragma cache(book.db, "cache_size", -262144);
    const ScopedPragma foreign_keys(book.db, "foreign_keys", 0);
    sqlite3* db = book.db.handle();
    auto tx = book.db.begin();
    if (!tx) throw std::runtime_error(tx.error());
    check_status(suspend_account_year_totals(book.db));
    check_status(book.db.exec("DROP INDEX " + floor.account_index_name));
    for (auto table = floor.tables.rbegin(); table != floor.tables.rend(); ++table) {
        check_status(book.db.exec("DELETE FROM " + table->name));
    }
    for (const FloorTable& table : floor.tables) insert_floor_rows(db, table);
    check_status(book.db.exec(floor.account_index_sql));
    check_status(refill_account_year_totals(book.db));
    check_status(tx->commit());
}

}  // namespace qm::bench
