// The column search of the Fyers obligation table on the widest header it
// still searches (every ordering of the codes and the total is scored), and
// on a crafted header far beyond that, which is read in its preferred layout.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brokers/fyers/fyers_obligation.h"

namespace qm {
namespace {

constexpr const char* CODES[] = {"NCLCM", "NCLFO", "NCLCD", "NCLCO", "ICCLCM", "ICCLFO", "ICCLCD"};

struct Table {
    std::vector<std::string> codes;
    std::vector<ObligationRow> rows;
    std::vector<ContractNoteTrade> trades;
};

// k codes, the nine usual rows of k + 1 amounts each, and a trade per code.
Table table_of(size_t k) {
    Table t;
    std::string header = "Description";
    for (size_t i = 0; i < k; ++i) header += std::string(" ") + CODES[i % std::size(CODES)];
    t.codes = parse_fyers_column_codes(header + " Total");
    for (ChargeHead head : {ChargeHead::Payin, ChargeHead::Brokerage, ChargeHead::Exch,
                            ChargeHead::Cgst, ChargeHead::Sgst, ChargeHead::Stt, ChargeHead::Sebi,
                            ChargeHead::Stamp, ChargeHead::Net}) {
        ObligationRow row{head, {}};
        Paise total = 0;
        for (size_t i = 0; i < t.codes.size(); ++i) {
            const Paise a = -static_cast<Paise>((i + 1) * 1000 + static_cast<size_t>(head));
            row.amounts.push_back(a);
            total += a;
        }
        row.amounts.push_back(total);
        t.rows.push_back(std::move(row));
    }
    for (size_t i = 0; i < t.codes.size(); ++i) {
        ContractNoteTrade trade;
        trade.segment = parse_fyers_clearing_code(t.codes[i]).value_or(Segment::Cash);
        trade.symbol = "OPTIDX NIFTY 27JUN2024 23000.00 CE";
        trade.net_total = -static_cast<Paise>((i + 1) * 1000);
        t.trades.push_back(std::move(trade));
    }
    return t;
}

void run(benchmark::State& state, const Table& t) {
    for (auto _ : state) {
        std::vector<std::string> warnings;
        auto charges = parse_fyers_obligation_table(t.codes, t.rows, t.trades,
                                                    ObligationLayoutKind::LayoutText, warnings);
        benchmark::DoNotOptimize(charges);
    }
}

void BM_FyersObligationWidestSearchedHeader(benchmark::State& state) {
    run(state, table_of(MAX_SEARCHED_COLUMN_CODES));
}
BENCHMARK(BM_FyersObligationWidestSearchedHeader)->Unit(benchmark::kMillisecond);

void BM_FyersObligationCraftedHeader(benchmark::State& state) {
    run(state, table_of(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_FyersObligationCraftedHeader)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm
