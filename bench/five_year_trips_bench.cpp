// Two stages of the rebuild of the generated five-year book run over and
// over on what the rebuild handed them: the charge split of its notes, and
// the round-trip rebuild of its fills (in a transaction of its own, on the
// book, as the rebuild runs it; its commit is not timed).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "db/book.h"
#include "engine/charge_split.h"
#include "engine/rebuild.h"
#include "perf/round_trip_rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

// The book, once rebuilt, with the notes and fills its rebuild made.
struct RebuiltBook {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    std::vector<qm::TradeNote> notes;
    std::vector<qm::TripFill> fills;
};

RebuiltBook& rebuilt_book() {
    static const std::unique_ptr<RebuiltBook> rebuilt = [] {
        auto made = std::make_unique<RebuiltBook>();
        RebuiltBook& r = *made;
        r.book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::write_five_year_book(*r.book);
        qm::RebuildStages stages = qm::default_rebuild_stages();
        auto split = stages.split_note_charges;
        stages.split_note_charges = [split, &r](const std::vector<qm::TradeNote>& notes) {
            r.notes = notes;
            return split(notes);
        };
        auto trips = stages.rebuild_round_trips;
        stages.rebuild_round_trips = [trips, &r](qm::Book& book,
                                                 const std::vector<qm::TripFill>& fills,
                                                 qm::RoundTripReplay& replay) {
            r.fills = fills;
            return trips(book, fills, replay);
        };
        if (auto done = qm::rebuild_books_with_stages(*r.book, stages); !done) {
            throw std::runtime_error(done.error());
        }
        // The connection as the rebuild sets it up: its wide page cache,
        // foreign keys off.
        for (const char* sql : {"PRAGMA cache_size=-262144", "PRAGMA foreign_keys=OFF"}) {
            if (auto set = r.book->db.exec(sql); !set) throw std::runtime_error(set.error());
        }
        return made;
    }();
    return *rebuilt;
}

void BM_FiveYearChargeSplit(benchmark::State& state) {
    const RebuiltBook& rebuilt = rebuilt_book();
    for (auto _ : state) {
        std::vector<qm::TripFill> fills = qm::split_note_charges(rebuilt.notes);
        benchmark::DoNotOptimize(fills.data());
    }
    state.counters["fills"] = static_cast<double>(rebuilt.fills.size());
}
BENCHMARK(BM_FiveYearChargeSplit)->Unit(benchmark::kMillisecond);

void BM_FiveYearRoundTrips(benchmark::State& state) {
    RebuiltBook& rebuilt = rebuilt_book();
    qm::Book& book = *rebuilt.book;
    for (auto _ : state) {
        state.PauseTiming();
        auto tx = book.db.begin();
        state.ResumeTiming();
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            return;
        }
        if (auto done = qm::rebuild_round_trips(book, rebuilt.fills); !done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        state.PauseTiming();
        if (auto committed = tx->commit(); !committed) {
            state.SkipWithError(committed.error().c_str());
            return;
        }
        state.ResumeTiming();
    }
    state.counters["fills"] = static_cast<double>(rebuilt.fills.size());
}
BENCHMARK(BM_FiveYearRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace
