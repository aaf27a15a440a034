// What the account year totals cost where they are summed in one pass: the
// refill that ends every rebuild, on the rebuilt five-year book of the
// fixture kit, with the rebuild's page cache (each run inside a transaction
// that is rolled back).
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>

#include "db/account_year_totals.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

struct RebuiltFiveYearBook {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    int64_t lines = 0;

    RebuiltFiveYearBook() {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::write_five_year_book(*book);
        if (auto rebuilt = qm::rebuild_books(*book); !rebuilt) {
            throw std::runtime_error(rebuilt.error());
        }
        // The page cache the rebuild widens its connection's to while it
        // runs, where the refill takes place.
        if (auto widened = book->db.exec("PRAGMA cache_size=-262144;"); !widened) {
            throw std::runtime_error(widened.error());
        }
        lines =
            book->db.query_one<int64_t>("SELECT count(*) FROM voucher_lines").value().value_or(0);
    }
};

void BM_FiveYearTotalsRefill(benchmark::State& state) {
    static RebuiltFiveYearBook data;
    qm::Database& db = data.book->db;
    for (auto _ : state) {
        auto tx = db.begin();
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            break;
        }
        auto done = qm::suspend_account_year_totals(db);
        if (done) done = qm::refill_account_year_totals(db);
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        state.PauseTiming();
        (void)tx->rollback();
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(data.lines);
}
BENCHMARK(BM_FiveYearTotalsRefill)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
