/*
 * Checks the download index, the record of which broker reports have been fetched for which
 * financial year, and the planner that decides from it what is left to fetch. Each database test
 * starts from a fresh temporary book, fills it through small helpers or raw SQL, then compares the
 * calls' results or the stored row with worked dates. A recorded check sets how far a year is
 * covered, the period left starts the day after that, and the plan puts those periods together
 * year by year. Ledger lines already in the book can also settle a year, without any recorded
 * check. Dates are passed in throughout, so no result depends on the day the tests run.
 */
#include "browser/download_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// These two values are also spelled out in the raw INSERT of PeriodLeftToDownload, so change them
// together or its rows will no longer be found.
constexpr std::string_view BROKER = "FYERS";
constexpr std::string_view CLIENT = "XY0001";

// The financial year comes from the first day alone; the caller must keep both days within one
// year, 1 April to 31 March.
DownloadPeriod period(Date from, Date to) { return {from, to, fy_start_year_of(from)}; }

struct IndexBook {
    test::TempDataFolder folder;
    Book book = test::make_book();

    // The last argument is the day the check was made, stored as checked_on; the period's last day
    // is what drives covered_to. ASSERT_TRUE needs a void function and leaves only this helper, so
    // the test itself runs on after a failure.
    void record(DownloadReport report, const DownloadPeriod& p, int64_t rows, Date on) {
        auto done = record_download_check(book, BROKER, CLIENT, report, "ALL", p, rows, on);
        ASSERT_TRUE(done) << done.error();
    }

    // Returns rows, checked_on and covered_to as stored, with the dates as ISO text.
    std::tuple<int64_t, std::string, std::string> row(DownloadReport report, int fy) {
        auto found = test::must(
            book.db.query_one<std::tuple<int64_t, std::string, std::string>>(
                "SELECT rows, checked_on, covered_to FROM download_checks WHERE broker=?1 AND "
                "client_code=?2 AND report=?3 AND segment='ALL' AND fy=?4",
                std::string(BROKER), std::string(CLIENT), std::string(download_report_word(report)),
                static_cast<int64_t>(fy)),
            "download check");
        // A missing row throws, because an ASSERT cannot be used in a function that returns a
        // value. One test relies on this to show that no ledger row exists.
        if (!found) throw std::runtime_error("no download check");
        return *found;
    }

    // Puts one ledger line straight into the tables, bypassing the importer, so that only its date
    // matters to the test.
    void ledger_line(std::string_view client, std::string_view date) {
        // The broker account must exist first, since the next statement selects its id and would
        // insert nothing without it. OR IGNORE lets a test add several lines for the same client.
        test::run_sql(book.db, fmt::format("INSERT OR IGNORE INTO broker_accounts(broker, "
                                           "client_code, account_id) VALUES('{}', '{}', (SELECT "
                                           "MIN(id) FROM accounts))",
                                           BROKER, client));
        test::run_sql(book.db,
                      fmt::format("INSERT INTO broker_ledger(broker_account_id, line_no, date, "
                                  "particulars, cost_center, vtype, debit, credit, balance) "
                                  "SELECT id, 1, '{}', 'Funds added', '', 'R', 0, 100, 100 FROM "
                                  "broker_accounts WHERE broker='{}' AND client_code='{}'",
                                  date, BROKER, client));
    }
};

