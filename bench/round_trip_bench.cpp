// Round trips from 100,000 fills: the bare replay of each fill against the
// open trips, and the whole round-trip rebuild of a book (day grouping,
// intraday split, flat-day charges, sorting and the inserts).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/book.h"
#include "perf/round_trip.h"
#include "perf/round_trip_rebuild.h"

namespace {

// make_fills builds one repeatable list of fills, and both benchmarks measure work on it after it
// is made. BM_ReplayFills works in memory, feeding the fills in list order to a fresh replay state
// per iteration. BM_RebuildRoundTrips prepares a private data folder and hands over to
// rebuild_in_book, which creates one book and runs a begin, rebuild and commit cycle on it per
// iteration. The folder has to be set before the book is created and outlive it.
constexpr size_t FILL_COUNT = 100'000;

// A fixed mix of cash and futures fills over 60 shares, 12 contracts and 3
// accounts, about 100 a day, the same on every run.
std::vector<qm::TripFill> make_fills(size_t count) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](uint64_t bound) {
        // Unsigned arithmetic wraps modulo 2^64, which this generator relies on. The low bits of
        // such a sequence repeat quickly, so the result is taken from the top 31 bits. The bound
        // must not be zero.
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int64_t>((state >> 33) % bound);
    };
    std::vector<qm::TripFill> fills;
    fills.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        qm::TripFill fill;
        // The draws below share one sequence, so adding, removing or reordering a call to next
        // changes the fills that follow and makes timings incomparable with earlier runs.
        fill.broker_account_id = 1 + next(3);
        fill.broker = fmt::format("ZERODHA AB{:04}", fill.broker_account_id);
        fill.date = qm::add_days(qm::make_date(2019, 4, 1), static_cast<int>(i / 100));
        // Hours run from 9 to 15, but minutes wrap within an hour: fill 8 is at 09:56 and fill 9
        // at 09:03. The list is therefore in date order without being in time order inside a day.
        fill.time = fmt::format("{:02}:{:02}:00", 9 + (i % 100) / 16, (i * 7) % 60);
        fill.ref_source = "CN";
        fill.ref_id = std::to_string(i / 10);
        fill.side = next(2) == 0 ? 'B' : 'S';
        if (next(4) == 0) {
            fill.segment = qm::Segment::Fno;
            fill.symbol = fmt::format("NIFTY{:02}FUT", next(12));
            fill.qty = 50 * (1 + next(4));
        } else {
            // Drawn once so that symbol and ISIN name the same share: 7 gives SHARE07 and
            // INE007A01011.
            const int64_t share = next(60);
            fill.segment = qm::Segment::Cash;
            fill.symbol = fmt::format("SHARE{:02}", share);
            fill.isin = fmt::format("INE{:03}A01011", share);
            fill.qty = 1 + next(200);
        }
        fill.value = fill.qty * (10'000 + next(100'000));
        fill.charges = fill.value / 1000;
        fills.push_back(std::move(fill));
    }
    return fills;
}

void BM_ReplayFills(benchmark::State& state) {
    const std::vector<qm::TripFill> fills = make_fills(FILL_COUNT);
    for (auto _ : state) {
        // A new state per iteration keeps trips left open by one pass from being continued by the
        // next.
        qm::TripReplayState replay;
        for (const qm::TripFill& fill : fills) {
            const bool derivative = fill.segment == qm::Segment::Fno;
            qm::PositionKey key{
                fill.broker_account_id, fill.segment,
                derivative ? fill.symbol : qm::instrument_identity(fill.isin, fill.symbol)};
            qm::apply_fill_to_trip(replay, key, fill, qm::fill_amounts(fill),
                                   qm::product_label(fill.segment, fill.symbol, fill.isin),
                                   derivative);
        }
        benchmark::DoNotOptimize(replay.closed.data());
        state.counters["closed_trips"] = static_cast<double>(replay.closed.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fills.size()));
}
BENCHMARK(BM_ReplayFills)->Unit(benchmark::kMillisecond);

// The whole rebuild, in a transaction as rebuild_books runs it, on a book of
// its own in a temporary data folder.
void rebuild_in_book(benchmark::State& state, const std::vector<qm::TripFill>& fills) {
    // Created outside the timed loop and reused, so iterations after the first rebuild a book that
    // already went through a committed rebuild.
    auto book = qm::create_book(
        qm::NewAccountRequest{"Bench Holder", "ABCDE1234F", qm::make_date(2019, 4, 1), true});
    if (!book) {
        state.SkipWithError(book.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto tx = book->db.begin();
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            return;
        }
        if (auto rebuilt = qm::rebuild_round_trips(*book, fills); !rebuilt) {
            state.SkipWithError(rebuilt.error().c_str());
            return;
        }
        if (auto committed = tx->commit(); !committed) {
            state.SkipWithError(committed.error().c_str());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fills.size()));
}

void BM_RebuildRoundTrips(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("qm-round-trip-bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    ::setenv("QUILLMARSH_DATA", folder.c_str(), 1);
    // The book is local to rebuild_in_book, so it is closed by the time the folder is deleted
    // below.
    rebuild_in_book(state, make_fills(FILL_COUNT));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RebuildRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace
