/*
 * Tests the fetching of splits and bonuses from NSE, from choosing the years to storing the
 * result. Planning turns the book's earliest date and the ca_fetches table into yearly windows;
 * the fetch asks a local fake server for each window and returns either all batches or one error
 * text; the app then writes the batches to the book. Most tests call these steps directly, and the
 * last two drive them through update_app, frame by frame. The fixture fixes the day at 10 June
 * 2025 and logs pauses, so nothing depends on the calendar or waits them out.
 */
#include "corporate/nse_corporate_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app/frame_test_support.h"
#include "app_jobs.h"
#include "frame_update.h"
#include "platform/http_client.h"
#include "support/book_builder.h"
#include "support/fake_nse.h"
#include "support/fixed_today.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"

namespace qm {
namespace {

using std::chrono::milliseconds;

Date d(int y, unsigned m, unsigned day) { return make_date(y, m, day); }

// A window runs from 1 April to 31 March, both included: year(2024) ends on 31 March 2025.
CorporateActionWindow year(int start) { return {d(start, 4, 1), d(start + 1, 3, 31)}; }

// Records the pauses instead of sleeping.
struct PauseLog {
    // The pause function can be called from a job's thread while the test runs on its own, hence
    // the lock.
    std::mutex mutex;
    std::vector<int64_t> pauses;
    PauseFunction function() {
        // The closure keeps a pointer to this log, so the log must outlive every fetch that uses
        // it.
        return [this](milliseconds pause) {
            std::lock_guard lock(mutex);
            pauses.push_back(pause.count());
        };
    }
};

std::string ratio(const CorporateAction& a) {
    return fmt::format("{} {}:{}", corporate_action_kind_code(a.kind), a.a.to_string(),
                       a.b.to_string());
}

class NseCorporateActions : public ::testing::Test {
  protected:
    // The book starts on 1 April 2022. With the day fixed in June 2025, a plan without earlier
    // trades or lots therefore spans four years, 2022 to 2025.
    NseCorporateActions() {
        install_book(app_, test::make_book(test::book_request("Nse Holder", false, "ABCDE1234F",
                                                              d(2022, 4, 1))));
        // Clears what installing the book may have reported, so later checks see only the text of
        // their own steps.
        app_.status_log.clear();
        app_.status_line.clear();
    }

    Book& book() { return *app_.book; }
    void sql(std::string_view text) { test::run_sql(book().db, text); }

    // One trade on the given day in a broker account of the book.
    void trade_on(std::string_view date) {
        // A second call finds the broker account already there and leaves it, so every trade hangs
        // on the same one.
        sql("INSERT OR IGNORE INTO broker_accounts(broker, client_code, account_id) "
            "SELECT 'ZERODHA', 'AB1234', id FROM accounts ORDER BY id LIMIT 1");
        sql(
            fmt::format("INSERT INTO tradebook(broker_account_id, trade_date, segment, exchange, "
                        "symbol, side, qty, price, trade_id, order_id) SELECT id, '{}', 'EQ', "
                        "'NSE', 'INFY', 'BUY', 10, '1500', 'T-{}', 'O1' FROM broker_accounts",
                        date, date));
    }

    std::vector<CorporateActionWindow> plan(bool force = false) {
        // A query error is recorded as a test failure and gives no windows, so the caller can go
        // on. With force set, this call also changes the book: it empties ca_fetches.
        auto windows = plan_corporate_action_windows(book(), d(2025, 6, 10), force);
        EXPECT_TRUE(windows) << windows.error();
        return windows ? *windows : std::vector<CorporateActionWindow>{};
    }

    // Runs the fetch against the fake with recorded pauses.
    CorporateActionsMessage fetch(const std::vector<CorporateActionWindow>& windows) {
        return fetch_nse_corporate_actions({nse_.origin(), windows}, pauses_.function());
    }

    // Turns a message into comparable text: the error itself, or a fixed marker when it holds
    // batches.
    static std::string error_of(const CorporateActionsMessage& message) {
        const auto* error = std::get_if<std::string>(&message);
        return error ? *error : "<batches>";
    }

    // The frame update over the fake, the pauses recorded.
    void use_frames() {
        ctx_.repaint = RepaintHandle(queue_);
        ctx_.services = shell_.services();
        app_.title_refresh = false;
        // The address and the worker must be set before the first frame, since that frame may
        // already start the fetch.
        app_.service_addresses.nse_site = nse_.origin();
        app_.corporate_actions_worker = paced_corporate_actions_job(pauses_.function());
    }

