// The download session frame by frame, with a recording view in place of
// the page and the real importer, planner and download index on a
// temporary book: what each message does to the log, the stage and the
// pump's answer, the login check's timing, the Console's own steps and the
// PAN question.
#include "browser/browser_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brokers/back_office/back_office_automation.h"
#include "brokers/back_office/fyers_downloads.h"
#include "brokers/zerodha_console/console_scripts.h"
#include "browser/download_index.h"
#include "db/book.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

const Date TODAY = make_date(2024, 6, 16);
const std::string PART_YEAR = "2024\n2024-04-01\n2024-06-15\n";
const std::string TRADEBOOK_LABEL = "FY 2024-25 trade book (01-04-2024 to 15-06-2024)";
const std::string LEDGER_LABEL = "FY 2024-25 ledger (01-04-2024 to 15-06-2024)";

// A Fyers trade book of one fill in May 2024, as the page delivers it.
std::string tradebook_file(const std::string& client = "AB1234") {
    test::FyersJsonFill fill;
    fill.trade_date_time = "1715744100000";  // 15 May 2024 09:05 in India
    return "FILE\nTRADEBOOK\n" + PART_YEAR + client + "\n" + test::fyers_tradebook_json({fill});
}

// A Fyers funds ledger of the client with a month of movements.
std::string ledger_file(const std::string& client = "AB1234") {
    return "FILE\nLEDGER\n" + PART_YEAR + client + "\n" +
           test::fyers_ledger_report(test::fyers_ledger_heading("Client ID," + client),
                                     test::fyers_ledger_sample_lines());
}

// A broker browser as open_broker_browser leaves it, on a recording view,
// with a repaint clock the test moves.
class BrowserSession : public ::testing::Test {
  protected:
    void open(const std::string& broker, const std::string& saved_client,
              const std::string& folder) {
        auto state = std::make_shared<BrowserPageState>();
        state->current_url = start_url(broker);
        auto view = std::make_unique<RecordingWebView>(data_.path() / "browser", state->current_url,
                                                       WebViewHandlers{});
        view_ = view.get();
        browser_.broker_code = broker;
        browser_.client_code = saved_client;
        browser_.view = std::move(view);
        browser_.page_state = state;
        browser_.session.emplace(data_.path() / "downloads" / folder);
        browser_.start_url = state->current_url;
        browser_.repaint = RepaintHandle(queue_);
        browser_.service_addresses.fyers_domain = "fyers.test";
        browser_.service_addresses.fyers_reports_api = "https://api.fyers.test/reports/";
    }
    void open_fyers(const std::string& saved_client = "ab1234") {
        open("FYERS", saved_client, "fyers");
    }
    static std::string start_url(const std::string& broker) {
        return broker == "ZERODHA" ? "https://console.zerodha.test/dashboard"
                                   : "https://login.fyers.test/";
    }

    void post(const std::string& message) { state().queued_messages.push_back(message); }
    bool pump() { return pump_browser_session(browser_, book_, book_.pan, book_.name); }
    // Posts the messages and runs one frame.
    bool frame(const std::vector<std::string>& messages) {
        for (const std::string& message : messages) post(message);
        return pump();
    }
    // A Fyers session logged in and planned up to the download script.
    void downloading() {
        open_fyers();
        state().loading = false;
        ASSERT_FALSE(frame({"LOGGEDIN"}));
        ASSERT_FALSE(frame({"CLIENT\nAB1234\n2024"}));
        ASSERT_EQ(session().stage, BrowserStage::Downloading);
    }

    BrowserPageState& state() { return *browser_.page_state; }
    qm::BrowserSession& session() { return *browser_.session; }
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const SessionLogLine& line : browser_.session->log) texts.push_back(line.text);
        return texts;
    }
    std::vector<std::string> evaluations() const {
        std::vector<std::string> scripts;
        for (const std::string& call : view_->calls()) {
            if (call.starts_with("evaluate ")) scripts.push_back(call.substr(9));
        }
        return scripts;
    }
    std::vector<std::string> loads() const {
        std::vector<std::string> urls;
        for (const std::string& call : view_->calls()) {
            if (call.starts_with("load ")) urls.push_back(call.substr(5));
        }
        return urls;
    }
    int64_t count(const std::string& sql) {
        auto n = book_.db.query_one<int64_t>(sql);
        return n && *n ? **n : -1;
    }

    test::TempDataFolder data_;
    test::FixedToday today_{TODAY};
    Book book_ = test::make_book(test::book_request("Asha Rao"));
    double clock_ = 100.0;
    std::shared_ptr<RepaintQueue> queue_ =
        std::make_shared<RepaintQueue>([this] { return clock_; });
    BrokerBrowser browser_;
    RecordingWebView* view_ = nullptr;
};

