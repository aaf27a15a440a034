// How the rebuild grows with the book. First the generated five-year book
// of the fixture kit (trade book, contract notes, broker ledger, futures and
// options) at its own size and with every count doubled and doubled again:
// twice and four times the broker accounts, each trading as the first three
// do. Then the same counts on the book's own three accounts, where the notes
// get denser instead: from twice the book on, every account, day and
// segment has a contract note, and the notes carry the whole trade book.
// Then a book of cash contract notes:
// 5,000 notes of four trades over 500 ISINs and five years at scale 1, and
// the notes and the ISINs both doubled and doubled again. Each ISIN has a
// sibling of the same issue (a second ISIN of the symbol) that some trades
// use, and one sale in twelve goes beyond the holdings, so the sibling
// fallback and the delivery of unheld sales run throughout. The time per
// note should stay flat from one scale to the next.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/accounts.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "note_rows.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace {

namespace fs = std::filesystem;

enum class Scaling { Accounts, Density };

// The five-year book with every count times the scale, kept per scale:
// spread over as many more broker accounts, or over the same three.
struct ScaledFiveYearBook {
    qm::test::TempDataFolder folder;
    qm::test::FixedToday today{qm::make_date(2025, 6, 30)};
    std::optional<qm::Book> book;
    qm::test::FiveYearBook figures;

    ScaledFiveYearBook(int scale, Scaling scaling) {
        book.emplace(qm::test::make_book(qm::test::five_year_book_request()));
        qm::test::FiveYearBookShape shape;
        shape.tradebook_rows *= scale;
        shape.contract_notes *= scale;
        shape.ledger_lines *= scale;
        if (scaling == Scaling::Accounts) shape.account_sets = scale;
        figures = qm::test::write_five_year_book(*book, shape);
    }
};

void rebuild_scaled_book(benchmark::State& state, Scaling scaling) {
    const int scale = static_cast<int>(state.range(0));
    // One book at a time: the previous one is dropped first.
    static std::unique_ptr<ScaledFiveYearBook> data;
    static std::pair<int, Scaling> data_key{0, Scaling::Accounts};
    if (!data || data_key != std::pair{scale, scaling}) {
        data.reset();
        data = std::make_unique<ScaledFiveYearBook>(scale, scaling);
        data_key = {scale, scaling};
    }
    for (auto _ : state) {
        auto summary = qm::rebuild_books(*data->book);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(summary->vouchers_generated);
    }
    state.counters["accounts"] = static_cast<double>(data->figures.accounts.size());
    state.counters["contract_notes"] = static_cast<double>(data->figures.contract_notes);
    state.counters["tradebook_rows"] = static_cast<double>(data->figures.tradebook_rows);
}

// The book at its own size, twice and four times it, rebuilt once a run.
void at_three_scales(benchmark::internal::Benchmark* bench) {
    bench->ArgName("scale")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
}

void BM_FiveYearRebuildGrowth(benchmark::State& state) {
    rebuild_scaled_book(state, Scaling::Accounts);
}
BENCHMARK(BM_FiveYearRebuildGrowth)->Apply(at_three_scales);

// One contract note at most for each account, day and segment: from scale 2
// on every one has a note, and the notes carry the rest of the trade book.
void BM_FiveYearRebuildDensity(benchmark::State& state) {
    rebuild_scaled_book(state, Scaling::Density);
}
BENCHMARK(BM_FiveYearRebuildDensity)->Apply(at_three_scales);

constexpr int NOTES = 5000;
constexpr int TRADES_PER_NOTE = 4;
constexpr int ISINS = 500;
constexpr int DAYS = 5 * 365;

struct GrowthBook {
    fs::path dir;
    std::optional<qm::Book> book;

    explicit GrowthBook(int scale) {
        std::string pattern = (fs::temp_directory_path() / "qm-growth-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        auto created = qm::create_book(qm::NewAccountRequest{
            "Growth " + std::to_string(scale), "ABCDE1234F", qm::make_date(2020, 4, 1), false});
        if (!created) throw std::runtime_error(created.error());
        book.emplace(std::move(*created));
        generate(scale);
    }
    ~GrowthBook() {
        book.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void generate(int scale) {
        qm::Database& db = book->db;
        auto ids = qm::find_or_create_broker_account(*book, "ZERODHA", "AB1234");
        if (!ids) throw std::runtime_error(ids.error());
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        const int notes = NOTES * scale;
        const int isins = ISINS * scale;
        for (int n = 0; n < notes; ++n) {
            const qm::Date date = qm::add_days(qm::make_date(2020, 4, 1),
                                               static_cast<int>(int64_t{n} * DAYS / notes));
            const int64_t cn_id = qm::bench::insert_contract_note(db, ids->broker_account_id,
                                                                  "CN" + std::to_string(n), date);
            qm::Paise net = 0;
            for (int k = 0; k < TRADES_PER_NOTE; ++k) {
                const int security = (n * 7 + k * 131) % isins;
                const char side = (n + k) % 3 == 0 ? 'S' : 'B';
                // One sale in twelve is larger than anything bought so far.
                const int64_t qty = side == 'S' && (n + k) % 12 == 0 ? 500 : 1 + (n + k * 5) % 20;
                const qm::Paise value = qty * (10000 + security % 500 * 100 + n % 50);
                const qm::Paise signed_value = side == 'B' ? -value : value;
                net += signed_value;
                // Every fifth trade uses the security's sibling ISIN.
                const char* suffix = (n + k) % 5 == 0 ? "28" : "10";
                qm::bench::insert_cash_trade(db, cn_id, k, security, suffix, side, qty,
                                             signed_value);
            }
            const std::pair<const char*, qm::Paise> charges[] = {
                {"BROKERAGE", -2000}, {"EXCH", -350}, {"IGST", -423},
                {"STT", -1100},       {"STAMP", -90},
            };
            qm::bench::insert_note_charges(db, cn_id, "CASH", charges, net);
        }
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
    }
};

GrowthBook& growth_book(int scale) {
    static std::map<int, std::unique_ptr<GrowthBook>> books;
    auto& slot = books[scale];
    if (!slot) slot = std::make_unique<GrowthBook>(scale);
    return *slot;
}

void BM_RebuildGrowth(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    qm::Book& book = *growth_book(scale).book;
    for (auto _ : state) {
        auto summary = qm::rebuild_books(book);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(summary->vouchers_generated);
    }
    state.counters["notes"] = NOTES * scale;
}
BENCHMARK(BM_RebuildGrowth)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
