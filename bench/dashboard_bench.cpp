// The Dashboard's and the Global P&L model's reads on the rebuilt five-year
// book, its trades spread over more broker accounts and scaled up until the
// books hold about half a million income and expense lines: the model's
// recompute (the line query and every aggregate), the stamp query that
// decides each frame whether to recompute, and one Dashboard frame's
// queries for the last year (the cards, the broker ledger check and the
// warnings), and what a frame costs while nothing changes: the model's
// check and the change mark that keeps the Dashboard's reads. Today is
// fixed at 30 June 2025.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "app.h"
#include "db/voucher_lines_stamp.h"
#include "engine/ledger_checks.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "ui/global_pnl_model.h"
#include "ui/pages/dashboard_page.h"

namespace {

struct DashboardBenchData {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::unique_ptr<qm::App> app = std::make_unique<qm::App>();
    int64_t pnl_lines = 0;

    DashboardBenchData() {
        qm::Book book = qm::test::make_book(qm::test::five_year_book_request());
        qm::test::FiveYearBookShape shape;
        shape.account_sets = 6;
        shape.tradebook_rows *= 6;
        shape.contract_notes *= 6;
        shape.ledger_lines *= 6;
        qm::test::write_five_year_book(book, shape);
        auto summary = qm::rebuild_books(book);
        if (!summary) throw std::runtime_error(summary.error());
        auto lines = book.db.query_one<int64_t>(
            "SELECT COUNT(*) FROM voucher_lines l JOIN accounts a ON a.id=l.account_id "
            "JOIN groups g ON g.id=a.group_id WHERE g.nature IN ('I','E')");
        if (!lines || !*lines) throw std::runtime_error("the line count failed");
        pnl_lines = **lines;
        app->book = std::move(book);
        qm::reload_financial_years(*app);
    }
};

DashboardBenchData& bench_data() {
    static DashboardBenchData data;
    return data;
}

void BM_GlobalPnlRecompute(benchmark::State& state) {
    DashboardBenchData& data = bench_data();
    for (auto _ : state) {
        data.app->global_pnl.reset();
        qm::load_global_pnl(*data.app);
        if (!data.app->global_pnl) state.SkipWithError("the recompute failed");
        benchmark::DoNotOptimize(data.app->global_pnl->daily->size());
    }
    state.counters["pnl_lines"] = static_cast<double>(data.pnl_lines);
}
BENCHMARK(BM_GlobalPnlRecompute)->Unit(benchmark::kMillisecond);

void BM_VoucherLinesStamp(benchmark::State& state) {
    DashboardBenchData& data = bench_data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(qm::voucher_lines_stamp(*data.app->book));
    }
    state.counters["pnl_lines"] = static_cast<double>(data.pnl_lines);
}
BENCHMARK(BM_VoucherLinesStamp)->Unit(benchmark::kMillisecond);

// A frame of the Global P&L page on an unchanged book.
void BM_GlobalPnlUnchangedFrame(benchmark::State& state) {
    DashboardBenchData& data = bench_data();
    qm::load_global_pnl(*data.app);
    for (auto _ : state) {
        qm::load_global_pnl(*data.app);
        benchmark::DoNotOptimize(data.app->global_pnl);
    }
}
BENCHMARK(BM_GlobalPnlUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_ChangeMark(benchmark::State& state) {
    DashboardBenchData& data = bench_data();
    for (auto _ : state) benchmark::DoNotOptimize(data.app->book->db.change_mark());
}
BENCHMARK(BM_ChangeMark)->Unit(benchmark::kMicrosecond);

void BM_DashboardFrameQueries(benchmark::State& state) {
    DashboardBenchData& data = bench_data();
    qm::Book& book = *data.app->book;
    const qm::FinancialYear year{qm::make_date(2024, 4, 1), qm::make_date(2025, 3, 31)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(qm::dashboard_figures(book, year));
        benchmark::DoNotOptimize(qm::check_ledger_closings(book, year.start, year.end));
        benchmark::DoNotOptimize(qm::dashboard_warnings(book, year));
    }
    state.counters["pnl_lines"] = static_cast<double>(data.pnl_lines);
}
BENCHMARK(BM_DashboardFrameQueries)->Unit(benchmark::kMillisecond);

}  // namespace
