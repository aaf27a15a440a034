// The SHA-256 of every table of the rebuilt five-year book, row by row in
// rowid order with each value's storage class, as the benchmark's label:
// two builds whose rebuilds leave the book byte for byte alike show the
// same digest. QM_DIGEST_DUMP names a file to write the dump itself to.
// Today is fixed at 30 June 2025, as in the other five-year benchmarks.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

// One line per row: "table|class:value|...", tables by name.
std::string dump_book(qm::Book& book) {
    sqlite3* db = book.db.handle();
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    // Sorting by name fixes the order of the tables in the dump, so the digest does not hang on
    // the order in which they were created.
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                       "'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);

    std::string dump;
    for (const std::string& table : tables) {
        // A table without a rowid would fail to prepare here and end the dump with an exception.
        const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            dump += table;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                dump += '|';
                // The class is read before the value, since SQLite's column readers may convert
                // what they read. The tag keeps integer 1 (I:1) apart from text 1 (T:1).
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_NULL:
                        dump += "N";
                        break;
                    case SQLITE_INTEGER:
                        dump += "I:" + std::to_string(sqlite3_column_int64(st, c));
                        break;
                    case SQLITE_FLOAT: {
                        char text[40];
                        // Seventeen significant digits are enough to tell any two different
                        // doubles apart. The longest finite value takes 26 characters with its
                        // tag, well within the buffer.
                        std::snprintf(text, sizeof text, "F:%.17g", sqlite3_column_double(st, c));
                        dump += text;
                        break;
                    }
                    case SQLITE_TEXT:
                        dump += "T:";
                        dump += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                        break;
                    default: {
                        const auto* bytes =
                            static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
                        const int size = sqlite3_column_bytes(st, c);
                        // sodium_bin2hex also writes a closing NUL, which is popped before
                        // appending: 3 bytes need 7 characters and leave 6. An empty blob leaves
                        // just its tag.
                        std::string hex(static_cast<size_t>(size) * 2 + 1, '\0');
                        sodium_bin2hex(hex.data(), hex.size(), bytes, static_cast<size_t>(size));
                        hex.pop_back();
                        dump += "B:" + hex;
                    }
                }
            }
            dump += '\n';
        }
        // The same statement pointer serves the next table, so each statement is finalized before
        // the pointer is overwritten.
        sqlite3_finalize(st);
    }
    return dump;
}

void BM_FiveYearRebuildDigest(benchmark::State& state) {
    // Declared before the book, so the folder is destroyed after it.
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    qm::Book book = qm::test::make_book(qm::test::five_year_book_request());
    qm::test::write_five_year_book(book);
    std::string dump;
    for (auto _ : state) {
        if (auto rebuilt = qm::rebuild_books(book); !rebuilt) {
            state.SkipWithError(rebuilt.error().c_str());
            // Leaving here means a failed rebuild sets no digest label.
            return;
        }
        // The dump is taken inside the loop, so the reported time covers the rebuild and the dump,
        // but not the hashing.
        dump = dump_book(book);
    }
    // A repeated sodium_init returns 1, which is no failure, so only negative results stop the
    // run.
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium did not start");
        return;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(dump.data()), dump.size());
    // Two digits for each of the 32 digest bytes plus the NUL: 65 characters.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    state.SetLabel(std::string("sha256 ") + hex);
    state.counters["dump_bytes"] = static_cast<double>(dump.size());
    // Binary mode writes the very bytes that were hashed, so the SHA-256 of the file matches the
    // label. Without the variable no file is written.
    if (const char* path = std::getenv("QM_DIGEST_DUMP"))
        std::ofstream(path, std::ios::binary) << dump;
}
BENCHMARK(BM_FiveYearRebuildDigest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
