// The charge split's worst case (four candidate segments, twelve pending
// charges, no placement that balances: every trial is refused), and reading
// a long generated note.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brokers/zerodha/contract_notes.h"
#include "brokers/zerodha/obligation.h"
#include "support/zerodha_note.h"

namespace {

void BM_ChargeSplitNoBalancingTrial(benchmark::State& state) {
    using qm::Segment;
    const std::vector<qm::SegmentColumn> columns = {Segment::Cash, Segment::Fno, Segment::Comm,
                                                    Segment::Cds};
    std::vector<qm::ObligationRow> rows;
    // Even amounts summing to 4: balancing would need every segment at
    // exactly +1 paisa, which no sum of even amounts gives, so the search
    // cannot stop early.
    for (int i = 0; i < 11; ++i) rows.push_back({qm::ChargeHead::Other, {-200}});
    rows.push_back({qm::ChargeHead::Other, {2204}});
    for (auto _ : state) {
        std::vector<std::string> warnings;
        auto charges = qm::split_zerodha_charges_by_segment(columns, rows, {}, warnings);
        if (warnings.empty()) state.SkipWithError("a trial balanced");
        benchmark::DoNotOptimize(charges);
    }
}
BENCHMARK(BM_ChargeSplitNoBalancingTrial)->Unit(benchmark::kMillisecond);

void BM_ChargeSplitLastTrialBalances(benchmark::State& state) {
    using qm::Segment;
    const std::vector<qm::SegmentColumn> columns = {Segment::Cash, Segment::Fno, Segment::Comm,
                                                    Segment::Cds};
    // Each segment has a net row placed in it only by the last digits.
    std::vector<qm::ObligationRow> rows;
    for (int i = 0; i < 8; ++i) rows.push_back({qm::ChargeHead::Other, {-(100 << i)}});
    for (int s = 0; s < 4; ++s)
        rows.push_back({qm::ChargeHead::Net, {-((100 << (2 * s)) + (100 << (2 * s + 1)))}});
    for (auto _ : state) {
        std::vector<std::string> warnings;
        auto charges = qm::split_zerodha_charges_by_segment(columns, rows, {}, warnings);
        benchmark::DoNotOptimize(charges);
    }
}
BENCHMARK(BM_ChargeSplitLastTrialBalances)->Unit(benchmark::kMillisecond);

void BM_ParseNoteWith5000Trades(benchmark::State& state) {
    qm::test::ZerodhaNoteSpec n = qm::test::sample_cash_note();
    n.trades.clear();
    for (int i = 0; i < 5000; ++i) {
        qm::test::ZerodhaTradeRow t;
        t.order_no = fmt::format("{}", 1100000000000000 + i);
        t.description = "ABCD-EQ/INE123A01016";
        t.amounts = {"10", "0.00", "25.00", "250.00"};
        n.trades.push_back(t);
    }
    const std::string text = qm::test::zerodha_note_text({n});
    for (auto _ : state) {
        auto notes = qm::parse_zerodha_contract_notes(text);
        if (!notes) state.SkipWithError(notes.error().c_str());
        benchmark::DoNotOptimize(notes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNoteWith5000Trades)->Unit(benchmark::kMillisecond);

}  // namespace
