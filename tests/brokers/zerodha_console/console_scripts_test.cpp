// The Console page scripts: the lists the program writes into them, and the
// scripts in the real web view against a fake Console.
#include "brokers/zerodha_console/console_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/page_messages.h"
#include "browser/page_script.h"
#include "support/fake_console_site.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

// The real view's test kit; without it only the pure tests build.
#if __has_include("support/web_view_testing.h")
#include "support/web_view_testing.h"
// Defined only when the kit's header is present, so the fixture's run() and the tests that call it
// are compiled together or left out together.
#define QM_CONSOLE_VIEW_TESTS 1
#endif

namespace qm {
namespace {

using test::ConsoleSiteContent;
using test::FakeConsoleSite;

// The period carries its financial year as the calendar year it starts in: 2023 gives 2023-04-01
// to 2024-03-31. Only the view tests call this, hence maybe_unused for builds without them.
[[maybe_unused]] DownloadPeriod whole_year(int32_t fy) {
    const auto [first, last] = fy_date_range(fy);
    return {first, last, fy};
}

// A download ends with DONE, a survey with SURVEYED, and either can end with an error. The first
// two must match the whole text and ERR needs its line break, so a FILE message whose contents
// hold one of these words does not end the wait.
[[maybe_unused]] bool ends_a_script(const std::string& text) {
    return text == "DONE" || text == "SURVEYED" || text.starts_with("ERR\n");
}

// Scripts run a hundred times faster than in the program: a 12-second
// settle takes 120 ms.
class ConsoleScripts : public ::testing::Test {
  protected:
    void SetUp() override { set_page_time_scale(0.01); }
    // The scale outlives the test object, and a test may have set its own. TearDown also runs
    // after an ASSERT has left the test early, so later tests start at normal speed.
    void TearDown() override { set_page_time_scale(1.0); }

#ifdef QM_CONSOLE_VIEW_TESTS
    // View tests ask this before they open a view and skip on it, so a machine without a display
    // reports them as skipped and not as failed.
    static bool no_screen() { return !test::web_view_screen_ready(); }

    // Opens the trade-book page of the site in a fresh view, runs the script
    // and gives the messages up to the one that ends it.
    std::vector<std::string> run(FakeConsoleSite& site, const std::string& script) {
        // ASSERT macros need a void function, so problems are reported with ADD_FAILURE and the
        // messages gathered so far are returned. A caller must therefore check for an empty list
        // before it uses back().
        std::vector<std::string> texts;
        test::ViewProbe probe(site.tradebook_page());
        if (!probe.view) {
            ADD_FAILURE() << probe.error;
            return texts;
        }
        // The script must run in the finished page; a load still under way could replace the
        // document and take the script with it.
        if (!probe.wait_for_loaded(site.tradebook_page())) {
            ADD_FAILURE() << "the trade-book page did not load";
            return texts;
        }
        // Two layers can fail here: no value at all means the view gave no answer, and a value may
        // itself hold the script's error.
        const auto ran = probe.evaluate(script);
        if (!ran || !*ran) {
            ADD_FAILURE() << "the script did not run: " << (ran ? ran->error() : "no answer");
            return texts;
        }
        // Messages are kept in the order they arrive, with the ending one included as the last. A
        // wait that yields no message leaves the loop and fails the test below.
        while (auto message = test::wait_for_message(probe, 20)) {
            texts.push_back(message->text);
            if (ends_a_script(message->text)) return texts;
        }
        ADD_FAILURE() << "the script did not end";
        return texts;
    }
#endif
};

// The builders need no view, so this test runs in every build. It compares whole JavaScript
// literals, because quoting, order and date form all matter to the script that reads them.
TEST_F(ConsoleScripts, ListsAreWrittenFromTheTableAndFormattedDates) {
    const ConsoleSurveyItem fo{"FO",
                               {{make_date(2023, 4, 1), make_date(2024, 3, 31), 2023},
                                {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024}}};
    // A segment is written as its code, a flag, its caption and a list of [year, first day, last
    // day]. The flag is true for F&O and false for EQX, which has no heat map.
    EXPECT_EQ(console_survey_segment_js(fo),
              "['FO', true, 'F&O', [[2023, '2023-04-01', '2024-03-31'], "
              "[2024, '2024-04-01', '2024-06-15']]]");
    EXPECT_EQ(console_survey_segment_js({"EQX", {}}), "['EQX', false, 'IPO / external', []]");
    // The code is placed between quotes in the script text. This one would close the quote and the
    // list, so a code outside the segment table must give no text at all.
    EXPECT_EQ(console_survey_segment_js({"XYZ'];alert(1);//", {}}), std::nullopt);

    // The first member is the number of trades the survey led the program to expect, or nothing if
    // there is no such number. The third job has a quote in its code to make it unwritable.
    const std::vector<ConsoleJob> jobs = {
        {250,
         "EQ",
         {make_date(2023, 4, 1), make_date(2024, 3, 31), 2023},
         DownloadReport::Tradebook},
        {std::nullopt,
         "COM",
         {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024},
         DownloadReport::Ledger},
        {std::nullopt,
         "EQ'",
         {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024},
         DownloadReport::Ledger},
    };
    EXPECT_EQ(console_job_js(jobs[0]),
              "['TRADEBOOK', 'EQ', 2023, '2023-04-01', '2024-03-31', 250]");
    // A missing trade count becomes -1, so an entry keeps its six values and the year and dates
    // stay in their places.
    EXPECT_EQ(console_job_js(jobs[1]), "['LEDGER', 'COM', 2024, '2024-04-01', '2024-06-15', -1]");
    EXPECT_EQ(console_job_js(jobs[2]), std::nullopt);

    // The unwritable third job is dropped without harming the others: the expected text closes the
    // list directly after the COM entry.
    const std::string download = build_console_download_script(jobs);
    EXPECT_NE(download.find("const jobs = [['TRADEBOOK', 'EQ', 2023, '2023-04-01', '2024-03-31', "
                            "250], ['LEDGER', 'COM', 2024, '2024-04-01', '2024-06-15', -1]];"),
              std::string::npos);
    const std::string survey = build_console_survey_script(std::vector<ConsoleSurveyItem>{fo});
    EXPECT_NE(survey.find("const segments = [['FO', true, 'F&O', [[2023, "), std::string::npos);
    EXPECT_NE(survey.find("public_token"), std::string::npos);  // the preamble
    // The program's own label form (DD-MM-YYYY) never reaches a script.
    EXPECT_EQ(download.find("01-04-2024"), std::string::npos);
}

#ifdef QM_CONSOLE_VIEW_TESTS

ConsoleSurveyItem survey_item(std::string code, std::vector<DownloadPeriod> periods) {
    return {std::move(code), std::move(periods)};
}

// An answer that repeats is not believed at once: the script keeps asking until the settle time
// has passed. The site here gives one pending answer and then the same counts on every request, so
// only elapsed time can decide when the survey ends.
TEST_F(ConsoleScripts, AnEqualSignatureIsTakenOnlyAfterTwelveSeconds) {
    if (no_screen()) GTEST_SKIP() << "no X screen for the web view";
    // Slower than the other tests: each fetch costs tens of milliseconds of
    // its own here, which must stay small beside the 300 to 600 ms pauses
    // for the 12 scaled seconds (2.4 s) to hold several polls.
    set_page_time_scale(0.2);
    // 12 seconds times the scale of 0.2 is 2400 ms; the two constants must change together with
    // that scale.
    const auto settle_time = std::chrono::milliseconds(2400);
    const auto shortest_pause = std::chrono::milliseconds(300);
    ConsoleSiteContent content;
    content.heat_map["EQ"]["2024-05-02"] = {2, 1};
    content.pending_answers = 1;
    FakeConsoleSite site(content);
    const auto texts =
        run(site, build_console_survey_script(std::vector{survey_item("EQ", {whole_year(2024)})}));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "SURVEYED");
    // Both numbers of the day's pair are added, 2 + 1 = 3, and 2 May 2024 falls in the year
    // starting April 2024.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "COUNTS\nEQ\n2024=3"), texts.end());
    // One pending answer, then the same answer again and again. Every
    // equal answer before the last arrived inside the 12 scaled seconds and
    // was fetched again; the last, taken, came once they had passed (less
    // the first request's own way to the site, well under a pause).
    const auto arrivals = site.arrivals("/api/reports/tradebook/heatmap");
    // Four arrivals are the pending answer, the first real one, at least one repeat inside the
    // settle time and the one taken. With fewer, the loop below would check nothing.
    ASSERT_GE(arrivals.size(), 4u);
    for (size_t at = 2; at + 1 < arrivals.size(); ++at) {
        EXPECT_LT(arrivals[at] - arrivals.front(), settle_time) << "answer " << at;
    }
    // The allowance of one shortest pause sets the bound at 2400 - 300 = 2100 ms after the first
    // arrival.
    EXPECT_GE(arrivals.back() - arrivals.front(), settle_time - shortest_pause);
    EXPECT_EQ(site.header_faults(), 0);
}

TEST_F(ConsoleScripts, FortyFiveChangingAnswersGiveUp) {
    if (no_screen()) GTEST_SKIP() << "no X screen for the web view";
    ConsoleSiteContent content;
    content.heat_map["EQ"]["2024-05-02"] = {2, 1};
    // Far more changing answers than the script will ask for, so no two answers agree before it
    // gives up.
    content.changing_answers = 1000;
    FakeConsoleSite site(content);
    const auto texts =
        run(site, build_console_survey_script(std::vector{survey_item("EQ", {whole_year(2024)})}));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "ERR\nEQ trades: Console gave no consistent answer; try again later");
    // The limit counts every request, the first included.
    EXPECT_EQ(site.arrivals("/api/reports/tradebook/heatmap").size(), 45u);
}

// The client comes first, then a LOG and a COUNTS message for each segment in the order of the
// items, then the end. The three segments cover a heat map with trades, one without, and a segment
// counted from its trade dates.
TEST_F(ConsoleScripts, SurveyPostsTheClientAndEachSegmentsCounts) {
    if (no_screen()) GTEST_SKIP() << "no X screen for the web view";
    ConsoleSiteContent content;
    // The year turns on 1 April, so 28 March 2024 still counts for 2023: 2 + 1 + 0 + 2 = 5. The
    // April day gives 4 + 1 = 5 for 2024.
    content.heat_map["EQ"] = {
        {"2023-05-02", {2, 1}}, {"2024-03-28", {0, 2}}, {"2024-04-03", {4, 1}}};
    // Mutual funds have no heat map, so their counts come from the trade book. The dates are out
    // of order on purpose: two fall in 2023 and one in 2024.
    content.trade_dates["MF"] = {"2024-05-05", "2023-07-10", "2023-08-01"};
    content.changing_answers = 2;
    FakeConsoleSite site(content);
    // A year still under way ends on its last available day, and the survey must not ask beyond
    // it.
    const DownloadPeriod running{make_date(2024, 4, 1), make_date(2024, 6, 15), 2024};
    const std::vector<ConsoleSurveyItem> items = {
        survey_item("EQ", {whole_year(2023), running}),
        survey_item("FO", {whole_year(2023)}),
        survey_item("MF", {whole_year(2022), whole_year(2023), running}),
    };
    const auto texts = run(site, build_console_survey_script(items));
    // Years without trades are left out of COUNTS. F&O therefore ends right after the line break
    // behind its code, and the MF message has no entry for 2022.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "CLIENT\nAB1234",
                         "LOG\nEquity: 2023-24 5, 2024-25 5",
                         "COUNTS\nEQ\n2023=5,2024=5",
                         "LOG\nF&O: no trades",
                         "COUNTS\nFO\n",
                         "LOG\nMutual funds: 2023-24 2, 2024-25 1",
                         "COUNTS\nMF\n2023=2,2024=1",
                         "SURVEYED",
                     }));
    // The MF edges are asked over the whole span; its trades begin in 2023,
    // so the year before is never asked about on its own.
    std::set<std::pair<std::string, std::string>> mf_spans;
    // A span is asked for more than once while its answer settles, so the set keeps just the
    // distinct spans.
    for (const auto& request : site.site().requests_to("/api/reports/tradebook")) {
        if (request.param("segment") == "MF") {
            mf_spans.insert({request.param("from_date"), request.param("to_date")});
        }
    }
    EXPECT_EQ(mf_spans, (std::set<std::pair<std::string, std::string>>{
                            {"2022-04-01", "2024-06-15"},
                            {"2023-04-01", "2024-03-31"},
                            {"2024-04-01", "2024-06-15"},
                        }));
    EXPECT_EQ(site.header_faults(), 0);
    // What the program makes of the counts.
    test::TempDir folder;
    // Position 6 holds the MF counts. The inner parentheses keep the preprocessor from splitting
    // the macro's arguments at the commas between the braces.
    EXPECT_EQ(parse_console_page_message(texts[6], folder.path()),
              PageMessage{(PageMessage::Counts{"MF", {{2023, 2}, {2024, 1}}})});
}

// A statement that repeats without change is still refused if its lines belong to the other
// account. The script then asks up to its limit and ends with an error, so no file is posted under
// the wrong segment.
TEST_F(ConsoleScripts, FundsStatementsOfTheOtherAccountAreNeverProven) {
    if (no_screen()) GTEST_SKIP() << "no X screen for the web view";
    const std::string header(test::ZERODHA_LEDGER_HEADER);
    struct Case {
        std::string segment;
        std::string line;
        std::string error;
    };
    // The third field tells the accounts apart: the commodity statement lacks the MCX-ZCOM mark it
    // needs, and the main account's statement carries it.
    const std::vector<Case> cases = {
        {"COM", "Funds added,2023-05-02,,Bank Receipts,0,100,100",
         "FY 2023-24 commodity (old) funds statement"},
        {"EQ", "Margin moved,2023-05-02,MCX-ZCOM,Journal Entry,0,100,100",
         "FY 2023-24 funds statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        ConsoleSiteContent content;
        // The balances agree, 0 + 100 = 100 from opening to closing, so the refusal can rest only
        // on the account.
        content.ledger_csv[c.segment] = header + "\nOpening Balance,2023-04-01,,,,,0\n" + c.line +
                                        "\nClosing Balance,2024-03-31,,,,,100\n";
        FakeConsoleSite site(content);
        const auto texts =
            run(site, build_console_download_script(std::vector<ConsoleJob>{
                          {std::nullopt, c.segment, whole_year(2023), DownloadReport::Ledger}}));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(),
                  "ERR\n" + c.error + ": Console gave no consistent answer; try again later");
        EXPECT_EQ(site.arrivals("/api/download/ledger").size(), 45u);
    }
}

// Runs one job that yields a trade book, one without trades and one funds statement, and checks
// that a wrong first answer is fetched again and not posted.
TEST_F(ConsoleScripts, DownloadsPostFilesNamingTheClientOfTheirFileName) {
    if (no_screen()) GTEST_SKIP() << "no X screen for the web view";
    test::ZerodhaFill first;
    first.trade_date = "2023-05-02";
    test::ZerodhaFill second;
    // Both fills fall in the year starting April 2023, which matches the 2 trades the first job
    // expects.
    second.trade_date = "2024-01-15";
    second.trade_id = "1002";
    const std::string tradebook = test::zerodha_tradebook_csv({first, second});
    // The quoted text holds a comma, so splitting the line at every comma would push MCX-ZCOM out
    // of its column and the statement would not be recognised as the commodity account's.
    const std::string ledger = std::string(test::ZERODHA_LEDGER_HEADER) +
                               "\nOpening Balance,2024-04-01,,,,,0\n"
                               "\"Margin, moved\",2024-04-02,MCX-ZCOM,Journal Entry,0,100,100\n"
                               "Closing Balance,2024-06-15,,,,,100\n";
    ConsoleSiteContent content;
    content.tradebook_csv["EQ"] = tradebook;
    content.ledger_csv["COM"] = ledger;
    content.ledger_csv["EQ"] = std::string(test::ZERODHA_LEDGER_HEADER) +
                               "\nFunds added,2024-04-02,,Bank Receipts,0,100,100\n";
    // The first trade book lacks a line, the first commodity statement is
    // the main account's.
    content.changing_answers = 1;
    FakeConsoleSite site(content);
    const DownloadPeriod part{make_date(2024, 4, 1), make_date(2024, 6, 15), 2024};
    const std::vector<ConsoleJob> jobs = {
        {2, "EQ", whole_year(2023), DownloadReport::Tradebook},
        {std::nullopt, "MF", whole_year(2023), DownloadReport::Tradebook},
        {std::nullopt, "COM", part, DownloadReport::Ledger},
    };
    const auto texts = run(site, build_console_download_script(jobs));
    // A FILE message has six lines of details, the client last, and then the CSV unchanged. EMPTY
    // stops after the dates, as there is no file name to take a client from. A period shorter than
    // its year also shows its dates in the log line.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "LOG\nFY 2023-24 EQ trade book: downloading…",
                         "FILE\nTRADEBOOK\nEQ\n2023\n2023-04-01\n2024-03-31\nAB1234\n" + tradebook,
                         "LOG\nFY 2023-24 MF trade book: downloading…",
                         "EMPTY\nTRADEBOOK\nMF\n2023\n2023-04-01\n2024-03-31",
                         "LOG\nFY 2024-25 (2024-04-01 to 2024-06-15) commodity (old) funds "
                         "statement: downloading…",
                         "FILE\nLEDGER\nCOM\n2024\n2024-04-01\n2024-06-15\nAB1234\n" + ledger,
                         "DONE",
                     }));
    // Both requests belong to EQ, whose first book is a line short of the expected 2 trades. The
    // MF job reports EMPTY without asking for a download.
    EXPECT_EQ(site.arrivals("/api/download/tradebook").size(), 2u);
    EXPECT_EQ(site.arrivals("/api/download/ledger").size(), 2u);
    EXPECT_EQ(site.header_faults(), 0);
    // The program takes both files.
    test::TempDir folder;
    // Positions 1 and 5 are the two FILE messages. The list comparison above does not stop the
    // test when it fails, so a shorter list has to be caught here.
    for (const size_t at : {1u, 5u}) {
        if (at >= texts.size()) break;
        const auto message = parse_console_page_message(texts[at], folder.path());
        const auto* file = std::get_if<PageMessage::File>(&message.value);
        ASSERT_NE(file, nullptr) << texts[at];
        EXPECT_EQ(file->client_id, "AB1234");
    }
}

#endif  // QM_CONSOLE_VIEW_TESTS

}  // namespace
}  // namespace qm
