// The prices job's files for a large portfolio: a 3,000-row equity
// bhavcopy (zipped) and a 15,000-scheme NAV file read from their bytes, and
// their quotes applied to a book whose lots hold 3,000 ISINs (half of them
// listed on the exchange, half mutual-fund units).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "prices/closing_prices.h"
#include "prices/market_apply.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/xlsx_builder.h"
#include "text/csv_reader.h"

namespace {

// The inputs are synthetic files whose ISINs, symbols and prices follow from a row number, so the
// files and the lots agree without a shared table. Two cases time one reader each, and the third
// times both readers plus the storing of their combined quotes. Held lots use row numbers below
// 3,000, which both files cover, so the ISIN of each lot occurs in one of them. Changing the
// constants must keep HELD within both row counts.
constexpr int EQUITY_ROWS = 3'000;
constexpr int SCHEMES = 15'000;
constexpr int HELD = 3'000;

// Zero padding keeps the code at 12 characters: row 42 gives INE000042A01. Fund codes differ only
// in the INF prefix, so the two families cannot collide.
std::string equity_isin(int i) { return fmt::format("INE{:06}A01", i); }
std::string fund_isin(int i) { return fmt::format("INF{:06}A01", i); }

// Built on the first call and kept for the rest of the run, so later calls return the same bytes.
const std::string& equity_zip() {
    static const std::string bytes = [] {
        std::string csv;
        qm::append_csv_record(csv,
                              {"TradDt", "BizDt", "Sgmt", "Src", "FinInstrmTp", "FinInstrmId",
                               "ISIN", "TckrSymb", "SctySrs", "OpnPric", "HghPric", "LwPric",
                               "ClsPric", "LastPric", "PrvsClsgPric", "TtlTradgVol"},
                              "\n");
        for (int i = 0; i < EQUITY_ROWS; ++i) {
            // Row 250 is priced 260.50: 10 + 250 rupees, and 250 % 100 as two-digit paise.
            const std::string price = fmt::format("{}.{:02}", 10 + i, i % 100);
            qm::append_csv_record(
                csv,
                {"2024-04-05", "2024-04-05", "CM", "NSE", "STK", std::to_string(i), equity_isin(i),
                 fmt::format("SYM{}", i), i % 10 == 0 ? "BE" : "EQ", price, price, price, price,
                 price, price, "1000"},
                "\n");
        }
        return qm::test::build_zip({{"BhavCopy_NSE_CM_0_0_0_20240405_F_0000.csv", csv}});
    }();
    return bytes;
}

const std::string& nav_text() {
    static const std::string text = [] {
        std::string out =
            "Scheme Code;ISIN Div Payout/ ISIN Growth;ISIN Div Reinvestment;Scheme Name;Net Asset "
            "Value;Date\r\n\r\n";
        for (int i = 0; i < SCHEMES; ++i) {
            // A section heading with blank lines around it comes before row 0 and then every 500
            // rows, 30 in all, so the data rows are not one unbroken block.
            if (i % 500 == 0)
                out += "\r\nOpen Ended Schemes(Equity Scheme)\r\n\r\nExample Fund\r\n";
            // One scheme in three carries a second ISIN, numbered from 15,000 up so that it never
            // repeats a first one. Row 12345 gives INF012345A01, INF027345A01 and the value
            // 655.2345.
            out += fmt::format("{};{};{};Example Scheme {} - Growth;{}.{:04};05-Apr-2024\r\n",
                               100000 + i, fund_isin(i), i % 3 == 0 ? fund_isin(SCHEMES + i) : "-",
                               i, 10 + i % 900, i % 10000);
        }
        return out;
    }();
    return text;
}

void BM_ReadEquityBhavcopy(benchmark::State& state) {
    for (auto _ : state) {
        auto read = qm::read_equity_bhavcopy(equity_zip());
        if (!read) throw std::runtime_error(read.error());
        benchmark::DoNotOptimize(read->quotes.data());
    }
    state.SetItemsProcessed(state.iterations() * EQUITY_ROWS);
}
BENCHMARK(BM_ReadEquityBhavcopy)->Unit(benchmark::kMillisecond);

void BM_ReadAmfiNav(benchmark::State& state) {
    for (auto _ : state) {
        const qm::PriceFileRead read = qm::read_amfi_nav(nav_text());
        benchmark::DoNotOptimize(read.quotes.data());
    }
    state.SetItemsProcessed(state.iterations() * SCHEMES);
}
BENCHMARK(BM_ReadAmfiNav)->Unit(benchmark::kMillisecond);

// Both files read and their quotes stored, as the frame applies the job's
// result: one transaction over every quote.
void BM_ApplyQuotesToHeldIsins(benchmark::State& state) {
    // Declared before the book, so it is destroyed after it and the folder outlives the open
    // database.
    qm::test::TempDataFolder folder;
    qm::Book book = qm::test::make_book(qm::test::book_request("Prices bench"));
    {
        auto tx = book.db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int i = 0; i < HELD; ++i) {
            // Even rows are shares and odd rows are fund units, 1,500 of each.
            const bool fund = i % 2 == 1;
            auto inserted = book.db.execute(
                "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source) "
                "VALUES(?1,?2,'2023-05-02',10,100000,'CN')",
                fund ? fund_isin(i) : equity_isin(i), fmt::format("SYM{}", i));
            if (!inserted) throw std::runtime_error(inserted.error());
        }
        if (auto done = tx->commit(); !done) throw std::runtime_error(done.error());
    }
    // A fixed day, three days after the date in both files, keeps the run independent of the
    // calendar.
    const qm::Date today = qm::make_date(2024, 4, 8);
    for (auto _ : state) {
        auto equity = qm::read_equity_bhavcopy(equity_zip());
        if (!equity) throw std::runtime_error(equity.error());
        std::vector<qm::PriceQuote> quotes = std::move(equity->quotes);
        qm::PriceFileRead nav = qm::read_amfi_nav(nav_text());
        quotes.insert(quotes.end(), nav.quotes.begin(), nav.quotes.end());
        // The book is not reset between rounds, so rounds after the first store quotes for the
        // same ISINs and date again.
        auto stored = qm::store_price_quotes(book, quotes, today);
        if (!stored) throw std::runtime_error(stored.error());
        benchmark::DoNotOptimize(*stored);
    }
    // Items here are held ISINs, not the larger number of quotes read from the files.
    state.SetItemsProcessed(state.iterations() * HELD);
}
BENCHMARK(BM_ApplyQuotesToHeldIsins)->Unit(benchmark::kMillisecond);

}  // namespace
