// Opening a book re-applies the schema and runs every migration step, on
// every open. That cost must not grow with the size of the books: compare a
// small book with one of 100,000 voucher lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "db/book.h"

namespace {

namespace fs = std::filesystem;

// One temporary data folder for the whole run, removed at exit.
struct BenchData {
    fs::path dir;
    std::map<int64_t, fs::path> books;

    BenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
    }
    ~BenchData() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A book holding `lines` voucher lines (two per voucher), built once.
    const fs::path& book_with_lines(int64_t lines) {
        auto found = books.find(lines);
        if (found != books.end()) return found->second;
        auto book = qm::create_book(qm::NewAccountRequest{
            "Bench " + std::to_string(lines), "ABCDE1234F", qm::make_date(2020, 4, 1), false});
        if (!book) throw std::runtime_error(book.error());
        qm::Database& db = book->db;
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        auto cash = **db.query_one<int64_t>("SELECT id FROM accounts WHERE code='CASH'");
        auto capital = **db.query_one<int64_t>("SELECT id FROM accounts WHERE code='CAPITAL'");
        for (int64_t v = 0; v < lines / 2; ++v) {
            std::string date = "2024-" + std::to_string(10 + v % 3) + "-1" + std::to_string(v % 10);
            if (!db.execute("INSERT INTO vouchers(date,vtype,narration,source) "
                            "VALUES(?1,'Journal','bench','MANUAL')",
                            date)) {
                throw std::runtime_error("voucher insert failed");
            }
            int64_t id = db.last_insert_rowid();
            auto line = "INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(?1,?2,?3)";
            if (!db.execute(line, id, cash, 100 + v) || !db.execute(line, id, capital, -100 - v)) {
                throw std::runtime_error("line insert failed");
            }
        }
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
        return books.emplace(lines, book->path).first->second;
    }
};

BenchData& bench_data() {
    static BenchData data;
    return data;
}

void BM_OpenBook(benchmark::State& state) {
    const fs::path& path = bench_data().book_with_lines(state.range(0));
    for (auto _ : state) {
        auto book = qm::open_book(path);
        if (!book) {
            state.SkipWithError(book.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(book->trader);
    }
    state.counters["voucher_lines"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_OpenBook)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
