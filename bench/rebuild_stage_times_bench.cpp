// The whole rebuild of the generated five-year book with the time of three
// of its stages counted apart: loading the contract notes, spreading the
// notes' charges over their trades, and the round-trip rebuild. Each is
// given in milliseconds per rebuild beside the rebuild's own time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "db/book.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

struct StageTimes {
    double load_contract_notes = 0;
    double split_note_charges = 0;
    double rebuild_round_trips = 0;
};

// Runs the call and adds its time to `total`, in milliseconds.
template <class Call>
auto timed(double& total, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

qm::RebuildStages timed_stages(StageTimes& times) {
    qm::RebuildStages stages = qm::default_rebuild_stages();
    auto load = stages.load_contract_notes;
    stages.load_contract_notes = [load, &times](qm::RebuildContext& context) {
        return timed(times.load_contract_notes, [&] { return load(context); });
    };
    auto split = stages.split_note_charges;
    stages.split_note_charges = [split, &times](const std::vector<qm::TradeNote>& notes) {
        return timed(times.split_note_charges, [&] { return split(notes); });
    };
    auto trips = stages.rebuild_round_trips;
    stages.rebuild_round_trips = [trips, &times](qm::Book& book,
                                                 const std::vector<qm::TripFill>& fills,
                                                 qm::RoundTripReplay& replay) {
        return timed(times.rebuild_round_trips, [&] { return trips(book, fills, replay); });
    };
    return stages;
}

void BM_FiveYearRebuildStageTimes(benchmark::State& state) {
    static qm::test::TempDataFolder folder;
    static qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    static std::optional<qm::Book> book;
    if (!book) {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::write_five_year_book(*book);
        // The first rebuild fills the derived tables, as every later one
        // finds them.
        if (auto first = qm::rebuild_books(*book); !first) throw std::runtime_error(first.error());
    }
    StageTimes times;
    const qm::RebuildStages stages = timed_stages(times);
    int64_t rebuilds = 0;
    for (auto _ : state) {
        if (auto summary = qm::rebuild_books_with_stages(*book, stages); !summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        ++rebuilds;
    }
    if (rebuilds == 0) return;
    const auto per_rebuild = [&](double total) { return total / static_cast<double>(rebuilds); };
    state.counters["load_notes_ms"] = per_rebuild(times.load_contract_notes);
    state.counters["split_ms"] = per_rebuild(times.split_note_charges);
    state.counters["round_trips_ms"] = per_rebuild(times.rebuild_round_trips);
}
BENCHMARK(BM_FiveYearRebuildStageTimes)
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
