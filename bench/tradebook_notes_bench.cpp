// The trade-book notes of 100,000 trade-book rows priced with the built-in
// rates: two broker accounts trading about 50 rows a day each over two
// years, in cash (delivery and intraday in the same shares), index options
// and futures, commodity futures, mutual funds and a few off-market
// transfers. Each run reads the trade book, groups it, estimates every
// note's charges and writes its tb_notes row, inside a transaction that is
// rolled back.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_notes.h"

namespace {

namespace fs = std::filesystem;

// Fills a fresh book in a temporary folder with generated trades, then times build_tradebook_notes
// over it. The fixture is a static inside the benchmark function, so the first call pays for
// generating and later calls reuse the committed rows. The account codes and the rebuild context
// are likewise made before the timed loop. Each iteration opens its own transaction and lets it go
// uncommitted, so the next one starts from the same stored rows.
constexpr int ROWS = 100'000;
// Gives 100,000 / 100 = 1,000 trade dates, day offsets 0 to 999.
constexpr int ROWS_PER_DAY = 100;  // over both accounts

struct TradebookBenchData {
    fs::path dir;
    std::optional<qm::Book> book;

    TradebookBenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-tbnotes-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        // Has to be set before create_book, so that the book is made in the temporary folder and
        // not in the user's data folder.
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        auto created = qm::create_book(
            qm::NewAccountRequest{"Trade book", "ABCDE1234F", qm::make_date(2022, 4, 1), false});
        if (!created) throw std::runtime_error(created.error());
        book.emplace(std::move(*created));
        generate();
    }
    ~TradebookBenchData() {
        // The book goes before its folder is removed. The error_code overload keeps a failed
        // removal from throwing out of the destructor.
        book.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void generate() {
        const int64_t accounts[2] = {
            qm::find_or_create_broker_account(*book, "ZERODHA", "AB1234")->broker_account_id,
            qm::find_or_create_broker_account(*book, "FYERS", "XY9876")->broker_account_id,
        };
        struct Share {
            const char* symbol;
            const char* isin;
        };
        static constexpr std::array<Share, 6> shares = {{
            {"INFY", "INE009A01021"},
            {"TCS", "INE467B01029"},
            {"RELIANCE", "INE002A01018"},
            {"HDFCBANK", "INE040A01034"},
            {"NIFTYBEES", "INF204KB14I2"},
            {"SBIN", ""},  // no ISIN: its quantities are matched by symbol
        }};
        // A fixed seed, so repeated runs of one build price the same rows and their times compare.
        uint64_t state = 0x9E3779B97F4A7C15u;
        auto next = [&state](uint64_t bound) {
            // Unsigned overflow wraps, which gives the generator its modulus of 2^64. The low bits
            // of such a generator repeat quickly, so the result comes from the top 31. The bound
            // must not be zero.
            state = state * 6364136223846793005u + 1442695040888963407u;
            return static_cast<int64_t>((state >> 33) % bound);
        };

        auto tx = book->db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int n = 0; n < ROWS; ++n) {
            const int64_t account = accounts[n % 2];
            const qm::Date date = qm::add_days(qm::make_date(2022, 4, 4), n / ROWS_PER_DAY);
            // Five to seven days after the trade, as next(3) gives 0 to 2.
            const qm::Date expiry = qm::add_days(date, 7 - static_cast<int>(next(3)));
            // Out of 100 values, 0-49 are shares, 50-79 index options, 80-84 index futures, 85-94
            // commodity futures and 95-99 mutual funds.
            const int kind = static_cast<int>(next(100));
            std::string segment = "CASH";
            std::string exchange = next(4) == 0 ? "BSE" : "NSE";
            std::string symbol;
            std::string isin;
            std::optional<std::string> expiry_text;
            int64_t qty = 1 + next(200);
            std::string price = fmt::format("{}.{:02}", 100 + next(3000), next(100));
            bool off_market = false;
            if (kind < 50) {
                const Share& share = shares[static_cast<size_t>(next(shares.size()))];
                symbol = share.symbol;
                isin = share.isin;
                // About one row in a hundred overall, so one share row in fifty.
                off_market = kind == 0;
            } else if (kind < 85) {
                segment = "FNO";
                exchange = "NFO";
                const bool future = kind >= 80;
                // The symbol carries only the year and month of the expiry, so contracts expiring
                // on different days of a month can share it and differ in the expiry column.
                // Strikes run from 20000 to 21900 in steps of 100.
                symbol = future ? fmt::format("NIFTY{}FUT", qm::format_date(expiry, "%y%b"))
                                : fmt::format("NIFTY{}{}{}", qm::format_date(expiry, "%y%b"),
                                              20000 + 100 * next(20), next(2) == 0 ? "CE" : "PE");
                expiry_text = qm::iso_date(expiry);
                qty = 25 * (1 + next(4));
            } else if (kind < 95) {
                segment = "COMM";
                exchange = "MCX";
                symbol = fmt::format("CRUDEOIL{}FUT", qm::format_date(expiry, "%y%b"));
                expiry_text = qm::iso_date(expiry);
            } else {
                segment = "MF";
                exchange = "MF";
                symbol = "AXIS BLUECHIP FUND";
                isin = "INF846K01DP8";
                qty = 1000 * (1 + next(500)) + next(1000);
                price = "45.6789";
            }
            // Three rows in a row share an order id, and since the accounts alternate by row, one
            // id turns up under both. Row 100 becomes trade T100 of order O33 at 13:40:00.
            auto inserted = book->db.execute(
                "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
                "expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
                "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                account, qm::iso_date(date), segment, exchange, symbol, isin, expiry_text,
                next(2) == 0 ? "B" : "S", qty, price, fmt::format("T{}", n),
                fmt::format("O{}", n / 3), fmt::format("{:02}:{:02}:00", 9 + n % 6, n % 60),
                int64_t{off_market ? 1 : 0});
            if (!inserted) throw std::runtime_error(inserted.error());
        }
        // Committed so that the rollbacks of the benchmark leave these rows in place.
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
    }
};

void BM_BuildTradebookNotes(benchmark::State& state) {
    static TradebookBenchData data;
    auto codes = qm::build_account_code_map(*data.book);
    if (!codes) {
        state.SkipWithError(codes.error().c_str());
        return;
    }
    qm::RebuildContext context(*data.book, std::move(*codes));
    const std::vector<qm::TradeNote> contract_notes;
    size_t notes = 0;
    for (auto _ : state) {
        // Beginning and rolling back fall inside the timed loop, so both count towards the
        // measured time.
        auto tx = data.book->db.begin();
        if (!tx) {
            state.SkipWithError(tx.error().c_str());
            break;
        }
        auto built = qm::build_tradebook_notes(context, contract_notes);
        if (!built) {
            state.SkipWithError(built.error().c_str());
            break;
        }
        notes = built->size();
        benchmark::DoNotOptimize(built->data());
    }  // each transaction rolls back when dropped
    state.counters["rows"] = ROWS;
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_BuildTradebookNotes)->Unit(benchmark::kMillisecond);

}  // namespace
