// The Accounts section of the home screen lists the books folder on every
// frame and reads the books (opening each file) only when that listing
// changed: measure both over a folder of 300 book files.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "db/book.h"
#include "db/book_files.h"
#include "support/temp_data_folder.h"

namespace {

// 300 books in one temporary data folder, made once for the run.
struct ThreeHundredBooks {
    qm::test::TempDataFolder data;
    ThreeHundredBooks() {
        for (int i = 0; i < 300; ++i) {
            auto book = qm::create_book(qm::NewAccountRequest{
                "Holder " + std::to_string(i), "ABCDE1234F", qm::make_date(2024, 4, 1), false});
            if (!book) throw std::runtime_error(book.error());
        }
    }
};

ThreeHundredBooks& books() {
    static ThreeHundredBooks instance;
    return instance;
}

// What every frame of the section pays: one read of the folder.
void BM_HomeBooksListingPerFrame(benchmark::State& state) {
    books();
    for (auto _ : state) benchmark::DoNotOptimize(qm::list_book_paths());
}
BENCHMARK(BM_HomeBooksListingPerFrame)->Unit(benchmark::kMicrosecond);

// What a change of the listing costs once: every book's name and PAN.
void BM_HomeBooksReadAfterAChange(benchmark::State& state) {
    books();
    for (auto _ : state) benchmark::DoNotOptimize(qm::list_books());
}
BENCHMARK(BM_HomeBooksReadAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace
