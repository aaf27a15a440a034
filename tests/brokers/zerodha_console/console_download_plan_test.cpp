/*
 * Fills a temporary book with trades, contract notes, ledger lines and records of earlier
 * downloads, then checks which console downloads are still planned. A test sets up a ConsoleBook,
 * passes the yearly trade counts of a survey to plan and inspects three lists of the result: the
 * jobs to run, the periods already in the books and the texts for what was skipped. Rows go
 * straight into the tables with SQL, while download checks go through record_download_check as in
 * normal use. Today's date is a fixed argument, so the results do not depend on the day the tests
 * run.
 */
#include "brokers/zerodha_console/console_download_plan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "browser/download_index.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// The client that the helpers use unless told otherwise. Its commodity account goes by the same
// code with -COM at the end.
constexpr std::string_view CLIENT = "AB1234";
// Yesterday lies in FY 2025-26, so the running year is planned up to 9 June.
const Date TODAY = make_date(2025, 6, 10);

// Years go by the calendar year they start in: whole_year(2023) runs from 1 April 2023 to 31 March
// 2024 and is labelled FY 2023-24.
DownloadPeriod whole_year(int32_t fy) {
    const auto [first, last] = fy_date_range(fy);
    return {first, last, fy};
}
// The running year as the plan cuts it: it ends the day before TODAY, not on 31 March 2026.
const DownloadPeriod RUNNING{make_date(2025, 4, 1), make_date(2025, 6, 9), 2025};

// Dereferences the lookup without a check, so the code must be one of those in console_segments().
const ConsoleSegment& segment(std::string_view code) { return *find_console_segment(code); }

// A book with Zerodha trades put straight into its raw tables.
struct ConsoleBook {
    // Members are made in this order and destroyed in reverse, so the folder is there before the
    // book is made and is removed only after the book is gone.
    test::TempDataFolder folder;
    Book book = test::make_book();
    // Counted up by both trade-book batches and contract notes, so that trade ids, order ids and
    // note numbers of different calls do not repeat within one book.
    int next_id = 0;

    // Has to run before rows are added for a client, since those inserts look up the broker
    // account by its code. OR IGNORE lets the helpers call it every time: a row that would clash
    // with an existing one is dropped. The client is tied to the account with the lowest id.
    void account(std::string_view client) {
        test::run_sql(book.db, fmt::format("INSERT OR IGNORE INTO broker_accounts(broker, "
                                           "client_code, account_id) VALUES('ZERODHA', '{}', "
                                           "(SELECT MIN(id) FROM accounts))",
                                           client));
    }

    // count trade-book rows of the books segment on the day.
    void tradebook_rows(std::string_view books_segment, std::string_view day, int count,
                        bool off_market = false, std::string_view client = CLIENT) {
        account(client);
        const int batch = ++next_id;
        // The recursive query yields 1 to count and each number becomes one row. Its first number
        // is there unconditionally, so count must be at least 1. The rows differ only in their
        // ids: batch 3 gives T3-1, T3-2 and so on.
        test::run_sql(
            book.db,
            fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) "
                "INSERT INTO tradebook(broker_account_id, trade_date, segment, exchange, "
                "symbol, side, qty, price, trade_id, order_id, off_market) SELECT (SELECT "
                "id FROM broker_accounts WHERE broker='ZERODHA' AND client_code='{}'), "
                "'{}', '{}', 'NSE', 'INFY', 'BUY', 1, '100', 'T{}-'||i, 'O{}-'||i, {} FROM n",
                count, client, day, books_segment, batch, batch, off_market ? 1 : 0));
    }

    // One contract note of the day with count trades of the books segment.
    void note_trades(std::string_view books_segment, std::string_view day, int count,
                     std::string_view client = CLIENT) {
        account(client);
        const int note = ++next_id;
        // The note goes in first because the trades below find their cn_id by its number.
        test::run_sql(book.db, fmt::format("INSERT INTO contract_notes(broker_account_id, cn_no, "
                                           "trade_date) SELECT id, 'CN{}', '{}' FROM "
                                           "broker_accounts WHERE broker='ZERODHA' AND "
                                           "client_code='{}'",
                                           note, day, client));
        test::run_sql(
            book.db,
            fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{}) "
                        "INSERT INTO trades(cn_id, segment, symbol, side, qty, brokerage, rate, "
                        "net_total) SELECT (SELECT id FROM contract_notes WHERE cn_no='CN{}'), "
                        "'{}', 'INFY', 'BUY', 1, '0', '100', -10000 FROM n",
                        count, note, books_segment));
    }

    // Marks a report as fetched for a period on TODAY; rows of 0 means it was looked at and found
    // empty. The assertion leaves only this function when it fails, so the calling test carries
    // on.
    void record(DownloadReport report, std::string_view code, const DownloadPeriod& period,
                int64_t rows) {
        auto done =
            record_download_check(book, "ZERODHA", CLIENT, report, code, period, rows, TODAY);
        ASSERT_TRUE(done) << done.error();
    }

    ConsoleDownloadPlan plan(const ConsoleCounts& counts) {
        return test::must(plan_console_downloads(book, CLIENT, counts, TODAY), "plan");
    }

    // Counts over the full financial year, including the part of the running year that lies after
    // TODAY.
    uint64_t in_books(std::string_view code, int32_t fy) {
        const auto [first, last] = fy_date_range(fy);
        return test::must(count_console_trades_in_books(book, CLIENT, segment(code), first, last),
                          "count");
    }
};

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Keeps the order of the plan, and gives an empty list when nothing is planned for that report and
// segment.
std::vector<ConsoleJob> jobs_of(const ConsoleDownloadPlan& plan, DownloadReport report,
                                std::string_view code) {
    std::vector<ConsoleJob> found;
    for (const ConsoleJob& job : plan.jobs) {
        if (job.report == report && job.segment == code) found.push_back(job);
    }
    return found;
}

TEST(ConsolePlanning, SurveyAsksOnlyForPeriodsTheIndexLacks) {
    ConsoleBook b;
    // A check that found 0 rows still settles its year, so these eight years must not be asked for
    // again.
    for (int32_t fy = 2017; fy <= 2024; ++fy) {
        b.record(DownloadReport::Tradebook, "EQ", whole_year(fy), 0);
    }
    // The running year is known up to 31 May only, which leaves the nine days from 1 to 9 June as
    // the one gap.
    b.record(DownloadReport::Tradebook, "EQ", {make_date(2025, 4, 1), make_date(2025, 5, 31), 2025},
             3);
    // The other segments are covered through the whole of 2025, beyond TODAY. A segment with
    // nothing left to ask must not appear in the survey at all, not even with an empty list of
    // periods.
    for (const ConsoleSegment& row : console_segments()) {
        if (row.code == "EQ") continue;
        for (int32_t fy = 2017; fy <= 2025; ++fy) {
            b.record(DownloadReport::Tradebook, row.code, whole_year(fy), 0);
        }
    }
    auto items = test::must(plan_console_survey(b.book, CLIENT, TODAY), "survey");
    EXPECT_EQ(items, (std::vector<ConsoleSurveyItem>{
                         {"EQ", {{make_date(2025, 6, 1), make_date(2025, 6, 9), 2025}}}}));

    // With nothing recorded, all six segments are asked for all nine years, in the order of
    // console_segments(). The last period stops at yesterday.
    ConsoleBook fresh;
    items = test::must(plan_console_survey(fresh.book, CLIENT, TODAY), "survey");
    ASSERT_EQ(items.size(), 6u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].segment, console_segments()[i].code);
        ASSERT_EQ(items[i].periods.size(), 9u);  // 2017 through 2025
        EXPECT_EQ(items[i].periods.front(), whole_year(2017));
        EXPECT_EQ(items[i].periods.back(), RUNNING);
    }
}

TEST(ConsolePlanning, CountsTradeBookRowsAndContractNoteTradesOfTheClientAndItsCommodityAccount) {
    ConsoleBook b;
    // Equity of 2023 is made up from both sources: 150 trade-book rows and notes of 60 and 40 give
    // 250. The second note is dated in March 2024, which still belongs to that year, while the
    // rows of 1 April 2024 do not.
    b.tradebook_rows("CASH", "2023-05-02", 150);
    b.note_trades("CASH", "2023-06-01", 60);
    b.note_trades("CASH", "2024-03-28", 40);
    b.tradebook_rows("CASH", "2023-07-01", 7, true);  // off-market: EQX only
    b.tradebook_rows("COMM", "2023-07-01", 4, false, "AB1234-COM");
    b.note_trades("COMM", "2023-07-02", 2, "AB1234-COM");
    b.tradebook_rows("CASH", "2023-07-01", 30, false, "ZZ9999");  // another client
    b.tradebook_rows("CASH", "2024-04-01", 5);                    // the next year
    b.note_trades("CASH", "2024-04-01", 3);

    // The off-market rows are left out of EQ and are all that EQX counts. COM takes 4 rows and 2
    // note trades from the -COM account, and the 30 rows of ZZ9999 go nowhere.
    EXPECT_EQ(b.in_books("EQ", 2023), 250u);
    EXPECT_EQ(b.in_books("EQX", 2023), 7u);  // never contract-note trades
    EXPECT_EQ(b.in_books("COM", 2023), 6u);
    EXPECT_EQ(b.in_books("FO", 2023), 0u);
    EXPECT_EQ(b.in_books("EQ", 2024), 8u);
    // Both ends of the range count: the notes lie exactly on its first and last day and give 60 +
    // 40 = 100, while the 150 rows of 2 May fall before it.
    EXPECT_EQ(
        test::must(count_console_trades_in_books(b.book, CLIENT, segment("EQ"),
                                                 make_date(2023, 6, 1), make_date(2024, 3, 28)),
                   "count"),
        100u);
}

TEST(ConsolePlanning, HeatMapYearsAreInTheBooksOnlyWithEveryTradeCounted) {
    // With 150 trade-book rows, 100 note trades reach the surveyed 250 and 90 stop at 240. Ten
    // missing trades are enough to have the whole year fetched again.
    for (const int held_in_notes : {100, 90}) {
        SCOPED_TRACE(held_in_notes);
        ConsoleBook b;
        b.tradebook_rows("CASH", "2023-05-02", 150);
        b.note_trades("CASH", "2023-06-01", held_in_notes);
        const auto plan = b.plan({{"EQ", {{2023, 250}}}});
        const std::string label = "FY 2023-24 Equity trade book";
        if (held_in_notes == 100) {
            EXPECT_TRUE(contains(plan.in_books, ConsoleInBooks{"EQ", 250, whole_year(2023),
                                                               DownloadReport::Tradebook}));
            EXPECT_TRUE(contains(plan.skipped, label + ": in the books (250 of 250 trades)"));
            EXPECT_TRUE(jobs_of(plan, DownloadReport::Tradebook, "EQ").empty());
        } else {
            // The job carries the surveyed 250 and not the 10 that are missing, because the file
            // fetched will hold the full year.
            EXPECT_EQ(jobs_of(plan, DownloadReport::Tradebook, "EQ"),
                      (std::vector<ConsoleJob>{
                          {250, "EQ", whole_year(2023), DownloadReport::Tradebook}}));
            EXPECT_FALSE(contains(plan.skipped, label + ": in the books (240 of 250 trades)"));
        }
    }
}

