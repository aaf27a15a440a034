// A merged view of three books of 100,000 voucher lines each (50,000
// two-line manual vouchers per book): the whole merge, with each member's
// rebuild, and the copy alone with the rebuilds left out.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/book.h"
#include "merge/merged_view.h"

namespace {

namespace fs = std::filesystem;

// The member books are built once, on first use, and only their paths are kept; both cases then
// merge the same three files under the name Family. A pointer to a rebuild function selects the
// variant: null takes the plain merge, and a function that does nothing leaves the copying to be
// timed by itself. The difference between the two results is therefore roughly the cost of the
// rebuilds.
constexpr int BOOKS = 3;
constexpr int VOUCHERS_PER_BOOK = 50'000;  // two lines each

// One temporary data folder for the whole run, removed at exit.
struct MergeBenchData {
    fs::path dir;
    std::vector<fs::path> paths;

    // mkdtemp replaces the X characters in the string itself, so the pattern holds the real path
    // afterwards. The environment variable must be set before the first member is made, because
    // create_book is given no folder.
    MergeBenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-merge-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        for (int b = 0; b < BOOKS; ++b) paths.push_back(make_member(b));
    }
    ~MergeBenchData() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }

    // Returns the path only; the book is closed when the function ends, before any merge opens it.
    static fs::path make_member(int b) {
        auto book = qm::create_book(qm::NewAccountRequest{
            "Member " + std::to_string(b), "ABCDE1234F", qm::make_date(2020, 4, 1), b != 1});
        if (!book) throw std::runtime_error(book.error());
        // Voucher ids run from 1 to 50,000 and the dates cycle through 1,800 days. The join needs
        // both accounts to exist, since it yields one line per matching account. Voucher 98 gets
        // 1001 on BANK and -1001 on CAPITAL, so its lines sum to zero.
        const std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(VOUCHERS_PER_BOOK) +
            ")\n"
            "INSERT INTO vouchers(id, date, vtype, narration, source)\n"
            "SELECT i, date('2020-04-01', '+' || (i % 1800) || ' days'), 'Journal',\n"
            "       'transfer ' || i, 'MANUAL' FROM n;\n"
            "INSERT INTO voucher_lines(voucher_id, account_id, amount, memo)\n"
            "SELECT v.id, a.id, CASE a.code WHEN 'BANK' THEN 1 ELSE -1 END * (1000 + v.id % 97),\n"
            "       'line' FROM vouchers v JOIN accounts a ON a.code IN ('BANK', 'CAPITAL');";
        auto tx = book->db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        if (auto done = book->db.exec(sql); !done) throw std::runtime_error(done.error());
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
        return book->path;
    }
};

MergeBenchData& bench_data() {
    static MergeBenchData data;
    return data;
}

void run_merge(benchmark::State& state, const qm::MemberRebuild* rebuild) {
    const auto& paths = bench_data().paths;
    for (auto _ : state) {
        auto view = rebuild ? qm::merge_books_with_rebuild("Family", paths, *rebuild)
                            : qm::merge_books("Family", paths);
        if (!view) {
            state.SkipWithError(view.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(view->db.handle());
    }
    // Counts source voucher lines: 3 * 50,000 * 2 = 300,000 per iteration.
    state.SetItemsProcessed(state.iterations() * BOOKS * VOUCHERS_PER_BOOK * 2);
}

void BM_MergeBooks(benchmark::State& state) { run_merge(state, nullptr); }

void BM_MergeBooksCopyOnly(benchmark::State& state) {
    const qm::MemberRebuild skip = [](qm::Book&) -> qm::Status { return {}; };
    run_merge(state, &skip);
}

BENCHMARK(BM_MergeBooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeBooksCopyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
