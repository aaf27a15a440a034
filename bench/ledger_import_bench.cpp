// Importing a generated 100,000-line Zerodha funds ledger into a new book,
// through the import entry (recognition, reading, client code, store).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "db/book.h"
#include "import/import_entry.h"
#include "storage_baseline.h"
#include "support/book_builder.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"

namespace {

// Both cases generate the CSV text once, before any timing, and hand the same bytes to the
// importer in each round. The first case times the import alone: it swaps in an empty book while
// the clock is paused and sums the rows reported as added. The second runs one untimed import,
// reads back the rows it stored, and passes those and a book-making callback to the storage
// comparison.
void BM_ImportZerodhaLedger(benchmark::State& state) {
    const int64_t movements = state.range(0);
    const std::string csv = qm::test::zerodha_ledger_csv(qm::test::generated_zerodha_ledger(
        movements, qm::make_date(2023, 4, 1), qm::make_date(2024, 3, 31)));
    int64_t stored = 0;
    std::optional<qm::test::TempDataFolder> folder;
    std::optional<qm::Book> book;
    for (auto _ : state) {
        // Each round imports into a new book; making it is not timed.
        state.PauseTiming();
        // The book goes before its folder, so it is closed before the directory under it is
        // removed. In the first round both are empty and the resets do nothing.
        book.reset();
        folder.reset();
        folder.emplace();
        book.emplace(qm::test::make_book());
        state.ResumeTiming();
        auto outcome = qm::import_broker_file(*book, "ledger-AB1234.csv", csv);
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
            break;
        }
        stored += outcome->added;
    }
    book.reset();
    folder.reset();
    // The total covers all rounds and is divided by elapsed time, so the rate does not depend on
    // the iteration count.
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(csv.size());
}
BENCHMARK(BM_ImportZerodhaLedger)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same import against the storage baseline in the same rounds: the
// broker_ledger rows it stores, inserted again by one prepared statement.
void BM_ImportZerodhaLedgerVsStorage(benchmark::State& state) {
    const int64_t movements = state.range(0);
    const std::string csv = qm::test::zerodha_ledger_csv(qm::test::generated_zerodha_ledger(
        movements, qm::make_date(2023, 4, 1), qm::make_date(2024, 3, 31)));
    qm::test::TempDataFolder folder;
    int books = 0;
    // The books share one folder, so the counter gives each its own name: Bench 0 for the
    // reference, then Bench 1 onwards.
    auto new_book = [&] {
        return qm::test::make_book(qm::test::book_request(fmt::format("Bench {}", books++)));
    };
    qm::bench::StoredRows rows;
    {
        qm::Book reference = new_book();
        auto outcome = qm::import_broker_file(reference, "ledger-AB1234.csv", csv);
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
            return;
        }
        rows = qm::bench::load_stored_rows(
            reference, "broker_ledger",
            {"line_no", "date", "particulars", "cost_center", "vtype", "debit", "credit", "balance",
             "is_opening", "source_file", "period_from"});
    }
    qm::bench::run_against_storage(
        state, new_book, "ZERODHA", "AB1234", rows,
        [&](qm::Book& book) {
            return qm::import_broker_file(book, "ledger-AB1234.csv", csv).has_value();
        },
        movements + 2);
}
// Manual time reports the durations handed to the state, not the library's own clock.
BENCHMARK(BM_ImportZerodhaLedgerVsStorage)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

}  // namespace