TEST(ConsolePlanning, SegmentsWithoutHeatMapNeedOnlyOneTradeAndLetTheScriptCount) {
    struct Case {
        std::string code;
        std::string books_segment;
        bool off_market;  // of the trade-book row put in the book (none when empty)
        bool with_row;
        bool in_books;
    };
    // One matching trade settles a year here although the survey says 5, since these segments have
    // no exact count to compare with. The last case has ordinary CASH rows and must still be
    // planned.
    const std::vector<Case> cases = {
        {"MF", "MF", false, true, true},
        {"MF", "MF", false, false, false},
        {"EQX", "CASH", true, true, true},
        // Contract-note trades and ordinary rows of CASH are Equity's, not EQX's.
        {"EQX", "CASH", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + (c.with_row ? " with a row" : " without") +
                     (c.off_market ? " off-market" : ""));
        ConsoleBook b;
        // These 12 note trades are in every case, so a count that wrongly took them for MF or EQX
        // would turn the cases expected to give a job into years already held.
        b.note_trades("CASH", "2022-09-01", 12);
        if (c.with_row) b.tradebook_rows(c.books_segment, "2022-09-01", 1, c.off_market);
        const auto plan = b.plan({{c.code, {{2022, 5}}}});
        const auto jobs = jobs_of(plan, DownloadReport::Tradebook, c.code);
        if (c.in_books) {
            // The entry reports the 5 of the survey, not the single row found in the book.
            EXPECT_TRUE(contains(plan.in_books, ConsoleInBooks{c.code, 5, whole_year(2022),
                                                               DownloadReport::Tradebook}));
            EXPECT_TRUE(jobs.empty());
        } else {
            // The job has no expected count, so whoever runs it cannot check the file against the
            // number from the survey.
            EXPECT_EQ(jobs, (std::vector<ConsoleJob>{{std::nullopt, c.code, whole_year(2022),
                                                      DownloadReport::Tradebook}}));
        }
    }
}

TEST(ConsolePlanning, SurveyedYearsWithoutCountsHaveNoTradesAndUnsurveyedSegmentsPlanNothing) {
    ConsoleBook b;
    // Settled beforehand, so 2017 is not among the years this plan marks as empty.
    b.record(DownloadReport::Tradebook, "FO", whole_year(2017), 0);
    // Only FO appears in the counts, which is what makes it a surveyed segment. A year given as 0
    // and a year not listed are treated alike, as years without trades. A segment that is not
    // listed at all is unknown and must not be taken for empty.
    const auto plan = b.plan({{"FO", {{2019, 0}}}});
    // 2018 through 2025 are recorded with 0 rows; 2017 was complete already.
    for (int32_t fy = 2018; fy <= 2025; ++fy) {
        const DownloadPeriod period = fy == 2025 ? RUNNING : whole_year(fy);
        EXPECT_TRUE(
            contains(plan.in_books, ConsoleInBooks{"FO", 0, period, DownloadReport::Tradebook}))
            << fy;
    }
    // A full year is named by its label alone; the running year also shows its dates, since it is
    // empty only up to yesterday.
    EXPECT_TRUE(contains(plan.skipped, std::string("FY 2019-20 F&O trade book: no trades")));
    EXPECT_TRUE(
        contains(plan.skipped, std::string("FY 2025-26 F&O trade book (01-04-2025 to 09-06-2025): "
                                           "no trades")));
    for (const ConsoleInBooks& entry : plan.in_books) {
        EXPECT_TRUE(entry.segment == "FO" || entry.report == DownloadReport::Ledger)
            << entry.segment;
    }
    // No trade book is left to fetch, but the funds statement is still asked for.
    for (const ConsoleJob& job : plan.jobs) EXPECT_EQ(job.report, DownloadReport::Ledger);
}

