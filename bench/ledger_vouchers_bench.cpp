// The ledger stage over the generated broker ledger of 20,000 lines with
// 5,000 notes (bench/ledger_bench_data.h): the second match, the tb_notes
// updates of the trade-book days, the difference vouchers and the vouchers
// of every line no note accounts for. Each iteration rolls back what it
// wrote, outside the timing.
#include <benchmark/benchmark.h>

#include <optional>

#include "engine/ledger_vouchers.h"
#include "engine/rebuild_context.h"
#include "ledger_bench_data.h"

namespace {

using qm_bench::LedgerBenchData;
using qm_bench::NOTES;

// A tb_notes row for every trade-book day, so that the settlements have a
// row to update.
void add_tb_notes(LedgerBenchData& data) {
    for (const qm::TradeNote& note : data.notes) {
        if (note.kind != qm::NoteKind::TradeBook) continue;
        qm_bench::must(data.book->db
                           .execute("INSERT OR IGNORE INTO tb_notes(broker_account_id,trade_date,"
                                    "segment,trades,net,charges) VALUES(?1,?2,'FNO',1,0,'')",
                                    note.broker_account_id, qm::iso_date(note.trade_date))
                           .has_value(),
                       "tb_notes row");
    }
}

void BM_PostLedgerVouchers(benchmark::State& state) {
    LedgerBenchData& data = qm_bench::ledger_bench_data();
    static const bool rows = (add_tb_notes(data), true);
    benchmark::DoNotOptimize(rows);
    auto codes = qm::build_account_code_map(*data.book);
    if (!codes) {
        state.SkipWithError(codes.error().c_str());
        return;
    }
    uint64_t vouchers = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<qm::Transaction> tx;
        if (auto begun = data.book->db.begin(); begun) {
            tx.emplace(std::move(*begun));
        } else {
            state.SkipWithError(begun.error().c_str());
            break;
        }
        qm::RebuildContext context(*data.book, *codes);
        state.ResumeTiming();

        if (auto done = qm::post_ledger_vouchers(context, data.notes); !done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        vouchers = context.vouchers_posted;

        state.PauseTiming();
        tx.reset();  // rolls back
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(data.lines);
    state.counters["notes"] = NOTES;
    state.counters["vouchers"] = static_cast<double>(vouchers);
}
BENCHMARK(BM_PostLedgerVouchers)->Unit(benchmark::kMillisecond);

}  // namespace
