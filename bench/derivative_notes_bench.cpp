// A rebuild of a generated book of 5,000 F&O contract notes with 40,000
// trades over 400 contracts (half options, half futures): the derivative
// posting of every note, with its first-in-first-out matching of open parts
// across notes, its pnl_events rows and one voucher per note.
#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "db/accounts.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "note_rows.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace {

constexpr int NOTES = 5000;
constexpr int TRADES_PER_NOTE = 8;
constexpr int CONTRACTS = 400;

using qm::bench::must;

std::string contract_symbol(int contract) {
    // Even contracts are calls, odd ones futures.
    if (contract % 2 == 0) return "NIFTY25JUN" + std::to_string(20000 + contract * 50) + "CE";
    return "STOCK" + std::to_string(contract) + "25JUNFUT";
}

// The book, generated once per run in a temporary data folder. Every figure
// follows from the note and trade numbers alone. Each note's pay-in is its
// trades' value sum and its net the pay-in less its charges, as a broker's
// note balances.
struct DerivativeBenchData {
    qm::test::TempDataFolder folder;
    std::optional<qm::Book> book;

    DerivativeBenchData() {
        book.emplace(qm::test::make_book(
            qm::test::book_request("F&O trader", true, "ABCDE1234F", qm::make_date(2024, 4, 1))));
        qm::Database& db = book->db;
        auto ids = qm::find_or_create_broker_account(*book, "ZERODHA", "AB1234");
        if (!ids) throw std::runtime_error(ids.error());
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int n = 0; n < NOTES; ++n) {
            // 20 notes a day from 1 April 2024.
            const qm::Date date = qm::add_days(qm::make_date(2024, 4, 1), n / 20);
            const int64_t cn_id = qm::bench::insert_contract_note(db, ids->broker_account_id,
                                                                  "FO" + std::to_string(n), date);
            qm::Paise payin = 0;
            for (int k = 0; k < TRADES_PER_NOTE; ++k) {
                const int contract = (n * 13 + k * 53) % CONTRACTS;
                // Buys and sells alternate unevenly, so positions open,
                // close, flip and stay open across notes.
                const char side = (n + k * 3) % 5 < 2 ? 'S' : 'B';
                const int64_t qty = 25 * (1 + (n + k) % 4);
                const qm::Paise unit = 5000 + contract * 37 + (n % 97) * 11;
                const qm::Paise value = qty * unit;
                const qm::Paise signed_value = side == 'B' ? -value : value;
                payin += signed_value;
                must(db.execute("INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,"
                                "brokerage,rate,net_total) VALUES(?1,'FNO',?2,?3,'',?4,?5,'20',"
                                "'0',?6)",
                                cn_id, "10:00:0" + std::to_string(k), contract_symbol(contract),
                                std::string(1, side), qty, signed_value)
                         .has_value(),
                     "trade");
            }
            const std::pair<const char*, qm::Paise> charges[] = {
                {"PAYIN", payin}, {"BROKERAGE", -16000}, {"EXCH", -900}, {"IGST", -3042},
                {"STT", -1250},   {"SEBI", -10},         {"STAMP", -45},
            };
            qm::bench::insert_note_charges(db, cn_id, "FNO", charges, 0);
        }
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
    }
};

void BM_RebuildDerivativeNotes(benchmark::State& state) {
    static DerivativeBenchData data;
    qm::Book& book = *data.book;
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
    state.counters["contracts"] = CONTRACTS;
}
BENCHMARK(BM_RebuildDerivativeNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