TEST(ConsolePlanning, FundsStatementsStartAtTheEarliestTradeYear) {
    // Looks only at the statements planned under EQ. Those of the old commodity account go under
    // COM and have their own test.
    const auto ledger_years = [](const ConsoleDownloadPlan& plan) {
        std::vector<int32_t> years;
        for (const ConsoleJob& job : jobs_of(plan, DownloadReport::Ledger, "EQ")) {
            years.push_back(job.period.fy);
        }
        return years;
    };
    {
        SCOPED_TRACE("no trades anywhere");
        ConsoleBook b;
        const auto plan = b.plan({});
        // Without any trade to start from, the plan still asks for the running year's statement,
        // and for no earlier one.
        EXPECT_EQ(plan.jobs,
                  (std::vector<ConsoleJob>{{std::nullopt, "EQ", RUNNING, DownloadReport::Ledger}}));
    }
    {
        SCOPED_TRACE("the earliest of a count, a recorded download and the book");
        ConsoleBook b;
        // Three sources give three first years: the recorded MF download 2021, the trade of
        // January 2023 the year 2022, and the survey 2023 in the first plan or 2020 in the second.
        // The statements start at the lowest, so 2021 and then 2020, and run on without gaps to
        // 2025.
        b.record(DownloadReport::Tradebook, "MF", whole_year(2021), 4);
        b.tradebook_rows("FNO", "2023-01-05", 2);
        EXPECT_EQ(ledger_years(b.plan({{"CDS", {{2023, 9}}}})),
                  (std::vector<int32_t>{2021, 2022, 2023, 2024, 2025}));
        EXPECT_EQ(ledger_years(b.plan({{"CDS", {{2020, 9}}}})),
                  (std::vector<int32_t>{2020, 2021, 2022, 2023, 2024, 2025}));
    }
    {
        SCOPED_TRACE("a ledger in the books up to the year's last month");
        ConsoleBook b;
        b.tradebook_rows("CASH", "2024-01-05", 2);
        // The line is dated 10 March 2024, in the last month of FY 2023-24, and that is enough for
        // the year to count as held though it is not the 31st. The SELECT takes the broker account
        // from tradebook_rows above, so that call has to come first.
        test::run_sql(b.book.db,
                      "INSERT INTO broker_ledger(broker_account_id, line_no, date, particulars, "
                      "cost_center, vtype, debit, credit, balance) SELECT id, 1, '2024-03-10', "
                      "'Funds added', '', 'R', 0, 100, 100 FROM broker_accounts");
        const auto plan = b.plan({});
        EXPECT_EQ(ledger_years(plan), (std::vector<int32_t>{2024, 2025}));
        EXPECT_TRUE(contains(plan.in_books,
                             ConsoleInBooks{"EQ", 0, whole_year(2023), DownloadReport::Ledger}));
        EXPECT_TRUE(
            contains(plan.skipped, std::string("FY 2023-24 funds statement: in the books")));
    }
}