    void frame() {
        ui_.frame([&] { update_app(app_, ctx_); });
    }

    // Frames until the job's message was taken.
    void frames_until_applied() {
        // The job's message is taken during a frame, so the loop keeps drawing. The limit of 2,000
        // rounds turns a job that never ends into a failed test instead of a hang.
        for (int i = 0; i < 2'000 && app_.corporate_actions_job; ++i) {
            std::this_thread::sleep_for(milliseconds(1));
            frame();
        }
        ASSERT_FALSE(app_.corporate_actions_job);
    }

    // The folder and the fixed day are declared first, so they are in place before App is built
    // and go away after it.
    test::TempDataFolder data_;
    test::FixedToday today_{d(2025, 6, 10)};
    App app_;
    test::FakeNse nse_;
    PauseLog pauses_;
    std::shared_ptr<RepaintQueue> queue_ = std::make_shared<RepaintQueue>([] { return 1000.0; });
    test::FakeShell shell_;
    FrameContext ctx_;
    test::HeadlessUi ui_;
};

TEST_F(NseCorporateActions, PlanningFetchesEachYearUntilAFetchAfterItEndsAndTodayOnce) {
    struct Case {
        const char* name;
        const char* fetches;  // rows of ca_fetches
        bool force;
        std::vector<CorporateActionWindow> due;
    };
    // A past year is done once its fetch date lies after its last day: for the year ending 31
    // March 2025, a fetch on that day leaves it due, one on 1 April settles it. The current year
    // ends in March 2026, so it counts as done only for the day on which it was fetched.
    const Case cases[] = {
        {"nothing fetched", "", false, {year(2022), year(2023), year(2024), year(2025)}},
        {"past year fetched after its 31 March",
         "('2022-04-01','2025-04-01'),('2023-04-01','2024-04-02'),('2024-04-01','2025-04-01')",
         false,
         {year(2025)}},
        {"past year fetched on its 31 March",
         "('2022-04-01','2025-04-01'),('2023-04-01','2024-04-02'),('2024-04-01','2025-03-31')",
         false,
         {year(2024), year(2025)}},
        {"current year fetched today",
         "('2022-04-01','2025-04-01'),('2023-04-01','2024-04-02'),('2024-04-01','2025-04-01'),"
         "('2025-04-01','2025-06-10')",
         false,
         {}},
        {"current year fetched yesterday",
         "('2022-04-01','2025-04-01'),('2023-04-01','2024-04-02'),('2024-04-01','2025-04-01'),"
         "('2025-04-01','2025-06-09')",
         false,
         {year(2025)}},
        {"forced",
         "('2022-04-01','2025-04-01'),('2023-04-01','2024-04-02'),('2024-04-01','2025-04-01'),"
         "('2025-04-01','2025-06-10')",
         true,
         {year(2022), year(2023), year(2024), year(2025)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM ca_fetches");
        // An INSERT with nothing after VALUES is a syntax error, so the case without rows skips
        // it.
        if (*c.fetches) sql(fmt::format("INSERT INTO ca_fetches VALUES {}", c.fetches));
        EXPECT_EQ(plan(c.force), c.due);
        if (c.force) {
            // Forcing does not merely ignore the earlier fetches, it deletes them while planning.
            EXPECT_EQ(test::count_rows(book(), "ca_fetches"), 0);
        }
    }

    // The first year is that of the earlier of the first trade and books_from.
    sql("DELETE FROM ca_fetches");
    // 12 May 2021 lies before books_from and moves the first window back to 2021; the 2023 trade
    // changes nothing.
    trade_on("2021-05-12");
    trade_on("2023-01-02");
    EXPECT_EQ(plan(), (std::vector<CorporateActionWindow>{year(2021), year(2022), year(2023),
                                                          year(2024), year(2025)}));
    // Opening lots count too, by acquisition date. January 2019 belongs to the year that began in
    // April 2018.
    sql("INSERT INTO opening_lots(isin, symbol, qty, acq_date, cost) "
        "VALUES('INE009A01021','INFY',5,'2019-01-15',100)");
    EXPECT_EQ(plan().front(), year(2018));
}

TEST_F(NseCorporateActions, TheStartPlansItsWindowsOrPutsAQueryErrorAloneInTheStatusLine) {
    app_.service_addresses.nse_site = nse_.origin();
    std::vector<CorporateActionWindow> seen;
    std::mutex mutex;
    // Stands in for the fetch: it notes the windows it was given and answers at once with an empty
    // list, so no request is made.
    app_.corporate_actions_worker = [&](CorporateActionsFetch fetch,
                                        JobSender<CorporateActionsMessage> sender, RepaintHandle) {
        {
            // The inner block releases the lock before the message is sent, and the test later
            // reads seen under the same lock.
            std::lock_guard lock(mutex);
            seen = fetch.windows;
        }
        sender.send(std::vector<CorporateActionBatch>{});
    };
    // Every year fetched: nothing due, nothing starts, the status stays.
    sql("INSERT INTO ca_fetches VALUES ('2022-04-01','2025-04-01'),('2023-04-01','2025-04-01'),"
        "('2024-04-01','2025-04-01'),('2025-04-01','2025-06-10')");
    app_.status_line = "as it was";
    start_corporate_actions_fetch(app_, RepaintHandle(), false);
    EXPECT_FALSE(app_.corporate_actions_job);
    EXPECT_EQ(app_.status_line, "as it was");

    // "Update from NSE" forgets the fetched years.
    start_corporate_actions_fetch(app_, RepaintHandle(), true);
    ASSERT_TRUE(app_.corporate_actions_job);
    // No frames run here, so the test takes the message itself; the job stays set until
    // apply_corporate_actions_result has received it.
    for (int i = 0; i < 2'000 && app_.corporate_actions_job; ++i) {
        apply_corporate_actions_result(app_);
        std::this_thread::sleep_for(milliseconds(1));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<CorporateActionWindow>{year(2022), year(2023), year(2024),
                                                            year(2025)}));
    }

    struct Failure {
        const char* name;
        const char* breakage;
        const char* status;
    };
    // The breakages pile up. ca_fetches is still gone in the second case, yet the error names
    // opening_lots, so the earliest date is read before the done test.
    const Failure failures[] = {
        {"the done test", "DROP TABLE ca_fetches", "no such table: ca_fetches"},
        {"the earliest date", "ALTER TABLE opening_lots RENAME TO opening_lots_gone",
         "no such table: opening_lots"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        sql(f.breakage);
        app_.status_line = "before";
        const size_t logged = app_.status_log.size();
        start_corporate_actions_fetch(app_, RepaintHandle(), false);
        EXPECT_FALSE(app_.corporate_actions_job);
        EXPECT_EQ(app_.status_line, f.status);
        EXPECT_EQ(app_.status_log.size(), logged);
    }
}

TEST_F(NseCorporateActions, SubjectsBecomeBonusesSplitsAndConsolidations) {
    struct Case {
        const char* subject;
        std::vector<std::string> actions;
    };
    // The two face values decide the kind: falling from 10 to 2 is a split, rising from 2 to 10 a
    // consolidation, whatever word the subject uses. They are kept as written, so 10:2 does not
    // become 5:1. Equal values, a zero, or a missing To between them give no action, and one
    // subject can give two.
    const Case cases[] = {
        {"Bonus 1:2", {"BONUS 1:2"}},
        {"Bonus issue 2:1", {"BONUS 2:1"}},
        {"Bonus Issue 3 : 4 (Record Date 01/02)", {"BONUS 3:4"}},
        {"Face Value Split (Sub-Division) - From Rs 10/- Per Share To Rs 2/- Per Share",
         {"SPLIT 10:2"}},
        {"Consolidation of shares from Rs 1 to Rs 10", {"CONSOLIDATION 1:10"}},
        {"Face Value Split From Rs 2 to Rs 10", {"CONSOLIDATION 2:10"}},
        {"Sub-Division from Rs 5 to Re 1", {"SPLIT 5:1"}},
        {"Split from Rs 10.50 to Rs 5.25", {"SPLIT 10.50:5.25"}},
        {"Bonus 1:1 And Face Value Split From Rs 10 To Rs 5", {"BONUS 1:1", "SPLIT 10:5"}},
        {"Face Value Split From Rs 10 Rs 2", {}},
        {"Face Value Split From Rs 10 To Rs 10", {}},
        {"Face Value Split From Rs 10 To Rs 0", {}},
        {"Bonus 0:1", {}},
        {"Bonus issue", {}},
        {"Dividend - Rs 5 Per Share", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // The blanks around symbol and subject must be trimmed, and the month is read in either
        // letter case: Jun and jun give the same day.
        const nlohmann::json listed = {{"symbol", " TCS "},
                                       {"subject", std::string("  ") + c.subject + " "},
                                       {"exDate", "05-Jun-2024"},
                                       {"recDate", "05-jun-2024"}};
        std::vector<std::string> got;
        for (const CorporateAction& action : listed_corporate_actions(listed)) {
            got.push_back(ratio(action));
            EXPECT_EQ(action.symbol, "TCS");
            EXPECT_EQ(action.subject, c.subject);
            EXPECT_EQ(action.ex_date, d(2024, 6, 5));
            EXPECT_EQ(action.record_date, d(2024, 6, 5));
            EXPECT_EQ(action.into_symbol, "");
        }
        EXPECT_EQ(got, c.actions);
    }

    struct Object {
        const char* name;
        nlohmann::json object;
        size_t actions;
        bool record_date;
    };
    // A symbol that is non-blank text and a readable ex-date are required; without them the item
    // gives no action and no error. The record date is optional: a dash leaves it unset and the
    // action stays.
    const Object objects[] = {
        {"no record date",
         {{"symbol", "A"}, {"subject", "Bonus 1:1"}, {"exDate", "01-Jul-2024"}},
         1,
         false},
        {"record date not a date",
         {{"symbol", "A"}, {"subject", "Bonus 1:1"}, {"exDate", "01-Jul-2024"}, {"recDate", "-"}},
         1,
         false},
        {"ex-date not a date",
         {{"symbol", "A"}, {"subject", "Bonus 1:1"}, {"exDate", "2024-07-01"}},
         0,
         false},
        {"no symbol",
         {{"symbol", "  "}, {"subject", "Bonus 1:1"}, {"exDate", "01-Jul-2024"}},
         0,
         false},
        {"a symbol that is not text",
         {{"symbol", 42}, {"subject", "Bonus 1:1"}, {"exDate", "01-Jul-2024"}},
         0,
         false},
    };
    for (const Object& o : objects) {
        SCOPED_TRACE(o.name);
        const std::vector<CorporateAction> actions = listed_corporate_actions(o.object);
        ASSERT_EQ(actions.size(), o.actions);
        if (!actions.empty()) {
            EXPECT_EQ(actions[0].record_date.has_value(), o.record_date);
        }
    }
}

TEST_F(NseCorporateActions, DecimalsInTextKeepTheirOrderAndFractions) {
    struct Case {
        const char* text;
        std::vector<std::string> numbers;
    };
    // A run with two points, such as 1.2.3, is dropped whole and not cut into pieces. A point
    // counts only between digits: "10." gives 10 and ".5" gives 5.
    const Case cases[] = {
        {"Rs 10.50 to Rs 2", {"10.50", "2"}},
        {"1.2.3 and 4", {"4"}},
        {"Rs 10. per share", {"10"}},
        {"Re.1/- .5", {"1", "5"}},
        {"no numbers", {}},
        {"3:4", {"3", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (const Decimal& n : decimals_in_text(c.text)) got.push_back(n.to_string());
        EXPECT_EQ(got, c.numbers);
    }
}

TEST_F(NseCorporateActions, TheFetchWarmsUpThenPacesOneRequestPerWindow) {
    EXPECT_EQ(corporate_actions_pause(0), milliseconds(1'500));
    // From step 1 on the pause is 2,500 plus the step times 397, that product taken modulo 2,000:
    // step 5 gives 1,985 + 2,500. Step 0 has its own value and comes between the home page and the
    // first window.
    EXPECT_EQ(corporate_actions_pause(5), milliseconds(4'485));
    EXPECT_EQ(corporate_actions_pause(6), milliseconds(2'882));  // 2,382 mod 2,000 + 2,500

    nse_.list({"TCS", "Bonus 1:1", "15-Jun-2022", "16-Jun-2022"});
    nse_.list({"INFY", "Face Value Split From Rs 10 To Rs 5", "02-Jan-2024", ""});
    // Falls in the same year as the INFY entry, 2023, but is neither split nor bonus, so that
    // batch still holds one action.
    nse_.list({"WIPRO", "Dividend", "03-Jan-2024", ""});
    const auto message = fetch({year(2022), year(2023), year(2024), year(2025)});
    ASSERT_EQ(error_of(message), "<batches>");
    const auto& batches = std::get<std::vector<CorporateActionBatch>>(message);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[0].from, d(2022, 4, 1));
    EXPECT_EQ(batches[0].to, d(2023, 3, 31));
    ASSERT_EQ(batches[0].actions.size(), 1u);
    EXPECT_EQ(ratio(batches[0].actions[0]), "BONUS 1:1");
    EXPECT_EQ(batches[0].actions[0].record_date, d(2022, 6, 16));
    ASSERT_EQ(batches[1].actions.size(), 1u);
    EXPECT_EQ(batches[1].actions[0].symbol, "INFY");
    // A window without actions still gives a batch, which carries the dates needed to mark its
    // year as fetched.
    EXPECT_TRUE(batches[2].actions.empty());
    EXPECT_TRUE(batches[3].actions.empty());
    EXPECT_EQ(pauses_.pauses, (std::vector<int64_t>{1'500, 2'897, 3'294, 3'691}));

    const auto home = nse_.home_requests();
    // The home page is asked for once per run; its cookie serves the four requests that follow.
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0].header("User-Agent"), NSE_USER_AGENT);
    EXPECT_EQ(home[0].header("Accept-Language"), "en-US,en;q=0.9");
    const auto api = nse_.api_requests();
    ASSERT_EQ(api.size(), 4u);
    EXPECT_EQ(api[1].param("from_date"), "01-04-2023");
    EXPECT_EQ(api[1].param("to_date"), "31-03-2024");
    EXPECT_EQ(nse_.refused(), 0) << "every request carried the cookie and the headers";

    // Without the warm-up the interface does not answer.
    HttpAgent cold({.timeout = milliseconds(5'000), .keep_cookies = true});
    // Cookies are enabled, but this agent never called the home page and has none to send. The
    // headers are supplied so that the cookie is what is lacking.
    auto refused =
        cold.get(nse_.origin() + test::FakeNse::API_PATH +
                     "?index=equities&from_date=01-04-2023&to_date=31-03-2024",
                 {{"User-Agent", std::string(NSE_USER_AGENT)},
                  {"Accept", "application/json, text/plain, */*"},
                  {"Referer", nse_.origin() + "/companies-listing/corporate-filings-actions"}},
                 1 << 20);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(nse_.refused(), 1);
}

TEST_F(NseCorporateActions, AnyFailureGivesOnlyItsErrorText) {
    std::string closed;
    {
        test::FakeNse gone;
        // Only the address is kept; its server is destroyed at the end of this block, so the fetch
        // below finds nobody there.
        closed = gone.origin();
    }
    const auto unreachable =
        fetch_nse_corporate_actions({closed, {year(2024)}}, pauses_.function());
    // The rest of the text depends on the system, so only its start is fixed and the next check
    // asks that some reason follows.
    EXPECT_TRUE(error_of(unreachable).starts_with("could not reach 127.0.0.1: "))
        << error_of(unreachable);
    EXPECT_GT(error_of(unreachable).size(), std::string("could not reach 127.0.0.1: ").size());
    // The run ended at the home page, before the first pause was due.
    EXPECT_TRUE(pauses_.pauses.empty());

    nse_.answer_status(d(2023, 4, 1), 403);
    // A valid entry in the first window: its batch must not show in the result once the third
    // window fails.
    nse_.list({"TCS", "Bonus 1:1", "15-Jun-2021", ""});
    EXPECT_EQ(error_of(fetch({year(2021), year(2022), year(2023), year(2024)})),
              "NSE answered 403 for 2023-04-01 to 2024-03-31; try again later");
    EXPECT_EQ(nse_.api_requests().size(), 3u) << "the fourth window is not asked for";

    struct Body {
        const char* name;
        const char* body;
        const char* starts;
    };
    // The bodies fail in different ways: no JSON, JSON of the wrong type, a list with the wrong
    // items, and bytes that are not UTF-8, where 0xff can never occur. Only the start is compared,
    // because the JSON parser adds details of its own.
    const Body bodies[] = {
        {"HTML", "<html>Access Denied</html>",
         "NSE did not send a list of corporate actions: [json.exception.parse_error"},
        {"an object", R"({"data":[]})",
         "NSE did not send a list of corporate actions: expected an array of objects, got object"},
        {"a list of numbers", "[1,2]",
         "NSE did not send a list of corporate actions: item 1 is number, not an object"},
        {"not UTF-8", "[\"\xff\"]", "NSE corporate actions: the answer is not UTF-8 text"},
    };
    for (const Body& b : bodies) {
        SCOPED_TRACE(b.name);
        nse_.answer_body(d(2024, 4, 1), b.body);
        const std::string error = error_of(fetch({year(2024)}));
        EXPECT_TRUE(error.starts_with(b.starts)) << error;
    }

    // An empty answer is not a failure: the window counts as fetched, with no actions.
    nse_.answer_empty(d(2024, 4, 1));
    const auto empty = fetch({year(2024)});
    ASSERT_EQ(error_of(empty), "<batches>");
    const auto& batches = std::get<std::vector<CorporateActionBatch>>(empty);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].from, d(2024, 4, 1));
    EXPECT_TRUE(batches[0].actions.empty());
}

// The whole road: a frame starts the fetch against the fake, a later frame
// applies its message to the book.
TEST_F(NseCorporateActions, AFetchStartedByAFrameIsWrittenByALaterOne) {
    use_frames();
    nse_.list({"TCS", "Bonus 1:1", "15-Jun-2022", "16-Jun-2022"});
    nse_.list({"INFY", "Face Value Split From Rs 10 To Rs 5", "02-Jan-2024", ""});
    frame();
    ASSERT_TRUE(app_.corporate_actions_job);
    EXPECT_EQ(app_.status_line, "Fetching splits and bonuses from NSE\u2026");
    frames_until_applied();

    // A missing record date is turned into a dash, because the columns are read into plain
    // strings.
    auto rows =
        book()
            .db.query_all<std::tuple<std::string, std::string, std::string, std::string,
                                     std::string, std::string>>(
                "SELECT symbol, ex_date, IFNULL(record_date,'-'), kind, a || ':' || b, source "
                "FROM corporate_actions ORDER BY ex_date");
    ASSERT_TRUE(rows) << rows.error();
    using Row =
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    EXPECT_EQ(*rows, (std::vector<Row>{{"TCS", "2022-06-15", "2022-06-16", "BONUS", "1:1", "NSE"},
                                       {"INFY", "2024-01-02", "-", "SPLIT", "10:5", "NSE"}}));
    auto fetched = book().db.query_all<std::tuple<std::string, std::string>>(
        "SELECT fy_start, fetched_on FROM ca_fetches ORDER BY fy_start");
    ASSERT_TRUE(fetched);
    using Fetch = std::tuple<std::string, std::string>;
    // Only 2022 and 2023 brought entries, yet all four years are marked, each with the fixed day.
    EXPECT_EQ(*fetched, (std::vector<Fetch>{{"2022-04-01", "2025-06-10"},
                                            {"2023-04-01", "2025-06-10"},
                                            {"2024-04-01", "2025-06-10"},
                                            {"2025-04-01", "2025-06-10"}}));
    EXPECT_TRUE(app_.status_line.starts_with("Corporate actions updated from NSE; "))
        << app_.status_line;
    EXPECT_EQ(app_.status_log.front(), "Corporate actions: 4 year(s) fetched from NSE");

    // Every year is done now: the next automatic consideration starts nothing.
    app_.auto_corporate_actions_done = false;
    frame();
    EXPECT_FALSE(app_.corporate_actions_job);
}

TEST_F(NseCorporateActions, AFailedWindowWritesNothingForTheRun) {
    use_frames();
    // Puts the first window at April 2021, so the 403 strikes the third of five.
    trade_on("2021-05-12");
    nse_.list({"TCS", "Bonus 1:1", "15-Jun-2021", ""});
    nse_.answer_status(d(2023, 4, 1), 403);
    frame();
    frames_until_applied();
    EXPECT_EQ(app_.status_line,
              "Corporate actions not updated: NSE answered 403 for 2023-04-01 to 2024-03-31; try "
              "again later");
    // The entry of the first window had arrived but is not kept. No year is marked either, so the
    // next plan asks for all of them again.
    EXPECT_EQ(test::count_rows(book(), "corporate_actions"), 0);
    EXPECT_EQ(test::count_rows(book(), "ca_fetches"), 0);
}

}  // namespace
}  // namespace qm
