// The Corporate actions page lists the actions of the book's symbols, the
// union of the trade book's, the contract notes' and the opening lots'
// symbols: a book of 100,000 contract-note trades over 2,000 symbols with
// 400 corporate actions. The union alone, a frame that reads it again (as
// when the page caches were just dropped) and a frame with the set kept.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <stdexcept>
#include <string>

#include "app.h"
#include "corporate/corporate_actions_entry.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/corporate_actions_page.h"

namespace {

constexpr int TRADES = 100'000;
constexpr int SYMBOLS = 2'000;
constexpr int NOTES = 5'000;

// Stops the run with the failing step's label, so that no benchmark times a half-filled book.
void must(const qm::Result<int64_t>& done, const char* what) {
    if (!done) throw std::runtime_error(fmt::format("{}: {}", what, done.error()));
}

// The data folder is declared first, so it exists before the book is created and outlives the app
// that holds the book. The library may call a benchmark function several times to settle its
// iteration count, and every call builds this book anew, outside the timed loop.
struct CorporateActionsBench {
    qm::test::TempDataFolder data;
    qm::App app;
    qm::test::HeadlessUi ui;

    CorporateActionsBench() {
        auto book = qm::create_book(
            qm::NewAccountRequest{"Bench Holder", "ABCDE1234F", qm::make_date(2020, 4, 1), false});
        if (!book) throw std::runtime_error(book.error());
        qm::Database& db = book->db;
        // One transaction spans all the inserts; a commit for each of the more than 100,000 rows
        // would make the setup far slower.
        auto tx = db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        must(db.execute("INSERT INTO broker_accounts(broker,client_code,account_id) "
                        "SELECT 'ZERODHA','AB1234',id FROM accounts LIMIT 1"),
             "broker account");
        // Read before the next insert, which would replace the value.
        const int64_t account = db.last_insert_rowid();
        // Day offsets wrap after 1,800, so notes 0, 1800 and 3600 share 1 April 2020 and the
        // latest date is 5 March 2025.
        for (int n = 0; n < NOTES; ++n) {
            must(db.execute("INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) "
                            "VALUES(?1,?2,?3)",
                            account, fmt::format("CN{}", n),
                            qm::iso_date(qm::add_days(qm::make_date(2020, 4, 1), n % 1800))),
                 "note");
        }
        // The note ids are taken to run from 1 to 5,000, as in a table filled for the first time;
        // each note gets 20 trades. 7919 shares no factor with 2,000, so every run of 2,000 trades
        // meets each symbol once in scattered order: t = 1 gives SYM1919, t = 2 SYM1838. The
        // largest product, 99,999 * 7919, still fits a 32-bit int.
        for (int t = 0; t < TRADES; ++t) {
            must(db.execute("INSERT INTO trades(cn_id,segment,symbol,side,qty,brokerage,rate,"
                            "net_total) VALUES(?1,'CASH',?2,'B',1,'0','100',-10000)",
                            1 + t % NOTES, fmt::format("SYM{:04}", (t * 7919) % SYMBOLS)),
                 "trade");
        }
        // Every seventh symbol number gets an action. The first 286 fall on traded symbols, up to
        // SYM1995; the other 114, from SYM2002 on, name symbols the book does not trade.
        for (int a = 0; a < 400; ++a) {
            must(db.execute("INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,subject,source) "
                            "VALUES(?1,?2,'SPLIT','2','1','Face value split','NSE')",
                            fmt::format("SYM{:04}", a * 7),
                            qm::iso_date(qm::add_days(qm::make_date(2020, 5, 1), a))),
                 "action");
        }
        // The transaction was begun on this book's database, so it is finished before the book is
        // moved into the app.
        if (!tx->commit()) throw std::runtime_error("commit");
        app.book = std::move(*book);
    }

    void frame() {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1280, 820));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            qm::draw_corporate_actions_page(app, qm::RepaintHandle(),
                                            [](qm::App&, const qm::RepaintHandle&, bool) {});
            ImGui::End();
        });
    }
};

void BM_CorporateActionsSymbolUnion(benchmark::State& state) {
    CorporateActionsBench bench;
    for (auto _ : state) {
        // The size check makes sure the full union of 2,000 symbols is what gets timed.
        auto symbols = qm::load_book_symbols(*bench.app.book);
        if (!symbols || symbols->size() != SYMBOLS) throw std::runtime_error("symbols");
        benchmark::DoNotOptimize(symbols);
    }
}
BENCHMARK(BM_CorporateActionsSymbolUnion)->Unit(benchmark::kMillisecond);

void BM_CorporateActionsFrameReadingTheUnion(benchmark::State& state) {
    CorporateActionsBench bench;
    // An untimed first frame keeps one-time setup of the window and page out of the figures.
    bench.frame();
    for (auto _ : state) {
        // Dropping the kept set inside the timed loop makes each frame read the union again.
        bench.app.corporate_actions_page.symbols.reset();
        bench.frame();
    }
}
BENCHMARK(BM_CorporateActionsFrameReadingTheUnion)->Unit(benchmark::kMillisecond);

void BM_CorporateActionsFrame(benchmark::State& state) {
    CorporateActionsBench bench;
    // This frame leaves the symbol set in the app, so the timed ones can reuse it.
    bench.frame();
    for (auto _ : state) bench.frame();
}
BENCHMARK(BM_CorporateActionsFrame)->Unit(benchmark::kMillisecond);

}  // namespace
