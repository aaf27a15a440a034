// The whole rebuild of the generated five-year book with the time of each
// of its stages counted apart, in milliseconds per rebuild, beside the
// rebuild's own time; "rest_ms" is what lies between the stages (the wipe's
// and the index's statements, the year totals, the checks, the commit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/book.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

using StageTimes = std::map<std::string, double>;

// Puts a clock around the stage: each call adds its time to `total`, in
// milliseconds.
template <class R, class... Args>
void time_stage(std::function<R(Args...)>& stage, double& total) {
    stage = [inner = stage, &total](Args... args) -> R {
        const auto start = std::chrono::steady_clock::now();
        R result = inner(std::forward<Args>(args)...);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        return result;
    };
}

qm::RebuildStages timed_stages(StageTimes& times) {
    qm::RebuildStages stages = qm::default_rebuild_stages();
#define QM_TIME_STAGE(name) time_stage(stages.name, times[#name])
    QM_TIME_STAGE(wipe_derived_rows);
    QM_TIME_STAGE(load_corporate_actions);
    QM_TIME_STAGE(post_opening_share_holdings);
    QM_TIME_STAGE(post_opening_broker_balances);
    QM_TIME_STAGE(load_ledger_date_ranges);
    QM_TIME_STAGE(collect_mf_ledger_entries);
    QM_TIME_STAGE(load_symbol_isin_map);
    QM_TIME_STAGE(load_ledger_lines);
    QM_TIME_STAGE(load_contract_notes);
    QM_TIME_STAGE(build_tradebook_notes);
    QM_TIME_STAGE(build_tbill_bid_notes);
    QM_TIME_STAGE(flag_taken_tradebook_notes);
    QM_TIME_STAGE(split_note_charges);
    QM_TIME_STAGE(mark_fno_flat_days);
    QM_TIME_STAGE(record_year_end_positions);
    QM_TIME_STAGE(apply_corporate_actions_until);
    QM_TIME_STAGE(post_note);
    QM_TIME_STAGE(warn_sales_without_holdings);
    QM_TIME_STAGE(record_expired_positions);
    QM_TIME_STAGE(post_ledger_vouchers);
    QM_TIME_STAGE(post_year_end_positions);
    QM_TIME_STAGE(post_futures_mtm_per_ledger);
    QM_TIME_STAGE(true_up_to_broker_ledger);
    QM_TIME_STAGE(report_open_derivatives);
    QM_TIME_STAGE(warn_ledger_opening_mismatches);
    QM_TIME_STAGE(start_round_trips);
    QM_TIME_STAGE(rebuild_round_trips);
    QM_TIME_STAGE(writes_few_lines);
#undef QM_TIME_STAGE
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
    double whole = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (auto summary = qm::rebuild_books_with_stages(*book, stages); !summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        whole += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
        ++rebuilds;
    }
    if (rebuilds == 0) return;
    const auto per_rebuild = [&](double total) { return total / static_cast<double>(rebuilds); };
    double staged = 0;
    for (const auto& [name, total] : times) {
        state.counters[name + "_ms"] = per_rebuild(total);
        staged += total;
    }
    state.counters["rest_ms"] = per_rebuild(whole - staged);
}
BENCHMARK(BM_FiveYearRebuildStageTimes)
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
