// find_charge_rate over the built-in table for 100,000 trade and head pairs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "charges/charge_rate_lookup.h"

namespace {

// The arguments of one lookup, drawn beforehand so that the timed loop does nothing but look up
// and count. The segment is optional, but make_pairs sets it in every entry.
struct TradeAndHead {
    std::string_view head;
    std::string_view broker;
    qm::Date date;
    std::optional<qm::Segment> segment;
    std::string_view exchange;
    std::string_view product;
    char side;
};

// A fixed mix of trades, the same on every run.
std::vector<TradeAndHead> make_pairs(size_t count) {
    constexpr std::array<std::string_view, 4> brokers = {"ZERODHA", "FYERS", "DHAN", "ANGELONE"};
    constexpr std::array<std::string_view, 3> exchanges = {"NSE", "BSE", "MCX"};
    constexpr std::array<qm::Segment, 5> segments = {
        qm::Segment::Cash, qm::Segment::Fno, qm::Segment::Comm, qm::Segment::Cds, qm::Segment::Mf};
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the upper 31 bits, as the low ones repeat with short periods. A bound of zero
        // would divide by zero.
        return static_cast<size_t>((state >> 33) % bound);
    };
    std::vector<TradeAndHead> pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // A braced list is evaluated left to right, so the draws follow the field order and the
        // mix is the same with every compiler. The product index starts at 1, which leaves out the
        // first entry of the table and needs at least two entries in it. The fields are drawn
        // independently, so a pair may combine a segment with an exchange that does not suit it.
        pairs.push_back(TradeAndHead{
            qm::CHARGE_RATE_HEADS[next(qm::CHARGE_RATE_HEADS.size())],
            brokers[next(brokers.size())],
            qm::add_days(qm::make_date(2019, 4, 1), static_cast<int>(next(2500))),
            segments[next(segments.size())],
            exchanges[next(exchanges.size())],
            qm::CHARGE_RATE_PRODUCTS[1 + next(qm::CHARGE_RATE_PRODUCTS.size() - 1)],
            next(2) == 0 ? 'B' : 'S',
        });
    }
    return pairs;
}

void BM_FindChargeRate100k(benchmark::State& state) {
    const std::vector<qm::ChargeRate>& rates = qm::parse_charge_rate_csv();
    const std::vector<TradeAndHead> pairs = make_pairs(100'000);
    for (auto _ : state) {
        size_t found = 0;
        for (const TradeAndHead& p : pairs) {
            const qm::ChargeRate* rate = qm::find_charge_rate(
                rates, p.head, p.broker, p.date, p.segment, p.exchange, p.product, p.side);
            // A null result adds 0 and a match adds 1; misses are timed like matches.
            found += rate != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100'000);
}
BENCHMARK(BM_FindChargeRate100k)->Unit(benchmark::kMillisecond);

}  // namespace
