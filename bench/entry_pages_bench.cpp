// The Chart of accounts and New voucher pages read the whole chart every
// frame: one frame of each with a book of 1,000 accounts of one's own.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <stdexcept>
#include <string>

#include "app.h"
#include "db/accounts.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/accounts_page.h"
#include "ui/pages/new_voucher_page.h"

namespace {

// Times drawing the Chart of accounts and New voucher pages through a headless UI. Each benchmark
// run builds its own book, fills it with accounts inside one transaction, and moves it into the
// App that the page functions read. Both benchmarks share one frame routine and differ only in the
// page function they pass to it.
struct EntryBench {
    qm::test::TempDataFolder data;
    qm::App app;
    qm::test::HeadlessUi ui;

    EntryBench() {
        auto book = qm::create_book(
            qm::NewAccountRequest{"Bench Holder", "ABCDE1234F", qm::make_date(2024, 4, 1), false});
        if (!book) throw std::runtime_error(book.error());
        const std::vector<qm::AccountGroup> groups = qm::list_account_groups(*book);
        auto tx = book->db.begin();
        for (int i = 0; i < 1000; ++i) {
            // Accounts go round the groups in turn: with 10 groups, account 23 would land in the
            // group at index 3.
            const int64_t group = groups[static_cast<size_t>(i) % groups.size()].id;
            if (!qm::create_account(*book, "Account " + std::to_string(i), group))
                throw std::runtime_error("account");
        }
        if (!tx || !tx->commit()) throw std::runtime_error("commit");
        // The book moves only after the commit, because the transaction was begun on its database.
        app.book = std::move(*book);
    }
};

template <class Draw>
void run_frames(benchmark::State& state, Draw draw) {
    EntryBench bench;
    auto frame = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 820));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        draw(bench.app);
        ImGui::End();
    };
    // One frame is drawn before the loop, so first-frame work stays out of the timings.
    bench.ui.frame(frame);
    for (auto _ : state) bench.ui.frame(frame);
}

void BM_ChartOfAccountsFrame(benchmark::State& state) {
    run_frames(state, [](qm::App& app) { qm::draw_chart_of_accounts_page(app); });
}
BENCHMARK(BM_ChartOfAccountsFrame)->Unit(benchmark::kMillisecond);

void BM_NewVoucherFrame(benchmark::State& state) {
    run_frames(state, [](qm::App& app) { qm::draw_new_voucher_frame(app); });
}
BENCHMARK(BM_NewVoucherFrame)->Unit(benchmark::kMillisecond);

}  // namespace
