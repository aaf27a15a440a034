// A rebuild's fixed cost (the wipe, the system accounts, the opening stages,
// the commit) on an empty book, and how the opening holdings scale: a book
// with 10,000 opening lots inserts 10,000 lots and posts one voucher of
// 10,001 lines on every rebuild.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/book.h"
#include "engine/rebuild.h"

namespace {

namespace fs = std::filesystem;

// One temporary data folder for the whole run, removed at exit; one book
// per number of opening lots, kept open.
struct RebuildBenchData {
    fs::path dir;
    std::map<int64_t, qm::Book> books;

    RebuildBenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-rebuild-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~RebuildBenchData() {
        books.clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    qm::Book& book_with_lots(int64_t lots) {
        auto found = books.find(lots);
        if (found != books.end()) return found->second;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        auto book = qm::create_book(qm::NewAccountRequest{
            "Rebuild " + std::to_string(lots), "ABCDE1234F", qm::make_date(2020, 4, 1), false});
        if (!book) throw std::runtime_error(book.error());
        qm::Database& db = book->db;
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int64_t i = 0; i < lots; ++i) {
            // 500 securities, bought on spread-out dates, half of them held
            // at a broker account that does not exist.
            const std::string isin = "INE" + std::to_string(100000 + i % 500) + "A0101";
            const std::string date = "20" + std::to_string(10 + i % 10) + "-0" +
                                     std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
            if (!db.execute("INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,client_code) "
                            "VALUES(?1,?2,?3,?4,?5,?6)",
                            isin, "SYM" + std::to_string(i % 500), 1 + i % 50, date, 10000 + i * 7,
                            i % 2 ? "AB1234" : "")) {
                throw std::runtime_error("opening lot insert failed");
            }
        }
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
        return books.emplace(lots, std::move(*book)).first->second;
    }
};

RebuildBenchData& bench_data() {
    static RebuildBenchData data;
    return data;
}

void BM_RebuildBooks(benchmark::State& state) {
    qm::Book& book = bench_data().book_with_lots(state.range(0));
    for (auto _ : state) {
        auto summary = qm::rebuild_books(book);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(summary->vouchers_generated);
    }
    state.counters["opening_lots"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RebuildBooks)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same rebuilds with the voucher lines' indexes and the year totals'
// triggers always dropped and made again, as every rebuild did before an
// empty book kept them up: the figure BM_RebuildBooks/0 is measured against.
void BM_RebuildBooksDroppingIndexes(benchmark::State& state) {
    qm::Book& book = bench_data().book_with_lots(state.range(0));
    qm::RebuildStages stages = qm::default_rebuild_stages();
    stages.writes_few_lines = [](qm::Book&) -> qm::Result<bool> { return false; };
    for (auto _ : state) {
        auto summary = qm::rebuild_books_with_stages(book, stages);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(summary->vouchers_generated);
    }
}
BENCHMARK(BM_RebuildBooksDroppingIndexes)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
