// One frame's computation of the Global P&L run chart (range, day sums,
// buckets with their bisection, running totals and scale) at Day
// granularity since the books began, on the model of the rebuilt
// five-year book (100,000 trade-book rows, 5,000 contract notes, 20,000
// ledger lines). Today is fixed at 30 June 2025. The breakdown table of the
// same model is measured beside it.
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>

#include "app.h"
#include "db/book.h"
#include "db/book_settings.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "ui/global_pnl_model.h"
#include "ui/pnl_run_chart.h"

namespace {

struct ChartBenchData {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    std::vector<qm::FinancialYear> years;
    std::optional<qm::GlobalPnlData> model;

    ChartBenchData() {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::write_five_year_book(*book);
        if (auto summary = qm::rebuild_books(*book); !summary) {
            throw std::runtime_error(summary.error());
        }
        // As the App holds them once the book is open.
        years = qm::financial_years_newest_first(*book);
        auto computed = qm::compute_global_pnl(*book);
        if (!computed) throw std::runtime_error(computed.error());
        model = std::move(*computed);
    }
};

ChartBenchData& bench_data() {
    static ChartBenchData data;
    return data;
}

void BM_GlobalPnlChartDaySinceTheBooksBegan(benchmark::State& state) {
    ChartBenchData& data = bench_data();
    const qm::Date today = qm::today_local_date();
    size_t buckets = 0;
    for (auto _ : state) {
        qm::PnlRunFrame frame = qm::compute_pnl_run_frame(
            data.years, today, INT32_MAX, qm::PnlRunGranularity::Day, *data.model->daily, "", "");
        buckets = frame.buckets.size();
        benchmark::DoNotOptimize(frame);
    }
    state.counters["daily_entries"] = static_cast<double>(data.model->daily->size());
    state.counters["buckets"] = static_cast<double>(buckets);
}
BENCHMARK(BM_GlobalPnlChartDaySinceTheBooksBegan)->Unit(benchmark::kMicrosecond);

void BM_GlobalPnlBreakdown(benchmark::State& state) {
    ChartBenchData& data = bench_data();
    for (auto _ : state) {
        auto breakdown =
            qm::pnl_breakdown(data.model->by_fy_category_broker, data.model->categories, "", "");
        benchmark::DoNotOptimize(breakdown);
    }
}
BENCHMARK(BM_GlobalPnlBreakdown)->Unit(benchmark::kMicrosecond);

}  // namespace
