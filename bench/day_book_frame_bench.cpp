// Frames of the day book's table in a headless toolkit context, over a day
// book of 5,000 and of 50,000 voucher lines (vouchers of three lines in
// one year): the table lays out only the rows in view, so a frame must cost
// the same whatever the length. The pass that lists the rows shown (one
// step per row) is timed on its own beside it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "db/accounts.h"
#include "db/book.h"
#include "reports/report_builder.h"
#include "support/ui_harness.h"
#include "ui/report_data_table.h"

namespace {

namespace fs = std::filesystem;

template <class T>
T must(qm::Result<T> value) {
    if (!value) throw std::runtime_error(value.error());
    return std::move(*value);
}

void must(qm::Status status) {
    if (!status) throw std::runtime_error(status.error());
}

struct DayBookFrames {
    fs::path dir;
    std::map<int, qm::ReportTable> tables;  // by voucher lines

    DayBookFrames() {
        std::string pattern = (fs::temp_directory_path() / "qm-day-book-frames-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
    }
    ~DayBookFrames() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    const qm::ReportTable& table(int lines) {
        if (auto it = tables.find(lines); it != tables.end()) return it->second;
        qm::Book book = must(qm::create_book(qm::NewAccountRequest{
            fmt::format("Day book {}", lines), "ABCDE1234F", qm::make_date(2024, 4, 1), false}));
        const int64_t bank = must(qm::find_account_id_by_code(book, "BANK"));
        const int64_t cash = must(qm::find_account_id_by_code(book, "CASH"));
        const int64_t capital = must(qm::find_account_id_by_code(book, "CAPITAL"));
        auto tx = must(book.db.begin());
        for (int64_t i = 0; i < lines / 3; ++i) {
            const std::string date = fmt::format("{}-{:02}-{:02}", i % 12 < 9 ? 2024 : 2025,
                                                 (i % 12 + 3) % 12 + 1, 1 + i % 28);
            must(book.db.execute(
                "INSERT INTO vouchers(date,vtype,narration,source) VALUES(?1,'Journal',?2,'CN')",
                date, fmt::format("Contract note {} (ZERODHA)", i)));
            const int64_t voucher = book.db.last_insert_rowid();
            for (auto [account, amount] :
                 {std::pair{bank, 3000 + i}, std::pair{cash, int64_t{-1000}},
                  std::pair{capital, -2000 - i}}) {
                must(book.db.execute(
                    "INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(?1,?2,?3)",
                    voucher, account, amount));
            }
        }
        must(qm::commit_book_transaction(std::move(tx)));
        qm::ReportTable built =
            must(qm::build_report_table(book, qm::Page::Vouchers, qm::make_date(2024, 4, 1),
                                        qm::make_date(2025, 3, 31), std::nullopt, "", false));
        return tables.emplace(lines, std::move(built)).first->second;
    }
};

DayBookFrames& frames() {
    static DayBookFrames data;
    return data;
}

void BM_DayBookFrame(benchmark::State& state) {
    const qm::ReportTable& table = frames().table(static_cast<int>(state.range(0)));
    // A context of its own, gone before the program's statics are.
    qm::test::HeadlessUi ui;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 820));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        benchmark::DoNotOptimize(qm::draw_report_table(table));
        ImGui::End();
    };
    ui.frame(draw);  // the widths are measured in the first frame
    for (auto _ : state) ui.frame(draw);
    state.counters["rows"] = static_cast<double>(table.rows.size());
}
BENCHMARK(BM_DayBookFrame)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_DayBookDisplayedRows(benchmark::State& state) {
    const qm::ReportTable& table = frames().table(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qm::displayed_rows(table));
}
BENCHMARK(BM_DayBookDisplayedRows)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
