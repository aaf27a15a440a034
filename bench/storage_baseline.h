// The storage baseline of an import: the rows an import left in one table of
// a book, written again into the same table of a new book (its indexes
// included) through one prepared INSERT in one transaction, every value bound
// without a copy. An import's time over the baseline's, measured in the same
// round, is what reading the file and the layers above SQLite cost.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"

namespace qm::bench {

using StoredValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Column c of the statement's current row as it is stored.
inline StoredValue read_stored_value(sqlite3_stmt* st, int c) {
    switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(st, c));
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, c);
        case SQLITE_NULL:
            return nullptr;
        default:
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                               static_cast<size_t>(sqlite3_column_bytes(st, c)));
    }
}

// Binds a stored value to parameter index without copying its text.
inline void bind_stored_value(sqlite3_stmt* st, int index, const StoredValue& value) {
    if (const auto* n = std::get_if<int64_t>(&value)) {
        sqlite3_bind_int64(st, index, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
        sqlite3_bind_double(st, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
        sqlite3_bind_null(st, index);
    }
}

// The rows of one table, broker_account_id left out (the new book's
// account takes its place).
struct StoredRows {
    std::string table;
    std::vector<std::string> columns;  // without id and broker_account_id
    std::vector<StoredValue> values;   // row after row, columns.size() each
};

inline StoredRows load_stored_rows(Book& book, std::string table,
                                   std::vector<std::string> columns) {
    StoredRows out{std::move(table), std::move(columns), {}};
    std::string sql = "SELECT ";
    for (size_t i = 0; i < out.columns.size(); ++i) {
        sql += (i ? "," : "") + out.columns[i];
    }
    sql += " FROM " + out.table + " ORDER BY id";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(book.db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(book.db.handle()));
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < static_cast<int>(out.columns.size()); ++c) {
            out.values.push_back(read_stored_value(st, c));
        }
    }
    sqlite3_finalize(st);
    return out;
}

// Inserts the rows under broker account `account_id`; returns the rows
// stored.
inline int64_t insert_stored_rows(Book& book, int64_t account_id, const StoredRows& rows) {
    sqlite3* db = book.db.handle();
    std::string sql = "INSERT OR IGNORE INTO " + rows.table + "(broker_account_id";
    std::string params = "?1";
    for (size_t i = 0; i < rows.columns.size(); ++i) {
        sql += "," + rows.columns[i];
        params += fmt::format(",?{}", i + 2);
    }
    sql += ") VALUES(" + params + ")";
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    const size_t width = rows.columns.size();
    int64_t stored = 0;
    for (size_t r = 0; r + width <= rows.values.size(); r += width) {
        sqlite3_bind_int64(st, 1, account_id);
        for (size_t c = 0; c < width; ++c) {
            bind_stored_value(st, static_cast<int>(c) + 2, rows.values[r + c]);
        }
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        stored += sqlite3_changes64(db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return stored;
}

inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Paired rounds: each round times the baseline and the import on books made
// for it (untimed), in alternating order so neither always runs on a warm
// cache. The iteration time is the import's; counters give both medians and
// the median of the rounds' ratios.
struct PairedRound {
    std::function<void()> prepare;   // untimed: new books for this round
    std::function<void()> baseline;  // timed
    std::function<void()> import;    // timed
};

inline void run_paired(benchmark::State& state, const PairedRound& round, int64_t rows,
                       std::string_view project = "import") {
    std::vector<double> baseline_times;
    std::vector<double> import_times;
    std::vector<double> ratios;
    bool baseline_first = true;
    for (auto _ : state) {
        round.prepare();
        double base = 0;
        double project = 0;
        if (baseline_first) {
            base = seconds_of(round.baseline);
            project = seconds_of(round.import);
        } else {
            project = seconds_of(round.import);
            base = seconds_of(round.baseline);
        }
        baseline_first = !baseline_first;
        state.SetIterationTime(project);
        baseline_times.push_back(base);
        import_times.push_back(project);
        ratios.push_back(project / base);
    }
    state.counters["baseline_ms"] = median(baseline_times) * 1e3;
    state.counters[std::string(project) + "_ms"] = median(import_times) * 1e3;
    state.counters["ratio"] = median(ratios);
    // The least of each, for a machine others share: noise only adds.
    if (!ratios.empty()) {
        state.counters["baseline_min_ms"] =
            *std::min_element(baseline_times.begin(), baseline_times.end()) * 1e3;
        state.counters[std::string(project) + "_min_ms"] =
            *std::min_element(import_times.begin(), import_times.end()) * 1e3;
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    }
    state.counters["rows/s"] = static_cast<double>(rows) / median(import_times);
}

// Paired rounds of an import against the storage baseline, each on two new
// books: the baseline's, with the broker account the rows belong under, and
// the import's. `import` returns false when the import failed.
inline void run_against_storage(benchmark::State& state, const std::function<Book()>& new_book,
                                std::string_view broker, std::string_view client_code,
                                const StoredRows& rows, const std::function<bool(Book&)>& import,
                                int64_t row_count) {
    std::optional<Book> base_book;
    std::optional<Book> import_book;
    int64_t account_id = 0;
    bool failed = false;
    PairedRound round{
        .prepare =
            [&] {
                base_book.reset();
                import_book.reset();
                base_book.emplace(new_book());
                import_book.emplace(new_book());
                auto account = find_or_create_broker_account(*base_book, broker, client_code);
                account_id = account ? account->broker_account_id : 0;
            },
        .baseline = [&] { insert_stored_rows(*base_book, account_id, rows); },
        .import = [&] { failed = !import(*import_book) || failed; },
    };
    run_paired(state, round, row_count);
    if (failed) state.SkipWithError("the import failed");
}

}  // namespace qm::bench
