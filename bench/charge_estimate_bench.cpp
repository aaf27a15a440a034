// Charge estimates over 100,000 trade-book fills with the built-in rates:
// 5,000 notes of 20 fills (about three fills per order), the way the
// trade-book stage prices a busy trader's days; and the trade lines'
// brokerage of the same fills.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charges/charge_estimate.h"
#include "money/decimal.h"

namespace {

constexpr size_t FILLS = 100'000;
constexpr size_t FILLS_PER_NOTE = 20;

// The broker view stays valid after make_notes returns because it points at a string literal. The
// vectors run in step: fills[i], trades[i] and fill_groups[i] describe the same fill, and the
// brokerage benchmark hands trades and groups over together, so an entry added to one needs its
// partner in the others.
struct BenchNote {
    std::string_view broker;
    qm::Date date;
    bool mutual_funds = false;
    std::vector<qm::ChargeFill> fills;
    std::vector<qm::TradebookTrade> trades;  // one per fill
    std::vector<std::vector<qm::ChargeFill>> fill_groups;
};

// A fixed mix of notes, the same on every run.
std::vector<BenchNote> make_notes() {
    constexpr std::array<std::string_view, 4> brokers = {"ZERODHA", "FYERS", "DHAN", "ANGELONE"};
    constexpr std::array<std::string_view, 2> exchanges = {"NSE", "BSE"};
    constexpr std::array<qm::Segment, 5> segments = {
        qm::Segment::Cash, qm::Segment::Fno, qm::Segment::Comm, qm::Segment::Cds, qm::Segment::Mf};
    constexpr std::array<std::string_view, 3> cash_products = {"DEL", "INTRA", "ETF"};
    constexpr std::array<std::string_view, 2> derivative_products = {"FUT", "OPT"};
    // The fixed seed makes the notes repeatable. Each draw advances this one state, so adding,
    // dropping or moving a call to next changes every value drawn after it, and timings are then
    // no longer taken on the same data.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](uint64_t bound) {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The shift drops
        // the low bits, which repeat with short periods under such a modulus, and leaves 31 bits.
        // The bound must not be zero.
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<size_t>((state >> 33) % bound);
    };

    std::vector<BenchNote> notes;
    // 100,000 / 20 gives 5,000 notes. FILLS has to stay a multiple of FILLS_PER_NOTE, or the
    // division rounds down and the items processed count more fills than were priced.
    for (size_t n = 0; n < FILLS / FILLS_PER_NOTE; ++n) {
        BenchNote note;
        note.broker = brokers[next(brokers.size())];
        // Offsets 0 to 2499 spread the notes from 1 April 2019 to 2 February 2026, so lookups meet
        // rates of different periods.
        note.date = qm::add_days(qm::make_date(2019, 4, 1), static_cast<int>(next(2500)));
        // Drawn once per note, so that the mutual_funds flag holds for every fill in it.
        const qm::Segment segment = segments[next(segments.size())];
        note.mutual_funds = segment == qm::Segment::Mf;
        for (size_t i = 0; i < FILLS_PER_NOTE; ++i) {
            qm::ChargeFill fill;
            // Twenty fills give i / 3 the values 0 to 6, so a note has seven orders, the last with
            // two fills. Stepping by 7 per note keeps the ids apart: note 0 uses O0 to O6, note 1
            // O7 to O13.
            fill.order_id = fmt::format("O{}", n * 7 + i / 3);
            fill.segment = segment;
            fill.side = next(2) == 0 ? 'B' : 'S';
            if (segment == qm::Segment::Comm) {
                fill.exchange = "MCX";
            } else {
                fill.exchange = exchanges[next(exchanges.size())];
            }
            if (segment == qm::Segment::Cash) {
                fill.product = cash_products[next(cash_products.size())];
            } else if (segment == qm::Segment::Mf) {
                fill.product = "*";
            } else {
                fill.product = derivative_products[next(derivative_products.size())];
            }
            const int64_t qty = 1 + static_cast<int64_t>(next(500));
            const qm::Decimal price =
                *qm::Decimal::from_parts(100 + next(500'000), false, 2);  // 1.00 to 5,000.99
            // The largest product is 5,000.99 * 500 = 2,500,495.00; the result is dereferenced
            // without a check, so wider ranges above must still fit the decimal.
            fill.value = *price.checked_mul(qm::Decimal::from_int(qty));

            qm::TradebookTrade trade;
            trade.symbol = fmt::format("SYM{}", next(200));
            trade.order_id = fill.order_id;
            trade.exchange = fill.exchange;
            trade.qty = qty;
            trade.price = price;
            trade.side = fill.side;
            trade.segment = segment;
            trade.trade_date = note.date;
            note.trades.push_back(trade);
            // The group takes a copy, so this must come before the fill is moved away below.
            note.fill_groups.push_back({fill});
            note.fills.push_back(std::move(fill));
        }
        notes.push_back(std::move(note));
    }
    return notes;
}

void BM_EstimateNoteCharges100kFills(benchmark::State& state) {
    const std::vector<qm::ChargeRate>& rates = qm::parse_charge_rate_csv();
    // Derived once, outside the timed loop. The choice between the two tables further down binds
    // to one of them and copies neither.
    const std::vector<qm::ChargeRate> mf_rates = qm::collect_mf_gst_rates(rates);
    const std::vector<BenchNote> notes = make_notes();
    for (auto _ : state) {
        size_t lines = 0;
        for (const BenchNote& note : notes) {
            lines += qm::estimate_note_charges(note.mutual_funds ? mf_rates : rates, note.broker,
                                               note.date, note.fills)
                         .size();
        }
        // Using the sum keeps the compiler from discarding the estimates.
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * FILLS));
}
BENCHMARK(BM_EstimateNoteCharges100kFills)->Unit(benchmark::kMillisecond);

void BM_EstimateTradeBrokerage100kFills(benchmark::State& state) {
    const std::vector<qm::ChargeRate>& rates = qm::parse_charge_rate_csv();
    const std::vector<BenchNote> notes = make_notes();
    for (auto _ : state) {
        size_t lines = 0;
        for (const BenchNote& note : notes) {
            // Each group holds one fill, and the range from 0 to the trade count covers the whole
            // note. Here all notes get the full rate table, mutual funds included.
            lines +=
                qm::estimate_trade_brokerage(note.trades, note.fill_groups, {0, note.trades.size()},
                                             rates, note.broker, note.date)
                    .size();
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * FILLS));
}
BENCHMARK(BM_EstimateTradeBrokerage100kFills)->Unit(benchmark::kMillisecond);

}  // namespace
