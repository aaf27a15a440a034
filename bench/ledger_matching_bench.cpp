// The pairing of the generated broker ledger of 20,000 lines with 5,000
// notes (bench/ledger_bench_data.h): reading the ledger, linking STT and
// bill lines, and the contract-note, best-first, sum and futures passes.
#include <benchmark/benchmark.h>

#include "engine/ledger_matching.h"
#include "engine/rebuild_context.h"
#include "ledger_bench_data.h"

namespace {

using qm_bench::LedgerBenchData;
using qm_bench::NOTES;

void BM_MatchLedgerObligations(benchmark::State& state) {
    LedgerBenchData& data = qm_bench::ledger_bench_data();
    auto codes = qm::build_account_code_map(*data.book);
    if (!codes) {
        state.SkipWithError(codes.error().c_str());
        return;
    }
    qm::RebuildContext context(*data.book, std::move(*codes));
    size_t claims = 0;
    for (auto _ : state) {
        auto match = qm::match_ledger_obligations(context, data.notes);
        if (!match) {
            state.SkipWithError(match.error().c_str());
            break;
        }
        claims = match->claims.size();
        benchmark::DoNotOptimize(match->claims);
    }
    state.counters["lines"] = static_cast<double>(data.lines);
    state.counters["notes"] = NOTES;
    state.counters["claims"] = static_cast<double>(claims);
}
BENCHMARK(BM_MatchLedgerObligations)->Unit(benchmark::kMillisecond);

}  // namespace