TEST_F(BrowserSession, FyersLoginPlansAndTwoFilesAndDoneInOneFrameEndOnce) {
    downloading();
    const std::vector<std::string> scripts = evaluations();
    // LOGGEDIN came before any login check: the client script, the download.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0],
              build_fyers_client_script({"fyers.test", "https://api.fyers.test/reports/"}));
    EXPECT_NE(scripts[1].find("['TRADEBOOK', 2024, '2024-04-01', '2024-06-15']"),
              std::string::npos);
    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{
                  "--- FYERS ab1234: logged in",
                  "Logged in as AB1234. To download (2): " + TRADEBOOK_LABEL + "; " + LEDGER_LABEL,
              }));

    // Both files and DONE in one frame, handled in order; true once.
    EXPECT_TRUE(frame({tradebook_file(), ledger_file(), "DONE", "LOG\nlate"}));
    EXPECT_EQ(session().stage, BrowserStage::Finished);
    EXPECT_EQ(session().files_downloaded, 2u);
    const std::vector<std::string> log = log_texts();
    ASSERT_EQ(log.size(), 5u);
    const fs::path folder = data_.path() / "downloads" / "fyers";
    EXPECT_EQ(log[2], TRADEBOOK_LABEL + ": 1 rows → " +
                          (folder / "tradebook-AB1234-2024-25-20240401-20240615.json").string() +
                          "; imported 1 new, 0 already present");
    EXPECT_TRUE(log[3].starts_with(LEDGER_LABEL + ": ")) << log[3];
    EXPECT_EQ(log[4], "Done: 2 file(s) downloaded and imported (kept in " + folder.string() + ")");
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks WHERE broker='FYERS' AND "
                    "client_code='AB1234' AND fy=2024 AND covered_to='2024-06-15'"),
              2);
    // Finished: later messages go unread, and nothing more is returned.
    EXPECT_FALSE(frame({"ERR\nboom", tradebook_file()}));
    EXPECT_EQ(log_texts().size(), 5u);
}

// How the run ends: the pump is true only when the page's own end (DONE,
// ERR, a message failing its parse or check) comes after imported files.
TEST_F(BrowserSession, OnlyThePagesEndAfterImportsAsksForARebuild) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // frames' messages before the end
        std::string end;
        bool expected;
        std::string last_line;
    };
    const std::vector<Case> cases{
        {"DONE without files",
         {},
         "DONE",
         false,
         "Done: 0 file(s) downloaded and imported (kept in "},
        {"ERR after two imports",
         {tradebook_file(), ledger_file()},
         "ERR\nFyers is down",
         true,
         "FAILED — Fyers is down"},
        {"a malformed message after an import",
         {tradebook_file()},
         "FILE\nLEDGER\n2024",
         true,
         "FAILED — malformed file message"},
        {"an unexpected keyword after an import",
         {tradebook_file()},
         "SURVEYED",
         true,
         "FAILED — unexpected message from the page: SURVEYED"},
        {"a file of another client after an import",
         {tradebook_file()},
         tradebook_file("ZZ9999"),
         true,
         "FAILED — " + TRADEBOOK_LABEL + ": the file is for another client"},
        {"ERR without files", {}, "ERR\nno session", false, "FAILED — no session"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh book, so that every case plans the same two downloads.
        book_ = test::make_book(test::book_request("Holder " + std::to_string(++n)));
        browser_ = BrokerBrowser{};
        downloading();
        for (const std::string& message : c.before) EXPECT_FALSE(frame({message}));
        EXPECT_EQ(frame({c.end}), c.expected);
        EXPECT_EQ(session().stage, BrowserStage::Finished);
        EXPECT_TRUE(log_texts().back().starts_with(c.last_line)) << log_texts().back();
        EXPECT_FALSE(pump());
    }
}

