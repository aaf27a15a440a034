// Reading a workbook the size of a busy year's trade book: one sheet of
// 20,000 rows of a dozen cells, text cells as shared strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brokers/xlsx/xlsx_reader.h"
#include "support/xlsx_builder.h"

namespace {

// Builds one workbook in memory and times read_xlsx_workbook over its bytes. The benchmark fetches
// the bytes before its loop starts, so building them is not timed, and it reports throughput
// against the size of the finished file.
constexpr int ROW_COUNT = 20'000;

const std::string& trade_book_workbook() {
    // Built on the first call and kept, so later calls get the same bytes.
    static const std::string bytes = [] {
        using namespace qm::test;
        XlsxSheetSpec sheet{"TradesAndCharges", {}};
        sheet.rows.push_back(xlsx_text_row({"Scrip/Contract", "Buy/Sell", "Buy Price", "Sell Price",
                                            "Quantity", "Segment", "Exchange", "Order Id",
                                            "Trade Id", "Date", "Brokerage", "Remarks"}));
        for (int i = 0; i < ROW_COUNT; ++i) {
            const bool buy = i % 2 == 0;
            // Row i = 29 is a RELIANCE-EQ sale: buy price 0, sell price 2951.10, quantity 30,
            // dated 2 April 2024. The remainder by 28 keeps the day between 1 and 28, always a
            // real April date.
            sheet.rows.push_back({
                xlsx_text(i % 3 == 0 ? "NIFTY OPTIDX APR 25 2024 22500.00 CE" : "RELIANCE-EQ"),
                xlsx_text(buy ? "B" : "S"),
                xlsx_number(buy ? "2950.35" : "0"),
                xlsx_number(buy ? "0" : "2951.10"),
                xlsx_number(std::to_string(1 + i % 500)),
                xlsx_text(i % 3 == 0 ? "NSE FUTURES & OPTIONS" : "NSE CASH"),
                xlsx_text(i % 3 == 0 ? "NFO" : "NSE"),
                xlsx_number(std::to_string(1'000'000'000'000LL + i)),
                xlsx_number(std::to_string(500'000'000LL + i)),
                xlsx_date(qm::make_date(2024, 4, 1 + static_cast<unsigned>(i % 28))),
                xlsx_number("20.00"),
                xlsx_text(i % 100 == 0 ? "Partially filled" : ""),
            });
        }
        return build_xlsx({sheet});
    }();
    return bytes;
}

void BM_ReadTradeBookWorkbook(benchmark::State& state) {
    const std::string& bytes = trade_book_workbook();
    for (auto _ : state) {
        auto sheets = qm::read_xlsx_workbook(bytes);
        if (!sheets) state.SkipWithError(sheets.error().c_str());
        // Keeps the compiler from dropping a read whose result is not used.
        benchmark::DoNotOptimize(sheets);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    // Data rows only: the sheet also holds the header row.
    state.counters["rows"] = ROW_COUNT;
}
BENCHMARK(BM_ReadTradeBookWorkbook)->Unit(benchmark::kMillisecond);

}  // namespace
