// Importing a 100,000-row Zerodha trade book into a new book: reading the
// CSV, settling the client from the file name and storing every row in one
// transaction through the cached INSERT.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "db/book.h"
#include "import/trade_book_import.h"
#include "storage_baseline.h"
#include "support/temp_data_folder.h"

namespace {

// The CSV text is generated once in memory, so neither benchmark times its creation or a disk read
// of it. The first benchmark imports it into a new book per iteration, with the timer paused while
// the book is made and the result checked. The second imports it once into a reference book, reads
// the stored rows back, and lets run_against_storage time inserting those rows against importing
// the text again. In both, an import that adds fewer than ROWS rows counts as a failure.
constexpr int ROWS = 100000;

std::string zerodha_trade_book(int rows) {
    static constexpr const char* SYMBOLS[] = {"NIFTY24JAN21500CE", "NIFTY24JANFUT",
                                              "BANKNIFTY24JAN46000PE", "RELIANCE24JANFUT"};
    std::string out =
        "symbol,isin,trade_date,exchange,segment,series,trade_type,auction,quantity,price,"
        "trade_id,order_id,order_execution_time,expiry_date\n";
    out.reserve(static_cast<size_t>(rows) * 110);
    for (int i = 0; i < rows; ++i) {
        // 500 rows share a day and the days cycle through 1 to 28, so row 14,000 is back on day 1
        // and trade dates stay before the expiry on the 29th.
        const int day = 1 + (i / 500) % 28;
        // Row 3661 falls on day 8 at 10:01:01, a sell of 100 at 161.61. Trade ids differ in each
        // row, while two neighbouring rows share an order id and a side.
        out += fmt::format(
            "{},,2024-02-{:02},NFO,FO,,{},false,{},{}.{:02},{},{},2024-02-{:02}T"
            "{:02}:{:02}:{:02},2024-02-29\n",
            SYMBOLS[i % 4], day, (i / 2) % 2 == 0 ? "buy" : "sell", 50 * (1 + i % 3), 100 + i % 400,
            i % 100, 70000000 + i, 1300000000000000LL + i / 2, day, 9 + (i / 3600) % 6,
            (i / 60) % 60, i % 60);
    }
    return out;
}

void BM_ImportZerodhaTradeBook(benchmark::State& state) {
    const std::string csv = zerodha_trade_book(ROWS);
    qm::test::TempDataFolder folder;  // nothing lands in the user's data folder
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qm::NewAccountRequest request;
        request.name = fmt::format("Bench {}", run++);
        request.pan = "ABCDE1234F";
        request.books_from = qm::make_date(2023, 4, 1);
        auto book = qm::create_book(request);
        if (!book) {
            state.SkipWithError(book.error().c_str());
            return;
        }
        state.ResumeTiming();

        // The client code XY9876 is carried by the file name, as the rows have no column for it.
        auto outcome = qm::import_trade_book(*book, "tradebook-XY9876-FO.csv", csv);

        state.PauseTiming();
        if (!outcome || outcome->added != ROWS) {
            state.SkipWithError(outcome ? "not every row was stored" : outcome.error().c_str());
            return;
        }
        // The book goes out of scope after this, so closing it is part of the measured time.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(csv.size()));
}
BENCHMARK(BM_ImportZerodhaTradeBook)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same import against the storage baseline in the same rounds: the
// tradebook rows it stores, inserted again by one prepared statement.
void BM_ImportZerodhaTradeBookVsStorage(benchmark::State& state) {
    const std::string csv = zerodha_trade_book(ROWS);
    qm::test::TempDataFolder folder;  // nothing lands in the user's data folder
    int run = 0;
    // Throws on failure because run_against_storage expects a function that returns a Book and has
    // no way to pass an error back.
    auto new_book = [&]() -> qm::Book {
        qm::NewAccountRequest request;
        request.name = fmt::format("Paired {}", run++);
        request.pan = "ABCDE1234F";
        request.books_from = qm::make_date(2023, 4, 1);
        auto book = qm::create_book(request);
        if (!book) throw std::runtime_error(book.error());
        return std::move(*book);
    };
    qm::bench::StoredRows rows;
    {
        // The inner block closes the reference book before the rounds start; the rows hold their
        // own copies of the text and stay valid.
        qm::Book reference = new_book();
        auto outcome = qm::import_trade_book(reference, "tradebook-XY9876-FO.csv", csv);
        if (!outcome || outcome->added != ROWS) {
            state.SkipWithError("the reference import failed");
            return;
        }
        // The baseline inserts just these columns, so a column the import fills but this list
        // omits would make the baseline's work lighter than the import's.
        rows = qm::bench::load_stored_rows(
            reference, "tradebook",
            {"trade_date", "segment", "exchange", "symbol", "isin", "expiry", "side", "qty",
             "price", "trade_id", "order_id", "exec_time", "off_market", "source_file"});
    }
    qm::bench::run_against_storage(
        state, new_book, "ZERODHA", "XY9876", rows,
        [&](qm::Book& book) {
            auto outcome = qm::import_trade_book(book, "tradebook-XY9876-FO.csv", csv);
            return outcome && outcome->added == ROWS;
        },
        ROWS);
}
// Manual time is needed because run_paired reports the import's seconds itself. With nine rounds
// the median is a single middle round, and the baseline goes first in five of them.
BENCHMARK(BM_ImportZerodhaTradeBookVsStorage)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

}  // namespace