TEST_F(BrowserSession, ARefusedScriptFailsTheSessionWithoutARebuild) {
    // The refusal comes through the completion, a frame after the script.
    downloading();
    EXPECT_FALSE(frame({tradebook_file(), ledger_file()}));
    ASSERT_EQ(session().files_downloaded, 2u);
    view_->completions().back()(fail("SyntaxError: Unexpected token"));
    EXPECT_FALSE(pump());
    EXPECT_EQ(session().stage, BrowserStage::Finished);
    EXPECT_EQ(log_texts().back(),
              "FAILED — could not run the download in the page: SyntaxError: Unexpected token");
    EXPECT_TRUE(session().log.back().warning);
    EXPECT_FALSE(frame({"DONE"}));

    // A completion from before a reset lands nowhere.
    view_->completions()[1](fail("late"));
    reset_browser_session(browser_);
    EXPECT_FALSE(pump());
    EXPECT_EQ(session().stage, BrowserStage::WaitingForLogin);
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(BrowserSession, ARefusalReportedInTheSameFrameFailsAtOnce) {
    // A view whose completion comes inside evaluate.
    class RefusingView : public RecordingWebView {
      public:
        using RecordingWebView::RecordingWebView;
        void evaluate(const std::string& script, EvaluateDone done) override {
            RecordingWebView::evaluate(script, {});
            if (done && script.find("clientId") != std::string::npos) done(fail("no frame"));
        }
    };
    open_fyers();
    browser_.view = std::make_unique<RefusingView>(data_.path() / "b", "x", WebViewHandlers{});
    state().loading = false;
    EXPECT_FALSE(frame({"LOGGEDIN"}));
    EXPECT_FALSE(frame({"CLIENT\nAB1234\n2024"}));
    EXPECT_EQ(session().stage, BrowserStage::Finished);
    EXPECT_EQ(log_texts().back(), "FAILED — could not run the download in the page: no frame");
}

TEST_F(BrowserSession, ClientChecksAndEmptyReports) {
    // Another client than the saved one.
    open_fyers("ab1234");
    state().loading = false;
    EXPECT_FALSE(frame({"LOGGEDIN", "CLIENT\nCD5678\n2024"}));
    EXPECT_EQ(log_texts().back(),
              "FAILED — logged in as CD5678, but this broker is saved as ab1234; log in as ab1234 "
              "or change it under Setup → Brokers");
    EXPECT_EQ(session().stage, BrowserStage::Finished);

    // EMPTY, and a ledger FILE whose rows are all opening balances (0
    // rows), are both recorded with 0 rows and nothing is saved.
    browser_ = BrokerBrowser{};
    downloading();
    test::FyersLedgerLine opening;
    opening.type = "Opening Balance";
    opening.narration = "Opening Balance";
    const std::string only_opening =
        "FILE\nLEDGER\n" + PART_YEAR + "AB1234\n" +
        test::fyers_ledger_report(test::fyers_ledger_heading("Client ID,AB1234"), {opening});
    EXPECT_FALSE(frame({"EMPTY\nTRADEBOOK\n" + PART_YEAR, only_opening}));
    EXPECT_EQ(log_texts()[2], TRADEBOOK_LABEL + ": nothing there");
    EXPECT_EQ(log_texts()[3], LEDGER_LABEL + ": nothing there");
    EXPECT_EQ(session().files_downloaded, 0u);
    EXPECT_FALSE(fs::exists(data_.path() / "downloads" / "fyers"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks WHERE rows=0 AND client_code='AB1234' "
                    "AND covered_to='2024-06-15'"),
              2);
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
}

TEST_F(BrowserSession, AnImportErrorIsAWarningAndThePeriodStaysUnrecorded) {
    downloading();
    // The store refuses the trade book's rows.
    ASSERT_TRUE(
        book_.db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON tradebook "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    EXPECT_FALSE(frame({tradebook_file()}));
    const SessionLogLine& line = session().log.back();
    EXPECT_TRUE(line.warning);
    EXPECT_TRUE(line.text.starts_with(TRADEBOOK_LABEL + ": saved as ")) << line.text;
    EXPECT_NE(line.text.find(", but the import FAILED — "), std::string::npos) << line.text;
    EXPECT_NE(line.text.find("disk full"), std::string::npos) << line.text;
    EXPECT_EQ(session().files_downloaded, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks"), 0);
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
    // DONE then asks for no rebuild.
    EXPECT_FALSE(frame({"DONE"}));
}

TEST_F(BrowserSession, LoginCheckRunsEveryTwoSecondsOnlyWhileWaitingAndIdle) {
    open_fyers();
    const std::string check =
        build_fyers_login_check({"fyers.test", "https://api.fyers.test/reports/"});
    EXPECT_FALSE(pump());  // loading
    EXPECT_TRUE(evaluations().empty());
    state().loading = false;
    pump();
    EXPECT_EQ(evaluations(), std::vector<std::string>{check});
    clock_ += 1.9;
    pump();
    EXPECT_EQ(evaluations().size(), 1u);
    EXPECT_TRUE(queue_->seconds_until_due().has_value());
    clock_ += 0.1;
    pump();
    EXPECT_EQ(evaluations().size(), 2u);
    // The frame that starts a script runs no check, nor does a later one
    // past the waiting stage.
    clock_ += 5;
    frame({"LOGGEDIN"});
    ASSERT_EQ(evaluations().size(), 3u);
    EXPECT_EQ(evaluations().back(),
              build_fyers_client_script({"fyers.test", "https://api.fyers.test/reports/"}));
    clock_ += 5;
    pump();
    EXPECT_EQ(evaluations().size(), 3u);
    // LOGGEDIN again while identifying only sets the flag.
    state().logged_in = false;
    frame({"LOGGEDIN"});
    EXPECT_TRUE(state().logged_in);
    EXPECT_EQ(evaluations().size(), 3u);
    EXPECT_EQ(session().stage, BrowserStage::IdentifyingClient);

    // Dhan and Angel One run their own checks on the same timer.
    for (const char* broker : {"DHAN", "ANGELONE"}) {
        SCOPED_TRACE(broker);
        browser_ = BrokerBrowser{};
        open(broker, "ab1234", broker);
        state().loading = false;
        for (int i = 0; i < 3; ++i, clock_ += 3) pump();
        ASSERT_EQ(evaluations().size(), 3u);
        BackOfficeAddresses addresses;
        addresses.start_host = start_page_host(browser_.start_url);
        EXPECT_EQ(evaluations().front(), find_broker_automation(broker)->login_check(addresses));
        EXPECT_EQ(session().stage, BrowserStage::WaitingForLogin);
    }
    // Another broker has no session to drive.
    browser_ = BrokerBrowser{};
    open("UPSTOX", "", "upstox");
    state().loading = false;
    EXPECT_FALSE(frame({"DONE"}));
    EXPECT_TRUE(evaluations().empty());
    EXPECT_EQ(state().queued_messages.size(), 1u);
}

TEST_F(BrowserSession, PanQuestionHoldsTheClientUntilAnswered) {
    open_fyers("");
    state().loading = false;
    EXPECT_FALSE(frame({"LOGGEDIN"}));
    EXPECT_FALSE(frame({"CLIENT\nAB1234\n2024", "LOG\nafter"}));
    EXPECT_EQ(session().stage, BrowserStage::AwaitingAnswer);
    EXPECT_EQ(session().resume_stage, BrowserStage::IdentifyingClient);
    EXPECT_EQ(session().question,
              "No client ID is saved for this broker. Is AB1234 an account of Asha Rao (PAN "
              "ABCDEXXXXF)?");
    EXPECT_EQ(session().client_code, "AB1234");
    EXPECT_EQ(session().held_messages,
              (std::vector<std::string>{"CLIENT\nAB1234\n2024", "LOG\nafter"}));
    EXPECT_FALSE(frame({"LOG\nlater"}));
    EXPECT_EQ(session().held_messages.size(), 3u);
    EXPECT_EQ(log_texts().size(), 1u);

    // "Yes", as the page answers it: the client confirmed, the held
    // messages first in the queue, the stage resumed.
    session().confirmed_client = session().client_code;
    session().stage = session().resume_stage;
    session().question.reset();
    state().queued_messages = std::move(session().held_messages);
    session().held_messages.clear();
    EXPECT_FALSE(pump());
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
    EXPECT_TRUE(log_texts()[1].starts_with("Logged in as AB1234. To download (2): "));
    EXPECT_EQ(log_texts()[2], "after");
    EXPECT_EQ(log_texts()[3], "later");

    // The confirmed client survives a reset and is not asked about again.
    reset_browser_session(browser_);
    EXPECT_EQ(session().confirmed_client, "AB1234");
    EXPECT_FALSE(frame({"LOGGEDIN", "CLIENT\nab1234\n2024"}));
    EXPECT_FALSE(session().question.has_value());
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
}

// Zerodha Console: the logged-in flag opens the trade-book page, its load
// starts the survey, and SURVEYED twice leads to the downloads.
TEST_F(BrowserSession, ConsoleOpensTheTradeBookSurveysAndPlans) {
    open("ZERODHA", "ab1234", "zerodha");
    browser_.service_addresses.console_site_root = "https://console.zerodha.test/";
    state().loading = false;
    EXPECT_FALSE(pump());
    EXPECT_TRUE(evaluations().empty());
    EXPECT_TRUE(loads().empty());
    state().logged_in = true;
    EXPECT_FALSE(pump());
    EXPECT_EQ(log_texts(), std::vector<std::string>{
                               "--- ZERODHA ab1234: logged in; opening Reports → Tradebook"});
    EXPECT_EQ(loads(), std::vector<std::string>{"https://console.zerodha.test/reports/tradebook"});
    EXPECT_EQ(session().stage, BrowserStage::OpeningTradebook);

    // Not yet there, or still loading: nothing. Loaded, query allowed: the
    // survey without segments.
    state().current_url = "https://console.zerodha.test/reports/tradebookx";
    pump();
    state().current_url = "https://console.zerodha.test/reports/tradebook?segment=EQ";
    state().loading = true;
    pump();
    EXPECT_TRUE(evaluations().empty());
    state().loading = false;
    pump();
    EXPECT_EQ(evaluations(), std::vector<std::string>{build_console_survey_script({})});
    EXPECT_EQ(session().stage, BrowserStage::IdentifyingClient);

    // SURVEYED in IdentifyingClient starts the survey even when the book
    // needs nothing counted... here every segment still needs its years.
    EXPECT_FALSE(frame({"CLIENT\nAB1234", "SURVEYED"}));
    EXPECT_EQ(session().client_code, "AB1234");
    EXPECT_EQ(session().stage, BrowserStage::Surveying);
    EXPECT_EQ(log_texts().back(), "Logged in as AB1234; counting new trades…");
    EXPECT_NE(evaluations().back().find("'EQ', true, 'Equity'"), std::string::npos);

    // COUNTS replace a segment's entry; the next SURVEYED plans from them.
    EXPECT_FALSE(frame({"COUNTS\nEQ\n2023=4", "COUNTS\nEQ\n2024=3"}));
    EXPECT_EQ(session().console_counts, (ConsoleCounts{{"EQ", {{2024, 3}}}}));
    EXPECT_FALSE(frame({"SURVEYED"}));
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
    EXPECT_TRUE(log_texts().back().starts_with("To download (")) << log_texts().back();
    EXPECT_NE(log_texts().back().find("FY 2024-25 Equity trade book"), std::string::npos);

    // LOGGEDIN is not a Console message.
    EXPECT_FALSE(frame({"LOGGEDIN"}));
    EXPECT_EQ(log_texts().back(), "FAILED — unexpected message from the page: LOGGEDIN");
}

TEST_F(BrowserSession, ConsoleSurveyStartsThoughNothingIsFound) {
    // Every segment's trade book is in the index through yesterday.
    for (const char* segment : {"EQ", "FO", "COM", "CDS", "MF", "EQX"}) {
        for (int32_t fy = CONSOLE_FIRST_YEAR; fy <= 2024; ++fy) {
            const DownloadPeriod period{
                make_date(fy, 4, 1), fy == 2024 ? make_date(2024, 6, 15) : make_date(fy + 1, 3, 31),
                fy};
            ASSERT_TRUE(record_download_check(book_, "ZERODHA", "AB1234", DownloadReport::Tradebook,
                                              segment, period, 0, TODAY));
        }
    }
    ASSERT_TRUE(plan_console_survey(book_, "AB1234", TODAY)->empty());
    open("ZERODHA", "ab1234", "zerodha");
    session().stage = BrowserStage::IdentifyingClient;
    state().loading = false;
    EXPECT_FALSE(frame({"CLIENT\nAB1234", "SURVEYED"}));
    EXPECT_EQ(session().stage, BrowserStage::Surveying);
    EXPECT_EQ(evaluations(), std::vector<std::string>{build_console_survey_script({})});
    // The survey's own SURVEYED plans with no counts: no trade book, the
    // year's funds statement.
    EXPECT_FALSE(frame({"SURVEYED"}));
    EXPECT_TRUE(session().console_counts.empty());
    EXPECT_EQ(session().stage, BrowserStage::Downloading);
    EXPECT_EQ(log_texts().back(),
              "To download (1): FY 2024-25 funds statement (01-04-2024 to 15-06-2024)");
}

TEST_F(BrowserSession, ConsoleFileOfAnotherClientIsRefused) {
    open("ZERODHA", "ab1234", "zerodha");
    session().stage = BrowserStage::Downloading;
    session().client_code = "AB1234";
    state().loading = false;
    const std::string csv = test::zerodha_ledger_csv(
        test::generated_zerodha_ledger(3, make_date(2024, 4, 2), make_date(2024, 6, 10)));
    EXPECT_FALSE(frame({"FILE\nLEDGER\nEQ\n2024\n2024-04-01\n2024-06-15\nCD5678\n" + csv}));
    EXPECT_EQ(log_texts().back(),
              "FAILED — FY 2024-25 funds statement (01-04-2024 to 15-06-2024): the file is for "
              "another client");
    EXPECT_FALSE(fs::exists(data_.path() / "downloads" / "zerodha" /
                            "ledger-CD5678-2024-25-20240401-20240615.csv"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM download_checks"), 0);
}

}  // namespace
}  // namespace qm
