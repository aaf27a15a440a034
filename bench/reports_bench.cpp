// The report reads whose cost grows with the books: the holdings on a date
// over 20,000 lots with 20,000 sales (every lot's quantity and cost left are
// summed from its sales), the day book of a year with 50,000 vouchers of
// three lines each, and every report page of the last year of a generated
// book of 4,000 vouchers and 500 lots a year, with one year of history
// before it and with four (the same year's activity, four times the
// history): the statements must not grow with the years before the period.
// The trial balance and the holdings page are also timed on both books in
// turn, round by round, for the ratio of their times under one load, and the
// holdings page also on the same books with the lots of the years before
// sold out.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "reports/holdings.h"
#include "reports/report_builder.h"
#include "support/statement_book.h"

namespace {

namespace fs = std::filesystem;

template <class T>
T must(qm::Result<T> value) {
    if (!value) throw std::runtime_error(value.error());
    return std::move(*value);
}

void must(qm::Status status) {
    if (!status) throw std::runtime_error(status.error());
}

// One temporary data folder for the run, removed at exit, with the two
// books made on first use and kept open.
struct ReportBenchData {
    fs::path dir;
    std::optional<qm::Book> lots_book;
    std::optional<qm::Book> vouchers_book;
    std::map<int, qm::Book> statement_books;  // by years of history
    std::map<int, qm::Book> sold_out_books;   // by years of history

    ReportBenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-reports-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
    }
    ~ReportBenchData() {
        lots_book.reset();
        vouchers_book.reset();
        statement_books.clear();
        sold_out_books.clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    qm::Book new_book(const std::string& name) {
        return must(qm::create_book(
            qm::NewAccountRequest{name, "ABCDE1234F", qm::make_date(2020, 4, 1), false}));
    }

    // 20,000 lots of 2,000 securities with two brokers over four years; one
    // sale per lot, half of them before the date asked for.
    qm::Book& with_lots() {
        if (lots_book) return *lots_book;
        lots_book.emplace(new_book("Holdings bench"));
        qm::Database& db = lots_book->db;
        auto tx = must(db.begin());
        for (int64_t i = 0; i < 20000; ++i) {
            const int64_t security = i % 2000;
            const std::string date =
                fmt::format("{}-{:02}-{:02}", 2020 + i % 4, 1 + i % 12, 1 + i % 28);
            must(
                db.execute("INSERT INTO lots(isin,symbol,acq_date,qty,cost,source,broker) "
                           "VALUES(?1,?2,?3,?4,?5,'CN',?6)",
                           fmt::format("INE{:06}A01", security), fmt::format("SYM{}", security),
                           date, 10 + i % 90, 100000 + i * 13, i % 2 ? "ZERODHA" : "FYERS"));
            const int64_t lot = db.last_insert_rowid();
            const std::string sale_date =
                fmt::format("{}-{:02}-{:02}", 2022 + i % 3, 1 + i % 12, 1 + i % 28);
            must(
                db.execute("INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,"
                           "cost_stt,term,gain) VALUES(?1,?2,?3,?4,0,0,?5,0,'ST',?6)",
                           lot, sale_date, 5, 60000, 50000, 10000));
        }
        must(qm::commit_book_transaction(std::move(tx)));
        return *lots_book;
    }

    // 50,000 vouchers in one financial year, each debiting one account and
    // crediting two.
    qm::Book& with_vouchers() {
        if (vouchers_book) return *vouchers_book;
        vouchers_book.emplace(new_book("Day book bench"));
        qm::Book& book = *vouchers_book;
        const int64_t bank = must(qm::find_account_id_by_code(book, "BANK"));
        const int64_t cash = must(qm::find_account_id_by_code(book, "CASH"));
        const int64_t capital = must(qm::find_account_id_by_code(book, "CAPITAL"));
        auto tx = must(book.db.begin());
        for (int64_t i = 0; i < 50000; ++i) {
            const std::string date = fmt::format("{}-{:02}-{:02}", i % 12 < 9 ? 2024 : 2025,
                                                 (i % 12 + 3) % 12 + 1, 1 + i % 28);
            must(book.db.execute(
                "INSERT INTO vouchers(date,vtype,narration,source) VALUES(?1,'Journal',?2,'CN')",
                date, fmt::format("Contract note {} (ZERODHA)", i)));
            const int64_t voucher = book.db.last_insert_rowid();
            for (auto [account, amount] :
                 {std::pair{bank, 3000 + i}, std::pair{cash, int64_t{-1000}},
                  std::pair{capital, -2000 - i}}) {
                must(book.db.execute(
                    "INSERT INTO voucher_lines(voucher_id,account_id,amount) VALUES(?1,?2,?3)",
                    voucher, account, amount));
            }
        }
        must(qm::commit_book_transaction(std::move(tx)));
        return book;
    }

    // The financial year 2024-25 with the given years of history before it,
    // made once into `books` under the title; `made` says whether it was
    // made now.
    qm::Book& statement_book(std::map<int, qm::Book>& books, std::string_view title, int years,
                             bool& made) {
        made = false;
        if (auto it = books.find(years); it != books.end()) return it->second;
        qm::Book& book =
            books.emplace(years, new_book(fmt::format("{} {}", title, years))).first->second;
        qm::test::fill_statement_book(
            book, qm::test::StatementBookShape{qm::make_date(2024 - years, 4, 1), years + 1, 4000,
                                               500, 7});
        made = true;
        return book;
    }

    qm::Book& with_history(int years) {
        bool made = false;
        return statement_book(statement_books, "Statements bench", years, made);
    }

    // with_history's book, but each lot bought before FY 2024-25 sold out
    // a year after its purchase (what is left of it then sold that day),
    // with the dates they were sold out on as a rebuild keeps them.
    qm::Book& with_sold_out_history(int years) {
        bool made = false;
        qm::Book& book = statement_book(sold_out_books, "Sold-out bench", years, made);
        if (!made) return book;
        auto tx = must(book.db.begin());
        must(book.db.exec(
            "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain) "
            "SELECT id, year_on, left, 0, 0, 0, 0, 0, 'ST', 0 FROM (SELECT l.id, "
            "date(l.acq_date,'+365 days') AS year_on, l.qty - IFNULL((SELECT SUM(s.qty) FROM "
            "lot_sales s WHERE s.lot_id=l.id AND s.sale_date<=date(l.acq_date,'+365 days')),0) "
            "AS left FROM lots l WHERE l.acq_date<'2024-04-01') WHERE left>0;"
            "UPDATE lots SET sold_out_on=(SELECT MIN(s.sale_date) FROM lot_sales s WHERE "
            "s.lot_id=lots.id AND lots.qty - (SELECT SUM(t.qty) FROM lot_sales t WHERE "
            "t.lot_id=lots.id AND t.sale_date<=s.sale_date) < 1);"));
        must(qm::commit_book_transaction(std::move(tx)));
        return book;
    }
};

ReportBenchData& bench_data() {
    static ReportBenchData data;
    return data;
}

void BM_HoldingsAsOn(benchmark::State& state) {
    qm::Book& book = bench_data().with_lots();
    for (auto _ : state) {
        auto rows = qm::holdings_as_on(book, qm::make_date(2023, 9, 30));
        if (!rows) {
            state.SkipWithError(rows.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(rows->size());
    }
}
BENCHMARK(BM_HoldingsAsOn)->Unit(benchmark::kMillisecond);

void BM_DayBook(benchmark::State& state) {
    qm::Book& book = bench_data().with_vouchers();
    const std::string search = state.range(0) ? "note 4" : "";
    for (auto _ : state) {
        auto table =
            qm::build_report_table(book, qm::Page::Vouchers, qm::make_date(2024, 4, 1),
                                   qm::make_date(2025, 3, 31), std::nullopt, search, false);
        if (!table) {
            state.SkipWithError(table.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(table->rows.size());
    }
}
BENCHMARK(BM_DayBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr qm::Page REPORT_PAGES[] = {
    qm::Page::TrialBalance, qm::Page::ProfitLoss, qm::Page::BalanceSheet,   qm::Page::Openings,
    qm::Page::Vouchers,     qm::Page::Ledger,     qm::Page::Holdings,       qm::Page::CapitalGains,
    qm::Page::Trading,      qm::Page::Charges,    qm::Page::Reconciliation, qm::Page::Issues,
};
constexpr const char* REPORT_PAGE_NAMES[] = {
    "TrialBalance", "ProfitLoss",   "BalanceSheet", "Openings", "DayBook",        "Ledger",
    "Holdings",     "CapitalGains", "Trading",      "Charges",  "Reconciliation", "Issues",
};

// One page of FY 2024-25; the ledger is the bank's, which carries history.
void BM_ReportPage(benchmark::State& state, size_t page, int history) {
    qm::Book& book = bench_data().with_history(history);
    const int64_t bank = must(qm::find_account_id_by_code(book, "BANK"));
    for (auto _ : state) {
        auto table = qm::build_report_table(book, REPORT_PAGES[page], qm::make_date(2024, 4, 1),
                                            qm::make_date(2025, 3, 31), bank, "", false);
        if (!table) {
            state.SkipWithError(table.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(table->rows.size());
    }
}

// The trial balance of one year with one and with four years of history
// before it, built in turn so that both see the same load on the machine;
// the counters are the fastest build of each and their ratio.
void BM_TrialBalanceHistory(benchmark::State& state) {
    qm::Book* books[] = {&bench_data().with_history(1), &bench_data().with_history(4)};
    double fastest[] = {1e9, 1e9};
    for (auto _ : state) {
        for (size_t i = 0; i < 2; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto table =
                qm::build_report_table(*books[i], qm::Page::TrialBalance, qm::make_date(2024, 4, 1),
                                       qm::make_date(2025, 3, 31), std::nullopt, "", false);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            if (!table) {
                state.SkipWithError(table.error().c_str());
                return;
            }
            fastest[i] = std::min(fastest[i], took.count());
        }
    }
    state.counters["history1_ms"] = fastest[0];
    state.counters["history4_ms"] = fastest[1];
    state.counters["ratio"] = fastest[1] / fastest[0];
}
BENCHMARK(BM_TrialBalanceHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The holdings page on the last day of FY 2024-25 of a book with one and of
// one with four years of history before it, built in turn in each round so
// that both see the same load on the machine; the counters are the fastest
// and the median build of each and their ratios, and the lots each book
// holds on the day, which the page cannot help reading.
void time_holdings_pages(benchmark::State& state, qm::Book& one_year, qm::Book& four_years) {
    qm::Book* books[] = {&one_year, &four_years};
    std::vector<double> took[2];
    for (auto _ : state) {
        for (size_t i = 0; i < 2; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto table =
                qm::build_report_table(*books[i], qm::Page::Holdings, qm::make_date(2024, 4, 1),
                                       qm::make_date(2025, 3, 31), std::nullopt, "", false);
            const std::chrono::duration<double, std::milli> ms =
                std::chrono::steady_clock::now() - start;
            if (!table) {
                state.SkipWithError(table.error().c_str());
                return;
            }
            took[i].push_back(ms.count());
        }
    }
    double fastest[2];
    double median[2];
    for (size_t i = 0; i < 2; ++i) {
        std::sort(took[i].begin(), took[i].end());
        fastest[i] = took[i].front();
        median[i] = took[i][took[i].size() / 2];
    }
    state.counters["history1_ms"] = fastest[0];
    state.counters["history4_ms"] = fastest[1];
    state.counters["ratio"] = fastest[1] / fastest[0];
    state.counters["history1_median_ms"] = median[0];
    state.counters["history4_median_ms"] = median[1];
    state.counters["median_ratio"] = median[1] / median[0];
    for (size_t i = 0; i < 2; ++i) {
        size_t lots = 0;
        for (const qm::HoldingRow& row :
             must(qm::holdings_as_on(*books[i], qm::make_date(2025, 3, 31))))
            lots += row.lots.size();
        state.counters[i == 0 ? "history1_lots_held" : "history4_lots_held"] =
            static_cast<double>(lots);
    }
}

// The generated books, in which most lots of every year stay held.
void BM_HoldingsHistory(benchmark::State& state) {
    time_holdings_pages(state, bench_data().with_history(1), bench_data().with_history(4));
}
BENCHMARK(BM_HoldingsHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same books with every lot bought before FY 2024-25 sold out within
// a year of its purchase: the long history a trader's book gathers.
void BM_HoldingsSoldOutHistory(benchmark::State& state) {
    time_holdings_pages(state, bench_data().with_sold_out_history(1),
                        bench_data().with_sold_out_history(4));
}
BENCHMARK(BM_HoldingsSoldOutHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const bool REPORT_PAGES_REGISTERED = [] {
    for (int history : {1, 4}) {
        for (size_t page = 0; page < std::size(REPORT_PAGES); ++page) {
            benchmark::RegisterBenchmark(
                fmt::format("BM_ReportPage/{}/history:{}", REPORT_PAGE_NAMES[page], history)
                    .c_str(),
                [page, history](benchmark::State& state) { BM_ReportPage(state, page, history); })
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
