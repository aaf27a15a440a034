// A rebuild of a generated book of 10,000 contract notes with 40,000 cash
// trades over 500 ISINs: the note posting, the FIFO lot sales and the lots
// and lot_sales rows they write.
//
// The second case adds indexes on trades(cn_id) and cn_charges(cn_id),
// which the schema lacks: without them reading each note's trades and
// charges scans both tables whole, and that reading, not the posting,
// takes most of the rebuild.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/accounts.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "note_rows.h"

namespace {

namespace fs = std::filesystem;

constexpr int NOTES = 10000;
constexpr int TRADES_PER_NOTE = 4;
constexpr int ISINS = 500;

using qm::bench::must;

// The book, generated once per run in a temporary data folder removed at
// exit. Every figure follows from the note and trade numbers alone.
struct NoteBenchData {
    fs::path dir;
    std::optional<qm::Book> book;

    explicit NoteBenchData(bool indexed) {
        std::string pattern = (fs::temp_directory_path() / "qm-note-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        auto created = qm::create_book(qm::NewAccountRequest{
            indexed ? "Notes indexed" : "Notes", "ABCDE1234F", qm::make_date(2022, 4, 1), false});
        if (!created) throw std::runtime_error(created.error());
        book.emplace(std::move(*created));
        generate();
        if (indexed) {
            must(book->db
                     .exec("CREATE INDEX bench_trades_cn ON trades(cn_id);"
                           "CREATE INDEX bench_charges_cn ON cn_charges(cn_id);")
                     .has_value(),
                 "indexes");
        }
    }
    ~NoteBenchData() {
        book.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void generate() {
        qm::Database& db = book->db;
        auto ids = qm::find_or_create_broker_account(*book, "ZERODHA", "AB1234");
        if (!ids) throw std::runtime_error(ids.error());
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int n = 0; n < NOTES; ++n) {
            // 20 notes a day from 1 April 2022.
            const qm::Date date = qm::add_days(qm::make_date(2022, 4, 1), n / 20);
            const int64_t cn_id = qm::bench::insert_contract_note(db, ids->broker_account_id,
                                                                  "CN" + std::to_string(n), date);
            qm::Paise net = 0;
            for (int k = 0; k < TRADES_PER_NOTE; ++k) {
                const int security = (n * 7 + k * 131) % ISINS;
                // Two buys in three, so most sales find lots and the queues
                // keep growing.
                const char side = (n + k) % 3 == 0 ? 'S' : 'B';
                const int64_t qty = 1 + (n + k * 5) % 20;
                const qm::Paise value = qty * (10000 + security * 100 + n % 50);
                const qm::Paise signed_value = side == 'B' ? -value : value;
                net += signed_value;
                qm::bench::insert_cash_trade(db, cn_id, k, security, "", side, qty, signed_value);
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

NoteBenchData& bench_data(bool indexed) {
    static NoteBenchData plain(false);
    if (!indexed) return plain;
    static NoteBenchData with_indexes(true);
    return with_indexes;
}

void BM_RebuildContractNotes(benchmark::State& state) {
    qm::Book& book = *bench_data(state.range(0) != 0).book;
    for (auto _ : state) {
        auto summary = qm::rebuild_books(book);
        if (!summary) {
            state.SkipWithError(summary.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(summary->vouchers_generated);
    }
    state.counters["notes"] = NOTES;
    state.counters["trades"] = NOTES * TRADES_PER_NOTE;
}
BENCHMARK(BM_RebuildContractNotes)
    ->ArgName("indexed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