TEST(DownloadIndex, LabelsAndFileTags) {
    struct Case {
        DownloadReport report;
        DownloadPeriod period;
        std::string label;
        std::string tag;
    };
    // A whole year needs no dates in its label or tag, while any shorter period carries both ends,
    // so that two part downloads of one year get different file names. The 2099 case checks that
    // the second year is cut to two digits, 00 and not 100.
    const std::vector<Case> cases = {
        {DownloadReport::Tradebook,
         {make_date(2023, 4, 1), make_date(2024, 3, 31), 2023},
         "FY 2023-24 trade book",
         "2023-24"},
        {DownloadReport::Ledger,
         {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024},
         "FY 2024-25 ledger (01-04-2024 to 15-06-2024)",
         "2024-25-20240401-20240615"},
        {DownloadReport::Tradebook,
         {make_date(2024, 6, 16), make_date(2024, 7, 31), 2024},
         "FY 2024-25 trade book (16-06-2024 to 31-07-2024)",
         "2024-25-20240616-20240731"},
        {DownloadReport::Ledger,
         {make_date(2099, 4, 1), make_date(2100, 3, 31), 2099},
         "FY 2099-00 ledger",
         "2099-00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_job_label(c.report, c.period), c.label);
        EXPECT_EQ(download_period_file_tag(c.period), c.tag) << c.label;
    }
}

TEST(DownloadIndex, FinancialYearOfADate) {
    EXPECT_EQ(fy_start_year_of(make_date(2024, 3, 31)), 2023);
    EXPECT_EQ(fy_start_year_of(make_date(2024, 4, 1)), 2024);
    EXPECT_EQ(fy_start_year_of(make_date(2025, 1, 1)), 2024);
    // Both ends of the range belong to the year.
    EXPECT_EQ(fy_date_range(2024), std::pair(make_date(2024, 4, 1), make_date(2025, 3, 31)));
}

TEST(DownloadIndex, RecordingAddsPartYearsAndNeverMovesCoverageBack) {
    IndexBook b;
    const Date aug = make_date(2024, 8, 1);
    // A whole year recorded twice keeps its count.
    b.record(DownloadReport::Tradebook, period(make_date(2023, 4, 1), make_date(2024, 3, 31)), 120,
             aug);
    // The same whole year again must replace the count, not add to it: 120 stays 120 and does not
    // become 240.
    b.record(DownloadReport::Tradebook, period(make_date(2023, 4, 1), make_date(2024, 3, 31)), 120,
             aug);
    EXPECT_EQ(b.row(DownloadReport::Tradebook, 2023),
              std::tuple(int64_t{120}, std::string("2024-08-01"), std::string("2024-03-31")));

    // A part year from 1 April, then the stretch after it: the counts add.
    b.record(DownloadReport::Tradebook, period(make_date(2024, 4, 1), make_date(2024, 6, 15)), 50,
             make_date(2024, 6, 16));
    // Starts the day after the 15 June already covered, so the rows are new ones: 50 + 20 = 70.
    b.record(DownloadReport::Tradebook, period(make_date(2024, 6, 16), make_date(2024, 7, 31)), 20,
             aug);
    EXPECT_EQ(b.row(DownloadReport::Tradebook, 2024),
              std::tuple(int64_t{70}, std::string("2024-08-01"), std::string("2024-07-31")));

    // An earlier stretch recorded later keeps the later coverage, takes the new date.
    b.record(DownloadReport::Tradebook, period(make_date(2024, 5, 1), make_date(2024, 5, 31)), 0,
             make_date(2024, 8, 2));
    EXPECT_EQ(b.row(DownloadReport::Tradebook, 2024),
              std::tuple(int64_t{70}, std::string("2024-08-02"), std::string("2024-07-31")));
    // The ledger of the same year is a row of its own.
    EXPECT_THROW(b.row(DownloadReport::Ledger, 2024), std::runtime_error);
}

TEST(DownloadIndex, PeriodLeftToDownload) {
    IndexBook b;
    // Raw SQL, because the recording call takes a real date and could not store an unreadable or
    // NULL covered_to. The values follow the table's column order, ending in fy, rows, checked_on
    // and covered_to.
    test::run_sql(b.book.db,
                  "INSERT INTO download_checks VALUES"
                  "('FYERS','XY0001','TRADEBOOK','ALL',2024,5,'2024-06-16','2024-06-15'),"
                  "('FYERS','XY0001','TRADEBOOK','ALL',2023,5,'2024-04-02','2024-03-31'),"
                  "('FYERS','XY0001','TRADEBOOK','ALL',2022,5,'2023-01-01','not a date'),"
                  "('FYERS','XY0001','TRADEBOOK','ALL',2021,5,'2022-01-01',NULL),"
                  "('FYERS','XY0001','TRADEBOOK','ALL',2020,5,'2021-01-01','2019-01-01')");
    struct Case {
        int fy;
        Date yesterday;
        std::optional<DownloadPeriod> left;
    };
    const Date y = make_date(2024, 7, 31);
    // For 2024, coverage to 15 June leaves 16 June up to yesterday, and nothing when yesterday is
    // 15 June itself. Coverage that is unreadable, NULL or earlier than the year (2022, 2021,
    // 2020) counts as none, so the whole year is left, just as for 2019, which has no row.
    const std::vector<Case> cases = {
        {2024, y, DownloadPeriod{make_date(2024, 6, 16), y, 2024}},
        {2023, y, std::nullopt},  // covered to the year's last day
        {2022, y, DownloadPeriod{make_date(2022, 4, 1), make_date(2023, 3, 31), 2022}},
        {2021, y, DownloadPeriod{make_date(2021, 4, 1), make_date(2022, 3, 31), 2021}},
        {2020, y, DownloadPeriod{make_date(2020, 4, 1), make_date(2021, 3, 31), 2020}},
        {2019, y, DownloadPeriod{make_date(2019, 4, 1), make_date(2020, 3, 31), 2019}},
        {2025, y, std::nullopt},  // not begun by yesterday
        {2024, make_date(2024, 6, 15), std::nullopt},
    };
    for (const auto& c : cases) {
        auto left = period_left_to_download(b.book, BROKER, CLIENT, DownloadReport::Tradebook,
                                            "ALL", c.fy, c.yesterday);
        ASSERT_TRUE(left) << left.error();
        // Two layers: the outer result says whether the query worked, the inner optional is empty
        // when nothing is left to fetch.
        EXPECT_EQ(*left, c.left) << c.fy << " " << iso_date(c.yesterday);
    }
    // Other accounts, reports and segments have rows of their own.
    auto other =
        period_left_to_download(b.book, BROKER, "OTHER", DownloadReport::Tradebook, "ALL", 2024, y);
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((*other)->from, make_date(2024, 4, 1));
    auto ledger =
        period_left_to_download(b.book, BROKER, CLIENT, DownloadReport::Ledger, "ALL", 2024, y);
    ASSERT_TRUE(ledger && *ledger);
    EXPECT_EQ((*ledger)->from, make_date(2024, 4, 1));
}

TEST(DownloadIndex, LedgerLinesInTheBooks) {
    IndexBook b;
    b.ledger_line("LATE", "2024-03-10");
    b.ledger_line("EARLY", "2024-01-20");
    b.ledger_line("RUNNING", "2024-07-31");
    struct Case {
        std::string_view client;
        Date to;
        int fy;
        bool in_books;
    };
    // A line need not fall on the last day of a finished year: 10 March is near enough to 31
    // March, 20 January is not. In the running year a line on 31 July answers for a period to 31
    // July, but not for one reaching 1 August.
    const std::vector<Case> cases = {
        {"LATE", make_date(2024, 3, 31), 2023, true},
        {"EARLY", make_date(2024, 3, 31), 2023, false},
        {"RUNNING", make_date(2024, 7, 31), 2024, true},
        {"RUNNING", make_date(2024, 8, 1), 2024, false},
        {"NOBODY", make_date(2024, 3, 31), 2023, false},
    };
    for (const auto& c : cases) {
        auto found = ledger_lines_in_books(b.book, BROKER, c.client, c.to, c.fy);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, c.in_books) << c.client << " " << iso_date(c.to);
    }
}

TEST(DownloadIndex, BackOfficePlanOverTheYears) {
    IndexBook b;
    b.ledger_line(CLIENT, "2023-03-10");  // the ledger of FY 2022-23 is in the books
    b.ledger_line(CLIENT, "2024-01-15");  // that of FY 2023-24 ends in January
    // Covers the trade book only, so the 2024 ledger must still be planned from 1 April. This is
    // also the single row that the count at the end expects.
    b.record(DownloadReport::Tradebook, period(make_date(2024, 4, 1), make_date(2024, 6, 15)), 9,
             make_date(2024, 6, 16));

    // With today at 1 August 2024, the plan reaches back to FY 2022-23 and ends at yesterday, 31
    // July.
    auto plan = test::must(
        plan_back_office_downloads(b.book, BROKER, CLIENT, 2022, make_date(2024, 8, 1)), "plan");
    const auto whole = [](int fy) {
        return DownloadPeriod{fy_date_range(fy).first, fy_date_range(fy).second, fy};
    };
    // The order is part of the check: years ascending, and the trade book before the ledger within
    // a year. The 2022 ledger is absent because its line of 10 March 2023 settles that year; the
    // January line does not settle 2023.
    const std::vector<DownloadJob> jobs = {
        {whole(2022), DownloadReport::Tradebook},
        {whole(2023), DownloadReport::Tradebook},
        {whole(2023), DownloadReport::Ledger},
        {{make_date(2024, 6, 16), make_date(2024, 7, 31), 2024}, DownloadReport::Tradebook},
        {{make_date(2024, 4, 1), make_date(2024, 7, 31), 2024}, DownloadReport::Ledger},
    };
    EXPECT_EQ(plan.jobs, jobs);
    EXPECT_EQ(plan.in_books, std::vector<DownloadInBooks>({{whole(2022), DownloadReport::Ledger}}));
    EXPECT_EQ(plan.skipped, std::vector<std::string>({"FY 2022-23 ledger: in the books"}));
    // Planning writes nothing.
    EXPECT_EQ(
        test::must(b.book.db.query_one<int64_t>("SELECT COUNT(*) FROM download_checks"), "count"),
        1);
}

TEST(DownloadIndex, NoYearPlannedBeforeItHasADayToFetch) {
    IndexBook b;
    struct Case {
        int first_year;
        Date today;
        std::vector<DownloadJob> jobs;
    };
    const DownloadPeriod to_yesterday{make_date(2024, 4, 1), make_date(2024, 4, 30), 2024};
    const DownloadPeriod old_year{make_date(2023, 4, 1), make_date(2024, 3, 31), 2023};
    // The cases share one book, which works because planning leaves no rows behind. A first year
    // that has not begun by yesterday gives an empty plan and not an error, whether it starts
    // today or years ahead.
    const std::vector<Case> cases = {
        {2024,
         make_date(2024, 5, 1),
         {{to_yesterday, DownloadReport::Tradebook}, {to_yesterday, DownloadReport::Ledger}}},
        // On 1 April yesterday is still in the old year.
        {2023,
         make_date(2024, 4, 1),
         {{old_year, DownloadReport::Tradebook}, {old_year, DownloadReport::Ledger}}},
        {2024, make_date(2024, 4, 1), {}},
        {2030, make_date(2024, 8, 1), {}},
    };
    for (const auto& c : cases) {
        auto plan = plan_back_office_downloads(b.book, BROKER, CLIENT, c.first_year, c.today);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->jobs, c.jobs) << c.first_year << " " << iso_date(c.today);
        EXPECT_TRUE(plan->in_books.empty());
    }
}

TEST(DownloadIndex, DatabaseErrorsEndThePlanning) {
    IndexBook b;
    // Without the table both the planner's reading and the recording must come back as errors, not
    // as an empty plan or a silent success.
    test::run_sql(b.book.db, "DROP TABLE download_checks");
    auto plan = plan_back_office_downloads(b.book, BROKER, CLIENT, 2023, make_date(2024, 8, 1));
    ASSERT_FALSE(plan);
    // The database's own message has to reach the caller, so the error names the table.
    EXPECT_NE(plan.error().find("download_checks"), std::string::npos) << plan.error();
    auto rec = record_download_check(b.book, BROKER, CLIENT, DownloadReport::Ledger, "ALL",
                                     {make_date(2024, 4, 1), make_date(2024, 4, 30), 2024}, 1,
                                     make_date(2024, 5, 1));
    EXPECT_FALSE(rec);
}

}  // namespace
}  // namespace qm
