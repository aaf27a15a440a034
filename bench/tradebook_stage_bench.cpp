// The trade-book note stage of the rebuild alone, on the five-year book of
// the fixture kit (100,000 trade-book rows, and four times that): its wall
// time (the pricing of the notes runs on a few threads) and the CPU time of
// the calling thread.
// Each iteration makes the stage's notes, tb_notes rows and issues inside a
// transaction that is rolled back afterwards.
// Then the derivative positions, expiries and futures book of the trade
// book's rows (read once, before the timing) on the same books. Then the
// contract-note loader alone, on the kit book and on the one with
// every count doubled, whose notes carry the whole trade book (200,000
// trades).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "db/book.h"
#include "db/database.h"
#include "engine/contract_notes.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_expiries.h"
#include "engine/tradebook_notes.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

struct StageBenchData {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    qm::test::FiveYearBook figures;

    // The trade book times trade_scale; every other count times
    // note_scale.
    StageBenchData(int64_t trade_scale, int64_t note_scale) {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::FiveYearBookShape shape;
        shape.tradebook_rows *= trade_scale * note_scale;
        shape.contract_notes *= note_scale;
        shape.ledger_lines *= note_scale;
        figures = qm::test::write_five_year_book(*book, shape);
    }
};

StageBenchData& stage_data(int64_t trade_scale, int64_t note_scale = 1) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<StageBenchData>> data;
    auto& slot = data[{trade_scale, note_scale}];
    if (!slot) slot = std::make_unique<StageBenchData>(trade_scale, note_scale);
    return *slot;
}

void BM_TradeBookStage(benchmark::State& state) {
    StageBenchData& data = stage_data(state.range(0));
    qm::Book& book = *data.book;
    size_t notes_made = 0;
    std::optional<qm::Transaction> tx;
    std::optional<qm::RebuildContext> context;
    std::optional<std::vector<qm::TradeNote>> notes;
    for (auto _ : state) {
        state.PauseTiming();
        notes.reset();
        context.reset();
        tx.reset();  // rolls the last iteration back
        auto begun = book.db.begin();
        if (!begun) throw std::runtime_error(begun.error());
        tx.emplace(std::move(*begun));
        auto codes = qm::build_account_code_map(book);
        if (!codes) throw std::runtime_error(codes.error());
        context.emplace(book, std::move(*codes));
        auto contract_notes = qm::load_contract_notes(*context);
        if (!contract_notes) throw std::runtime_error(contract_notes.error());
        state.ResumeTiming();

        auto made = qm::build_tradebook_notes(*context, *contract_notes);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            break;
        }
        notes_made = made->size();
        notes.emplace(std::move(*made));
    }
    // Past the timed loop.
    notes.reset();
    context.reset();
    tx.reset();
    state.counters["notes"] = static_cast<double>(notes_made);
    state.counters["tradebook_rows"] = static_cast<double>(data.figures.tradebook_rows);
}
BENCHMARK(BM_TradeBookStage)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_ContractNoteLoad(benchmark::State& state) {
    StageBenchData& data = stage_data(1, state.range(0));
    qm::Book& book = *data.book;
    auto codes = qm::build_account_code_map(book);
    if (!codes) throw std::runtime_error(codes.error());
    qm::RebuildContext context(book, std::move(*codes));
    // The page cache as wide as the rebuild makes it, so that the scans
    // read the pages of the first one from memory as a rebuild would.
    if (auto wide = book.db.exec("PRAGMA cache_size=-262144"); !wide) {
        throw std::runtime_error(wide.error());
    }
    size_t trades = 0;
    for (auto _ : state) {
        auto notes = qm::load_contract_notes(context);
        if (!notes) {
            state.SkipWithError(notes.error().c_str());
            break;
        }
        trades = 0;
        for (const qm::TradeNote& note : *notes) trades += note.trades.size();
        benchmark::DoNotOptimize(notes->data());
    }
    state.counters["contract_notes"] = static_cast<double>(data.figures.contract_notes);
    state.counters["trades"] = static_cast<double>(trades);
}
BENCHMARK(BM_ContractNoteLoad)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_TradeBookExpiries(benchmark::State& state) {
    StageBenchData& data = stage_data(state.range(0));
    qm::Book& book = *data.book;
    auto rows = qm::load_tradebook_trades(book);
    if (!rows) throw std::runtime_error(rows.error());
    auto codes = qm::build_account_code_map(book);
    if (!codes) throw std::runtime_error(codes.error());
    size_t contracts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto begun = book.db.begin();
        if (!begun) throw std::runtime_error(begun.error());
        std::optional<qm::Transaction> tx(std::move(*begun));  // rolled back: the issues go
        qm::RebuildContext context(book, *codes);
        state.ResumeTiming();
        auto expiries = qm::collect_tradebook_expiries(context, *rows, qm::today_local_date());
        if (!expiries) {
            state.SkipWithError(expiries.error().c_str());
            break;
        }
        contracts = expiries->futures.size() + expiries->index_options.size();
        state.PauseTiming();
        { const qm::TradebookExpiries dropped = std::move(*expiries); }
        tx.reset();
        state.ResumeTiming();
    }
    state.counters["tradebook_rows"] = static_cast<double>(rows->size());
    state.counters["keys"] = static_cast<double>(contracts);
}
BENCHMARK(BM_TradeBookExpiries)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