TEST(ConsolePlanning, AnOldCommodityAccountCheckedEmptyToItsYearEndHasEnded) {
    // Both cases record an empty statement for 2021 and survey commodity trades in 2021, 2022 and
    // 2023. Only the day the empty statement reaches decides whether those years are still asked
    // for.
    struct Case {
        std::string name;
        std::string covered_to;  // of the empty COM statement of 2021
        std::vector<int32_t> com_jobs;
    };
    // Empty up to 31 March means the whole year passed without a line, so the account is taken as
    // ended and the later years are skipped. Empty up to January leaves two months open, so 2021
    // is asked for again along with the years after it.
    const std::vector<Case> cases = {
        {"empty to 31 March", "2022-03-31", {}},
        {"empty to January only", "2022-01-31", {2021, 2022, 2023}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleBook b;
        b.record(DownloadReport::Ledger, "COM",
                 {make_date(2021, 4, 1), *parse_iso_date(c.covered_to), 2021}, 0);
        const auto plan = b.plan({{"COM", {{2021, 5}, {2022, 3}, {2023, 1}}}});
        std::vector<int32_t> com_jobs;
        for (const ConsoleJob& job : jobs_of(plan, DownloadReport::Ledger, "COM")) {
            com_jobs.push_back(job.period.fy);
        }
        EXPECT_EQ(com_jobs, c.com_jobs);
        const bool ended = c.com_jobs.empty();
        // Compared with ended and not just required, so the same line also checks that the text is
        // absent when the account is still open.
        EXPECT_EQ(contains(plan.skipped, std::string("FY 2022-23 Commodity (old) funds statement: "
                                                     "that account had ended")),
                  ended);
        EXPECT_EQ(contains(plan.skipped, std::string("FY 2023-24 Commodity (old) funds statement: "
                                                     "that account had ended")),
                  ended);
        // No commodity trades in 2024 or 2025: no commodity statement asked.
        EXPECT_FALSE(contains(plan.skipped, std::string("FY 2024-25 Commodity (old) funds "
                                                        "statement: that account had ended")));
        // The equity statements are not affected by the end of the commodity account. They start
        // in 2021 because the commodity trades of that year are the earliest known.
        EXPECT_EQ(jobs_of(plan, DownloadReport::Ledger, "EQ").size(), 5u);  // 2021-2025
    }
}

TEST(ConsolePlanning, CommodityAccountEndsOnlyWithACommodityYearCoveredToItsEnd) {
    struct Case {
        CheckedLedgerRow row;
        bool ended;
    };
    // A row counts only if its year is one of the commodity years and it reaches 31 March of the
    // next calendar year, or later. For 2021 that day is 2022-03-31, and one day less is not
    // enough. The text 31-03-2022 would sort after 2022-03-31 if the two were compared as plain
    // strings, yet it must not count.
    const std::vector<Case> cases = {
        {{2021, "2022-03-31"}, true},  {{2021, "2023-01-01"}, true},
        {{2021, "2022-03-30"}, false}, {{2020, "2021-03-31"}, false},  // not a commodity year
        {{2021, std::nullopt}, false}, {{2021, "31-03-2022"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.row.fy, c.row.covered_to.value_or("NULL")));
        EXPECT_EQ(commodity_account_ended({c.row}, {2021, 2022}), c.ended);
    }
}

TEST(ConsolePlanning, JobsRunOldestPeriodFirstTradeBooksBeforeFundsStatements) {
    ConsoleBook b;
    // Settles the early years as empty for both segments. Empty checks are not trades, so the
    // funds statements start in 2023 and not in 2017.
    for (int32_t fy = 2017; fy <= 2022; ++fy) {
        b.record(DownloadReport::Tradebook, "EQ", whole_year(fy), 0);
        b.record(DownloadReport::Tradebook, "FO", whole_year(fy), 0);
    }
    const auto plan = b.plan({{"EQ", {{2023, 10}, {2025, 2}}}, {"FO", {{2023, 4}, {2024, 6}}}});
    // Reduced to report, segment and year, so that only the order is tested and not the counts or
    // the dates.
    std::vector<std::tuple<DownloadReport, std::string, int32_t>> order;
    for (const ConsoleJob& job : plan.jobs)
        order.emplace_back(job.report, job.segment, job.period.fy);
    using R = DownloadReport;
    // The period decides first, then trade books go before the funds statement of the same year,
    // and EQ comes before FO. EQ has no count for 2024 and FO none for 2025, so those years have a
    // single trade book each, while the statement is there every year.
    EXPECT_EQ(order, (std::vector<std::tuple<DownloadReport, std::string, int32_t>>{
                         {R::Tradebook, "EQ", 2023},
                         {R::Tradebook, "FO", 2023},
                         {R::Ledger, "EQ", 2023},
                         {R::Tradebook, "FO", 2024},
                         {R::Ledger, "EQ", 2024},
                         {R::Tradebook, "EQ", 2025},
                         {R::Ledger, "EQ", 2025},
                     }));
}

}  // namespace
}  // namespace qm
