// The whole rebuild of a generated five-year book (100,000 trade-book rows,
// 5,000 contract notes, 20,000 broker-ledger lines, index futures and
// options with year-end and expiry prices, three broker accounts), and each
// of the twelve report pages built for the book's last financial year on
// the rebuilt book. Today is fixed at 30 June 2025.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/book.h"
#include "engine/rebuild.h"
#include "engine/rebuild_fingerprint.h"
#include "rebuild_storage_floor.h"
#include "reports/page.h"
#include "reports/report_builder.h"
#include "storage_baseline.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

constexpr std::array<qm::Page, 12> REPORT_PAGES = {
    qm::Page::Vouchers,     qm::Page::Ledger,   qm::Page::TrialBalance,   qm::Page::ProfitLoss,
    qm::Page::BalanceSheet, qm::Page::Openings, qm::Page::Holdings,       qm::Page::CapitalGains,
    qm::Page::Trading,      qm::Page::Charges,  qm::Page::Reconciliation, qm::Page::Issues,
};

// The book, generated once per run in a temporary data folder.
struct FiveYearBenchData {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    qm::test::FiveYearBook figures;
    std::optional<qm::RebuildSummary> rebuilt;

    FiveYearBenchData() {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        figures = qm::test::write_five_year_book(*book);
    }

    // Rebuilds the books once, for the pages.
    const qm::RebuildSummary& rebuild_once() {
        if (rebuilt) return *rebuilt;
        auto summary = qm::rebuild_books(*book);
        if (!summary) throw std::runtime_error(summary.error());
        rebuilt = *summary;
        return *rebuilt;
    }
};

FiveYearBenchData& bench_data() {
    static FiveYearBenchData data;
    return data;
}

void BM_FiveYearRebuild(benchmark::State& state) {
    FiveYearBenchData& data = bench_data();
    for (auto _ : state) {
        auto summary = qm::rebuild_books(*data.book);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        data.rebuilt = *summary;
    }
    if (data.rebuilt) {
        state.counters["vouchers"] = static_cast<double>(data.rebuilt->vouchers_generated);
        state.counters["warnings"] = static_cast<double>(data.rebuilt->warnings);
    }
    state.counters["tradebook_rows"] = static_cast<double>(data.figures.tradebook_rows);
    state.counters["contract_notes"] = static_cast<double>(data.figures.contract_notes);
    state.counters["ledger_lines"] = static_cast<double>(data.figures.ledger_lines);
}
BENCHMARK(BM_FiveYearRebuild)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The rebuild against its storage floor, in paired rounds on the same book:
// the floor writes again the rows the rebuild leaves, so each leaves the
// book as the other found it.
void BM_FiveYearRebuildVsStorage(benchmark::State& state) {
    FiveYearBenchData& data = bench_data();
    data.rebuild_once();
    const qm::bench::RebuildFloor floor = qm::bench::read_rebuild_floor(*data.book);
    bool failed = false;
    qm::bench::PairedRound round{
        .prepare = [] {},
        .baseline = [&] { qm::bench::write_rebuild_floor(*data.book, floor); },
        .import = [&] { failed = !qm::rebuild_books(*data.book) || failed; },
    };
    size_t rows = 0;
    for (const qm::bench::FloorTable& table : floor.tables) {
        rows += table.columns.empty() ? 0 : table.values.size() / table.columns.size();
    }
    qm::bench::run_paired(state, round, static_cast<int64_t>(rows), "rebuild");
    state.counters["derived_rows"] = static_cast<double>(rows);
    if (failed) state.SkipWithError("the rebuild failed");
}
BENCHMARK(BM_FiveYearRebuildVsStorage)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Opening the book when it is up to date (the book opened, its fingerprint
// read and checked against the book as it stands, as install_book does)
// beside a full rebuild, in paired rounds on the same book.
void BM_FiveYearOpenUpToDate(benchmark::State& state) {
    FiveYearBenchData& data = bench_data();
    data.rebuild_once();
    const std::filesystem::path path = data.book->path;
    bool failed = false;
    qm::bench::PairedRound round{
        .prepare = [] {},
        .baseline = [&] { failed = !qm::rebuild_books(*data.book) || failed; },
        .import =
            [&] {
                auto opened = qm::open_book(path);
                failed =
                    !opened || !qm::up_to_date_summary(*opened, qm::today_local_date()) || failed;
            },
    };
    qm::bench::run_paired(state, round, 1, "open");
    if (failed) state.SkipWithError("the open rebuilt or failed");
}
BENCHMARK(BM_FiveYearOpenUpToDate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// What taking the fingerprint costs a rebuild: the rebuild as it runs,
// against the same rebuild leaving none, in paired rounds on the same book.
void BM_FiveYearFingerprintCost(benchmark::State& state) {
    FiveYearBenchData& data = bench_data();
    data.rebuild_once();
    static const qm::RebuildStages without = [] {
        qm::RebuildStages stages = qm::default_rebuild_stages();
        stages.take_fingerprint = false;
        return stages;
    }();
    bool failed = false;
    qm::bench::PairedRound round{
        .prepare = [] {},
        .baseline = [&] { failed = !qm::rebuild_books_with_stages(*data.book, without) || failed; },
        .import = [&] { failed = !qm::rebuild_books(*data.book) || failed; },
    };
    qm::bench::run_paired(state, round, 1, "with_fingerprint");
    if (failed) state.SkipWithError("a rebuild failed");
}
BENCHMARK(BM_FiveYearFingerprintCost)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_FiveYearReportPage(benchmark::State& state) {
    FiveYearBenchData& data = bench_data();
    data.rebuild_once();
    const qm::Page page = REPORT_PAGES[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(qm::page_variant_name(page)));
    const qm::Date from = data.figures.last_year_start;
    const qm::Date to = qm::add_days(qm::make_date(2025, 4, 1), -1);
    const int64_t ledger_account = data.figures.accounts.front().account_id;
    size_t rows = 0;
    for (auto _ : state) {
        auto table = qm::build_report_table(*data.book, page, from, to, ledger_account, "", false);
        if (!table) {
            state.SkipWithError(table.error().c_str());
            break;
        }
        rows = table->rows.size();
        benchmark::DoNotOptimize(table->rows.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FiveYearReportPage)
    ->DenseRange(0, static_cast<int>(REPORT_PAGES.size()) - 1)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
