// The Charge check page with 5,000 trade-book days in the year: one frame
// with the switch on (the flagged days only) and off (every day), with the
// rows read once for the year as the page keeps them, and the check query
// alone, which the page runs when the year changes and after a rebuild.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <stdexcept>

#include "app.h"
#include "charges/charge_check.h"
#include "db/book.h"
#include "support/charge_check_book.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/charge_check_page.h"

namespace {

constexpr int DAYS = 5000;

struct ChargeCheckBench {
    qm::test::TempDataFolder data;
    qm::App app;
    qm::test::HeadlessUi ui;

    ChargeCheckBench() {
        auto book = qm::create_book(
            qm::NewAccountRequest{"Bench Holder", "ABCDE1234F", qm::make_date(2024, 4, 1), false});
        if (!book) throw std::runtime_error(book.error());
        qm::test::fill_charge_check_year(*book, qm::make_date(2024, 4, 1), DAYS);
        app.book = std::move(*book);
        qm::reload_financial_years(app);
        app.page = qm::Page::ChargeCheck;
    }
};

void run_frames(benchmark::State& state, bool only_differences) {
    ChargeCheckBench bench;
    bench.app.charge_check.only_differences = only_differences;
    auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 820));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        qm::draw_charge_check_page(bench.app);
        ImGui::End();
    };
    bench.ui.frame(frame);
    for (auto _ : state) bench.ui.frame(frame);
}

void BM_ChargeCheckFrameOnlyDifferences(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_ChargeCheckFrameOnlyDifferences)->Unit(benchmark::kMillisecond);

void BM_ChargeCheckFrameAllDays(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_ChargeCheckFrameAllDays)->Unit(benchmark::kMillisecond);

void BM_ChargeCheckQuery(benchmark::State& state) {
    ChargeCheckBench bench;
    for (auto _ : state) {
        auto rows = qm::load_charge_check_rows(*bench.app.book, qm::make_date(2024, 4, 1),
                                               qm::make_date(2025, 3, 31));
        if (rows.size() != DAYS) throw std::runtime_error("rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ChargeCheckQuery)->Unit(benchmark::kMillisecond);

}  // namespace
