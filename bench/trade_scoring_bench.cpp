// Scoring 100,000 closed trades: score_round_trips on a book of three broker
// accounts whose funds ledgers hold the margin blocked on every trading
// day (NSE, MCX and exchange-less lines), about a third of the trips
// overnight margin trades, so the margin bases, shares and learned
// leverages are all worked out.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/accounts.h"
#include "score/trade_scoring.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace {

// Setup happens once: BM_ScoreRoundTrips registers the broker accounts, add_margin_lines writes
// their ledger lines, and make_trades spreads trades over the same account ids. The accounts must
// come first, since the other two steps read b.accounts. The timed loop then scores the same
// unchanged trades against the same book, so iterations differ in nothing but timing. TRADING_DAYS
// ties the two data sets together, with ledger dates and entry dates both covering that many
// consecutive calendar days from the same start.
constexpr size_t TRADE_COUNT = 100'000;
constexpr int TRADING_DAYS = 1'000;

struct ScoringBook {
    // Members are initialised in declaration order and destroyed in reverse, so the folder is in
    // place before make_book runs and is removed after the book is closed.
    qm::test::TempDataFolder folder;
    qm::Book book = qm::test::make_book();
    std::vector<int64_t> accounts;
};

// The same mix on every run: futures, commodity futures, options bought
// and sold, intraday and delivery shares, held 0 to 4 days.
std::vector<qm::ClosedTrade> make_trades(const std::vector<int64_t>& accounts) {
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int64_t>((state >> 33) % bound);
    };
    static const char* const products[] = {"Futures", "Commodity futures", "Options",
                                           "Options", "Intraday",          "Delivery"};
    std::vector<qm::ClosedTrade> trades;
    trades.reserve(TRADE_COUNT);
    for (size_t i = 0; i < TRADE_COUNT; ++i) {
        qm::ClosedTrade t;
        t.key = fmt::format("trip-{}", i);
        // The account list must not be empty, as next would then divide by zero.
        t.broker_account_id = accounts[static_cast<size_t>(next(accounts.size()))];
        // Options fills two of the six slots, so about a third of the trades are options.
        t.product = products[next(6)];
        t.segment = t.product == "Commodity futures" ? "COMM" : "FNO";
        t.is_long = next(2) == 0;
        t.symbol = t.product == "Options" ? fmt::format("NIFTY24MAY{}CE", 18000 + 50 * next(80))
                                          : "SYMBOL";
        // Multiplying before dividing keeps the integer result exact: trade 250 gives 250 * 1000 /
        // 100,000 = day 2. Entry dates therefore never go backwards through the list.
        const int day = static_cast<int>(i * TRADING_DAYS / TRADE_COUNT);
        t.entry_date = qm::add_days(qm::make_date(2021, 4, 1), day);
        // An intraday trade stops at the first test and draws no number here. Others stay
        // overnight two times in three; for futures, commodity futures and sold options, half of
        // the mix, that makes a third of all trades.
        const bool overnight = t.product != "Intraday" && next(3) != 0;
        t.exit_date = qm::add_days(t.entry_date, overnight ? 1 + static_cast<int>(next(4)) : 0);
        t.max_qty = 25 * (1 + next(8));
        t.buy_qty = t.max_qty;
        t.sell_qty = t.max_qty;
        t.buy_value = t.max_qty * (10'000 + next(2'000'000));
        // The result lies between a loss of 100,000 and a gain of 99,999 for the whole trade. The
        // smallest buy value is 25 * 10,000 = 250,000, so the sell value stays positive.
        t.sell_value = t.buy_value + next(200'000) - 100'000;
        t.net_pnl = t.sell_value - t.buy_value;
        trades.push_back(std::move(t));
    }
    return trades;
}

void add_margin_lines(ScoringBook& b) {
    // One transaction covers the 9,000 inserts, which spares a commit per line.
    auto tx = b.book.db.begin();
    int64_t line = 0;
    for (const int64_t account : b.accounts) {
        for (int day = 0; day < TRADING_DAYS; ++day) {
            const std::string date = qm::iso_date(qm::add_days(qm::make_date(2021, 4, 1), day));
            for (const char* text : {"SPAN margin blocked NSE", "Exposure margin blocked",
                                     "Span margin blocked MCX"}) {
                ++line;
                (void)b.book.db.execute(
                    "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                    "cost_center,vtype,debit,credit,balance) VALUES(?1,?2,?3,?4,'','',?5,0,?2)",
                    account, line, date, std::string(text), 1'000'000 + line % 977 * 1000);
            }
        }
    }
    (void)tx->commit();
}

void BM_ScoreRoundTrips(benchmark::State& state) {
    ScoringBook b;
    for (const char* client : {"AB1234", "AB1234-MCX", "CD5678"}) {
        b.accounts.push_back(
            qm::find_or_create_broker_account(b.book, "ZERODHA", client)->broker_account_id);
    }
    add_margin_lines(b);
    const std::vector<qm::ClosedTrade> trades = make_trades(b.accounts);
    for (auto _ : state) {
        const std::vector<qm::ScoredTrade> scored = qm::score_round_trips(b.book, trades);
        benchmark::DoNotOptimize(scored.data());
        state.counters["scored"] = static_cast<double>(scored.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trades.size()));
}
BENCHMARK(BM_ScoreRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace
