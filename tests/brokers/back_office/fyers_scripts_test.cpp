// The Fyers scripts in the real web view against a fake Fyers site: the
// login check, the client script and the download script with its report
// jobs, storage link and pacing. Waits run at a small time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brokers/back_office/fyers_downloads.h"
#include "browser/page_messages.h"
#include "browser/page_script.h"
#include "support/fake_fyers_site.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "support/web_view_testing.h"

namespace qm {
namespace {

using test::FakeFyersSite;
using test::ViewProbe;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; in a
// helper it would leave only the helper. It has to come before a view is made.
#define REQUIRE_SCREEN() \
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view"

Date day(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The third value is the year in which the financial year starts. It comes back as the line "2024"
// in FILE and EMPTY messages and as "FY 2024-25" in the log texts.
const DownloadPeriod FY2024{day(2024, 4, 1), day(2025, 3, 31), 2024};

// Runs page scripts fast for the length of a test.
class ScaledTime {
  public:
    // The scale is shared, not per view. The tests declare this object before the view, so it is
    // destroyed after the view and the scale stays low while a script can still run.
    explicit ScaledTime(double scale) { set_page_time_scale(scale); }
    // Puts back 1.0 and not the earlier scale, so two of these must not overlap: the end of the
    // inner one would slow down the rest of the outer one's test.
    ~ScaledTime() { set_page_time_scale(1.0); }
};

// A view on a page of the fake, signed in or not.
class FyersView : public test::ScriptView {
  public:
    explicit FyersView(FakeFyersSite& fake, bool logged_in = true)
        : ScriptView(logged_in ? fake.logged_in_page() : fake.plain_page()) {}
};

// The first value is the domain that the login check compares with the page. A different one, such
// as "fyers.in", makes the check stay silent.
BackOfficeAddresses addresses_of(const FakeFyersSite& fake) {
    return {"127.0.0.1", fake.reports_api()};
}

// The download script of the jobs for XY12345, against the fake's reports
// interface or the given address.
std::string download(const FakeFyersSite& fake, std::vector<DownloadJob> jobs,
                     std::optional<std::string> reports_api = std::nullopt) {
    // The optional tells two cases apart: nullopt keeps the fake's address, while an empty string
    // replaces it and gives a script without a reports address.
    BackOfficeAddresses addresses = addresses_of(fake);
    if (reports_api) addresses.reports_api = *reports_api;
    return build_fyers_download_script(addresses, "XY12345", jobs);
}

// The calls made to one path of the fake.
std::vector<FakeFyersSite::Call> calls_to(const FakeFyersSite& fake, const std::string& path) {
    // The path is compared whole and without the query, which a call keeps in its own member.
    // Calls pile up over a test, so a later part has to compare counts from before and after.
    std::vector<FakeFyersSite::Call> found;
    for (const auto& call : fake.calls()) {
        if (call.path == path) found.push_back(call);
    }
    return found;
}

// One view goes through the states in turn: signed out, signed in, then a failing config. The
// order matters, since the later checks rely on the session that came with the signed-in page.
TEST(FyersDownloads, LoginCheckAndClientScriptFollowTheSessionCookie) {
    REQUIRE_SCREEN();
    ScaledTime fast(0.01);
    FakeFyersSite fake;
    FyersView view(fake, /*logged_in=*/false);
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const BackOfficeAddresses addresses = addresses_of(fake);

    // Without the cookie: nothing, and the client script cannot start.
    EXPECT_EQ(view.run_then_mark(build_fyers_login_check(addresses)), std::vector<std::string>{});
    EXPECT_EQ(view.run(build_fyers_client_script(addresses)),
              std::vector<std::string>{"ERR\nFyers session not found; log in again."});

    view.probe().view->load(fake.logged_in_page());
    ASSERT_TRUE(view.probe().wait_for_loaded(fake.logged_in_page()));
    EXPECT_EQ(view.run_then_mark(build_fyers_login_check(addresses)),
              std::vector<std::string>{"LOGGEDIN"});
    // The cookie alone is not enough on a page of another domain.
    EXPECT_EQ(view.run_then_mark(build_fyers_login_check({"fyers.in", fake.reports_api()})),
              std::vector<std::string>{});

    // The fy_id claim upper-cased; the least year above 2000 of config's
    // entries ("2020-2021" beats "FY 2021-22"; "FY 1999-00" is dropped).
    EXPECT_EQ(view.run(build_fyers_client_script(addresses), true),
              std::vector<std::string>{"CLIENT\nXY12345\n2020"});
    // The fake has counted since it was made, so a single call also shows that the run without the
    // cookie never reached config.
    const auto config = calls_to(fake, "/reports/v2/api/config");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(fake.refused_calls(), 0);

    // A config that fails, or no reports address, keeps the default year.
    auto options = FakeFyersSite::Options{};
    // Starts from default options so that the failing config is the only change. The script must
    // still name the client and fall back to 2019.
    options.config_fails = true;
    fake.set_options(options);
    EXPECT_EQ(view.run(build_fyers_client_script(addresses), true),
              std::vector<std::string>{"CLIENT\nXY12345\n2019"});
    EXPECT_EQ(view.run(build_fyers_client_script({"127.0.0.1", ""}), true),
              std::vector<std::string>{"CLIENT\nXY12345\n2019"});
}

// A good job posts LOG, then FILE or EMPTY, and DONE closes the script; after an ERR no DONE
// follows. The first part checks a good run, then the table changes one thing at a time.
TEST(FyersDownloads, TradeBookIsPolledToTheEndAndMustAnswerForTheAskedDates) {
    REQUIRE_SCREEN();
    ScaledTime fast(0.01);
    FakeFyersSite fake;
    FakeFyersSite::Options options;
    // Two polls follow the first call, so three calls are expected on the report path: one that
    // starts the job and two that carry its job id.
    options.polls_needed = 2;
    options.tradebook_rows = "[" + test::fyers_json_element({}) + "]";
    fake.set_options(options);
    FyersView view(fake);
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const std::vector<DownloadJob> job{{FY2024, DownloadReport::Tradebook}};

    const auto posted = view.run(download(fake, job));
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], "LOG\nFY 2024-25 trade book: downloading…");
    const std::string answer = fake.last_tradebook_answer();
    ASSERT_FALSE(answer.empty());
    // Six header lines come before the body: tag, report, year, from, to and client. The body must
    // be the fake's last answer, character for character.
    EXPECT_EQ(posted[1], "FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31\nXY12345\n" + answer);
    EXPECT_EQ(posted[2], "DONE");
    const auto calls = calls_to(fake, "/reports/v2/api/tradebook_report");
    ASSERT_EQ(calls.size(), 3u);
    const std::string query =
        "from_date=2024-04-01&to_date=2025-03-31&product_type=0&segment_type=0&exchange_type=0";
    EXPECT_EQ(calls[0].query, query);
    // The job id has a blank and a slash: it travels URL-encoded.
    EXPECT_EQ(calls[1].query, "job_id=tradebook_report%202024-04-01%2F1&" + query);
    EXPECT_EQ(calls[2].query, calls[1].query);
    EXPECT_EQ(fake.refused_calls(), 0);
    // The program takes the delivered file as it stands.
    test::TempDir downloads;
    const PageMessage file =
        parse_back_office_page_message(posted[1], fyers_download_profile(), downloads.path());
    ASSERT_TRUE(std::holds_alternative<PageMessage::File>(file.value));
    EXPECT_EQ(std::get<PageMessage::File>(file.value).rows, 1u);

    struct Case {
        const char* name;
        std::function<void(FakeFyersSite::Options&)> change;
        std::vector<std::string> after_log;
    };
    const Case cases[] = {
        {"other dates",
         [](auto& o) { o.tradebook_from = "2024-04-02"; },
         {"ERR\nFY 2024-25 trade book: Fyers answered for 2024-04-02 to 2025-03-31"}},
        {"no rows",
         [](auto& o) { o.tradebook_rows = "[]"; },
         {"EMPTY\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31", "DONE"}},
        {"never finished",
         [](auto& o) { o.never_finish = true; },
         {"ERR\nFY 2024-25 trade book: Fyers did not finish the report; try again later"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the good run's options for each case, so that one case's change cannot reach the
        // next.
        FakeFyersSite::Options changed = options;
        c.change(changed);
        fake.set_options(changed);
        const size_t before = calls_to(fake, "/reports/v2/api/tradebook_report").size();
        const auto texts = view.run(download(fake, job));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "LOG\nFY 2024-25 trade book: downloading…");
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), c.after_log);
        if (changed.never_finish) {
            // The first answer and 60 polls, no more.
            EXPECT_EQ(calls_to(fake, "/reports/v2/api/tradebook_report").size() - before, 61u);
        }
    }

    // Without a reports address nothing is asked for.
    const size_t before = fake.calls().size();
    // The empty address stops the script even before its LOG message, so the ERR is the whole
    // output.
    EXPECT_EQ(view.run(download(fake, job, "")),
              std::vector<std::string>{
                  "ERR\nFyers downloads are not set up in this build (reports address missing)"});
    EXPECT_EQ(fake.calls().size(), before);
}

TEST(FyersDownloads, LedgerComesFromItsStorageLinkAndIsChecked) {
    REQUIRE_SCREEN();
    ScaledTime fast(0.01);
    FakeFyersSite fake;
    FakeFyersSite::Options options;
    // The first answer is already final, so the report path is called just once.
    options.polls_needed = 0;
    fake.set_options(options);
    FyersView view(fake);
    ASSERT_TRUE(view.ready()) << view.probe().error;
    // Part of a year: the label then adds the dates in brackets, while the whole year in the cases
    // below is just "FY 2024-25 ledger".
    const DownloadPeriod part{day(2024, 4, 1), day(2024, 6, 15), 2024};

    const auto posted = view.run(download(fake, {{part, DownloadReport::Ledger}}));
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], "LOG\nFY 2024-25 (2024-04-01 to 2024-06-15) ledger: downloading…");
    EXPECT_EQ(posted[1], "FILE\nLEDGER\n2024\n2024-04-01\n2024-06-15\nXY12345\n" +
                             fake.ledger_csv("2024-04-01", "2024-06-15"));
    EXPECT_EQ(posted[2], "DONE");
    const auto ledger = calls_to(fake, "/reports/v2/api/ledger");
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].query,
              "from_date=2024-04-01&to_date=2024-06-15&transaction_type=0&segment_type=0"
              "&exchange_type=0&download_type=csv");
    // The storage link was fetched without the session (the fake refuses it).
    EXPECT_EQ(calls_to(fake, "/storage/ledger.csv").size(), 1u);

    const std::string label = "FY 2024-25 ledger";
    const std::string empty = "EMPTY\nLEDGER\n2024\n2024-04-01\n2025-03-31";
    struct Case {
        const char* name;
        std::function<void(FakeFyersSite::Options&)> change;
        std::vector<std::string> after_log;
    };
    // The client check compares whole ids: XY123456 begins with XY12345 and must still be refused.
    // A file with only the opening line counts as empty, not as an error.
    const Case cases[] = {
        {"no report path", [](auto& o) { o.ledger_path = ""; }, {empty, "DONE"}},
        {"a path for other dates",
         [&](auto& o) {
             o.ledger_path = fake.origin() + "/storage/ledger_XY12345_2023-04-01_to_2024-03-31.csv";
         },
         {"ERR\n" + label + ": Fyers gave no file for these dates"}},
        {"a link that fails",
         [&](auto& o) {
             // The name carries the asked dates, so it passes the date check and fails only when
             // it is fetched.
             o.ledger_path = fake.origin() + "/storage/gone_2024-04-01_to_2025-03-31.csv";
         },
         {"ERR\n" + label + ": the file did not download (HTTP 404)"}},
        {"another client",
         [](auto& o) { o.ledger_client_line = "Client ID,XY123456"; },
         {"ERR\n" + label + ": the file is for another client or period"}},
        {"another period",
         [](auto& o) { o.ledger_range_line = "Date Range,From 01/04/2023 to 31/03/2024"; },
         {"ERR\n" + label + ": the file is for another client or period"}},
        {"only the opening line", [](auto& o) { o.ledger_only_opening = true; }, {empty, "DONE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFyersSite::Options changed = options;
        c.change(changed);
        fake.set_options(changed);
        const auto texts = view.run(download(fake, {{FY2024, DownloadReport::Ledger}}));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "LOG\n" + label + ": downloading…");
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), c.after_log);
    }
    EXPECT_EQ(fake.refused_calls(), 0);
}

TEST(FyersDownloads, JobsArePacedAndDoneComesLast) {
    REQUIRE_SCREEN();
    const double scale = 0.02;
    ScaledTime fast(scale);
    FakeFyersSite fake;
    FakeFyersSite::Options options;
    // The trade book answers at once, so its only call is also its last, which makes it a fair
    // starting point for the gap.
    options.polls_needed = 0;
    options.tradebook_rows = "[" + test::fyers_json_element({}) + "]";
    fake.set_options(options);
    FyersView view(fake);
    ASSERT_TRUE(view.ready()) << view.probe().error;

    const auto posted = view.run(
        download(fake, {{FY2024, DownloadReport::Tradebook}, {FY2024, DownloadReport::Ledger}}));
    // LOG and FILE for each of the two jobs, then a single DONE for the script: 2 × 2 + 1 = 5.
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_TRUE(posted[1].starts_with("FILE\nTRADEBOOK\n"));
    EXPECT_TRUE(posted[3].starts_with("FILE\nLEDGER\n"));
    EXPECT_EQ(posted[4], "DONE");

    // The first job's last call came before it ended; the second's first
    // call at least 6000 scaled milliseconds later.
    const auto tradebook = calls_to(fake, "/reports/v2/api/tradebook_report");
    const auto ledger = calls_to(fake, "/reports/v2/api/ledger");
    ASSERT_EQ(tradebook.size(), 1u);
    ASSERT_EQ(ledger.size(), 1u);
    // At this scale the pause is 6000 × 0.02 = 120 real milliseconds. Only a lower bound is
    // tested, so a slow machine may lengthen the gap without failing the test.
    const auto gap = std::chrono::duration<double, std::milli>(ledger[0].at - tradebook[0].at);
    EXPECT_GE(gap.count(), 6000 * scale);
}

}  // namespace
}  // namespace qm
