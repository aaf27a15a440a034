// Angel One downloads: the base64 payload decoder and the verifier on
// generated workbooks; the login check, client and download scripts in the
// real web view under Xvfb against a fake Angel One application; and one
// whole session importing into a test book. Waits run at a small time
// scale.
#include "brokers/back_office/angelone_downloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "browser/browser_session.h"
#include "browser/download_index.h"
#include "browser/page_messages.h"
#include "browser/page_script.h"
#include "db/broker_registry.h"
#include "support/angel_one_workbooks.h"
#include "support/fake_angelone_site.h"
#include "support/session_rig.h"
#include "support/temp_data_folder.h"
#include "support/web_view_testing.h"
#include "support/xlsx_builder.h"
#include "support/xvfb_screen.h"

namespace qm {
namespace {

using test::AngelOneFill;
using test::AngelOneLedgerLine;
using test::FakeAngelOneSite;
using test::ViewProbe;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on without a screen. Put it first in a
// test, before a view is made.
#define REQUIRE_SCREEN() \
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view"

constexpr const char* CLIENT = "AB12345";
const Date APR1 = make_date(2024, 4, 1);
const Date MAR31 = make_date(2025, 3, 31);
// The last field is the year in which the financial year begins. Messages and file names turn 2024
// into 2024-25.
const DownloadPeriod FY2024{APR1, MAR31, 2024};

// Holds the page time scale down for one test. The scale is global state, and the destructor puts
// it back even when a failed ASSERT returns early, so later tests do not inherit the short waits.
class ScaledTime {
  public:
    explicit ScaledTime(double scale) { set_page_time_scale(scale); }
    // Goes back to 1.0 and not to the value found at construction, so two of these must not be
    // nested.
    ~ScaledTime() { set_page_time_scale(1.0); }
};

TEST(AngelOneDownloads, Base64PayloadIgnoresBlanksAndRefusesOtherCharacters) {
    struct Case {
        const char* name;
        std::string data;
        Result<std::string> want;
    };
    const std::string bad = "the file came damaged (bad base64)";
    // A letter carries six bits and just whole bytes are kept. "UEsDBAo" has 7 letters, 42 bits,
    // which give 5 bytes and 2 bits to drop; "UEsDB" has 30 bits, of which the last letter's 6 are
    // dropped, leaving "PK" and 0x03. Padding may therefore be absent, and up to two signs are
    // accepted without being matched to the length, but a letter after padding is refused.
    const Case cases[] = {
        {"one line", "UEsDBAo=", std::string("PK\x03\x04\x0a", 5)},
        {"broken across lines", "UEsD\r\nBA\to=\n", std::string("PK\x03\x04\x0a", 5)},
        {"two padding signs", " UEs= =\f", std::string("PK")},
        {"no padding", "UEsDBAo", std::string("PK\x03\x04\x0a", 5)},
        {"a single leftover letter", "UEsDB", std::string("PK\x03")},
        {"empty", "", std::string()},
        {"outside the alphabet", "UEsD-Ao=", fail(bad)},
        {"url-safe letters", "UEsD_Ao=", fail(bad)},
        {"three padding signs", "UEs===", fail(bad)},
        {"a letter after the padding", "UEs=A", fail(bad)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_base64_payload(c.data), c.want);
    }
}

TEST(AngelOneDownloads, VerifierChecksSheetClientPeriodAndCompleteness) {
    const std::vector<AngelOneFill> fill{AngelOneFill{}};
    AngelOneFill late;
    // 2 April 2025 lies two days past the end of FY2024. The ledger line below takes the same
    // date, so one value serves both out-of-period cases.
    late.date = test::xlsx_date_serial(make_date(2025, 4, 2));
    AngelOneLedgerLine line;  // 500 added on 15 April 2024
    AngelOneLedgerLine late_line;
    late_line.date = late.date;
    struct Case {
        const char* name;
        DownloadReport report;
        std::string bytes;
        // The number of data rows when the file is accepted, which makes 0 a success that means an
        // empty statement; otherwise the exact refusal text.
        Result<uint64_t> want;
    };
    // The client is compared without regard to case, and the start of the header period must equal
    // the one asked. An end before the one asked is refused, but a later one passes: the two
    // out-of-period cases have headers running to 30 April 2025, and it is their row of 2 April
    // that gets them refused. A date up to which the trades are accurate may be absent; if
    // present, it must reach the end of the period, so 31 March passes and 28 March does not.
    const Case cases[] = {
        {"a trade book", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("ab12345", APR1, MAR31, fill), 1u},
        {"complete to the period's end", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fill, MAR31), 1u},
        {"a ledger without its opening line", DownloadReport::Ledger,
         test::angel_one_ledger_workbook("AB12345", APR1, MAR31, "1000", {line}), 1u},
        {"no rows", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, {}), 0u},
        {"a ledger asked, a trade book sent", DownloadReport::Ledger,
         test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fill),
         fail("Angel One sent something else")},
        {"not a workbook", DownloadReport::Tradebook, "{\"message\":\"x\"}",
         fail("Angel One sent something else")},
        {"another client", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12346", APR1, MAR31, fill),
         fail("the file is for another client")},
        {"another start", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12345", make_date(2024, 5, 1), MAR31, fill),
         fail("Angel One answered for 01-05-2024 to 31-03-2025; try again later")},
        {"an earlier end", DownloadReport::Ledger,
         test::angel_one_ledger_workbook("AB12345", APR1, make_date(2025, 3, 30), "1000", {line}),
         fail("Angel One answered for 01-04-2024 to 30-03-2025; try again later")},
        {"accurate only to an earlier day", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fill, make_date(2025, 3, 28)),
         fail("Angel One's trades are complete only to 28-03-2025; try again later")},
        {"a ledger line outside the period", DownloadReport::Ledger,
         test::angel_one_ledger_workbook("AB12345", APR1, make_date(2025, 4, 30), "1000",
                                         {late_line}),
         fail("Angel One answered with a ledger line of 02-04-2025")},
        {"a trade outside the period", DownloadReport::Tradebook,
         test::angel_one_tradebook_workbook("AB12345", APR1, make_date(2025, 4, 30), {late}),
         fail("Angel One answered with a trade of 02-04-2025")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_angelone_download(c.report, CLIENT, FY2024, c.bytes), c.want);
    }
    // The date is optional in the workbook, and nullopt stands for a workbook without it, which
    // the verifier above accepts.
    EXPECT_EQ(angelone_accurate_till(
                  test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fill, MAR31)),
              MAR31);
    EXPECT_EQ(
        angelone_accurate_till(test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fill)),
        std::nullopt);
    EXPECT_EQ(angelone_download_file_name(DownloadReport::Tradebook, CLIENT, FY2024),
              "tradebook-AB12345-2024-25.xlsx");

    // An empty statement arrives as a file and is handled as EMPTY: nothing
    // saved.
    test::TempDir downloads;
    const std::string empty = test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, {});
    std::string base64;
    {
        static const char* letters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t i = 0;
        // Three bytes become four letters of six bits. The bytes 0x50, 0x4B, 0x03 give the indexes
        // 20, 4, 44 and 3, which is "UEsD", the start of the payloads tested above. Adding 2 to i,
        // instead of subtracting 2 from the unsigned size, keeps the test from wrapping round on
        // very short input.
        for (; i + 2 < empty.size(); i += 3) {
            // Plain char may be signed. Without the cast a byte above 127 could turn negative and
            // the shifted value would index outside the letter table.
            const auto a = static_cast<unsigned char>(empty[i]);
            const auto b = static_cast<unsigned char>(empty[i + 1]);
            const auto c = static_cast<unsigned char>(empty[i + 2]);
            base64 += letters[a >> 2];
            base64 += letters[((a & 3) << 4) | (b >> 4)];
            base64 += letters[((b & 15) << 2) | (c >> 6)];
            base64 += letters[c & 63];
            // A line holds 57 bytes, that is 19 groups of three, and the last of those groups
            // starts at offset 54 within the line.
            if (i % 57 == 54) base64 += "\n";  // lines of 76 letters
        }
        // One byte left over makes two letters and two padding signs, two bytes make three letters
        // and one sign. When the size is a multiple of three, neither branch runs.
        if (i + 1 == empty.size()) {
            const auto a = static_cast<unsigned char>(empty[i]);
            base64 += std::string{letters[a >> 2], letters[(a & 3) << 4], '=', '='};
        } else if (i + 2 == empty.size()) {
            const auto a = static_cast<unsigned char>(empty[i]);
            const auto b = static_cast<unsigned char>(empty[i + 1]);
            base64 += std::string{letters[a >> 2], letters[((a & 3) << 4) | (b >> 4)],
                                  letters[(b & 15) << 2], '='};
        }
    }
    EXPECT_EQ(decode_base64_payload(base64), empty);
    // A FILE message is six lines followed by the payload: the kind, the report, the starting
    // year, the first and last day, and the client. The payload has line breaks of its own, so
    // whatever follows the sixth line belongs to it. The verifier's count of 0 turns this FILE
    // into Empty.
    const PageMessage message = parse_back_office_page_message(
        "FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31\nAB12345\n" + base64,
        angelone_download_profile(), downloads.path());
    const auto* empty_message = std::get_if<PageMessage::Empty>(&message.value);
    ASSERT_NE(empty_message, nullptr);
    EXPECT_TRUE(*empty_message ==
                (PageMessage::Empty{DownloadReport::Tradebook, std::nullopt, FY2024}));
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

using AngelView = test::ScriptView;

BackOfficeAddresses addresses_of(const FakeAngelOneSite& fake) {
    BackOfficeAddresses a;
    a.start_host = fake.host();
    a.profile_api = fake.origin();
    // Ends in a slash, unlike the other addresses. The request path is later expected as
    // "/v1/download/statement", so joining address and path must not double the slash.
    a.post_trade_api = fake.origin() + "/";
    a.ledger_api = fake.origin();
    return a;
}

TEST(AngelOneDownloads, LoginCheckWantsATradingPageAndATokenNotExpired) {
    REQUIRE_SCREEN();
    ScaledTime fast(0.01);
    FakeAngelOneSite fake;
    AngelView view(fake.trade_page());
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const BackOfficeAddresses addresses = addresses_of(fake);

    // A check that passes posts LOGGEDIN. One that does not pass posts nothing, not even an error,
    // which is why the negative cases below expect an empty list.
    EXPECT_EQ(view.run_then_mark(build_angelone_login_check(addresses)),
              std::vector<std::string>{"LOGGEDIN"});
    BackOfficeAddresses elsewhere = addresses;
    elsewhere.start_host = "127.0.0.1:1";
    EXPECT_EQ(view.run_then_mark(build_angelone_login_check(elsewhere)),
              std::vector<std::string>{});
    // The token stays stored, but the sign-in page is not under "/trade".
    ASSERT_TRUE(view.go(fake.login_page()));
    EXPECT_EQ(view.run_then_mark(build_angelone_login_check(addresses)),
              std::vector<std::string>{});
    // An expired token.
    FakeAngelOneSite::Options options;
    options.token_expiry = 1700000000;  // November 2023
    fake.set_options(options);
    // Returns to the trading page, so that host and path are right again and the expired token is
    // the one thing left to stop the check.
    ASSERT_TRUE(view.go(fake.trade_page()));
    EXPECT_EQ(view.run_then_mark(build_angelone_login_check(addresses)),
              std::vector<std::string>{});

    // The client script: the profile's client upper-cased and the financial
    // year of its opening date (February 2021 opens FY 2020-21; May 2021
    // FY 2021-22), 2020 when the date does not read.
    struct Case {
        const char* create_ts;
        const char* posted;
    };
    const Case cases[] = {
        {"2021-02-10 10:30:00", "CLIENT\nAB12345\n2020"},
        {"2021-05-10T09:00:00", "CLIENT\nAB12345\n2021"},
        {"10-05-2022", "CLIENT\nAB12345\n2022"},
        {"soon", "CLIENT\nAB12345\n2020"},
    };
    // The options still carry the expired token here, and the client script posts its answer all
    // the same: judging the expiry is the login check's part, so it has to run before this script.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create_ts);
        options.create_ts = c.create_ts;
        fake.set_options(options);
        EXPECT_EQ(view.run(build_angelone_client_script(addresses), true),
                  std::vector<std::string>{c.posted});
    }
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().path, "/v2/client/profile");
    EXPECT_EQ(calls.back().body,
              (nlohmann::json{{"masked", true},
                              {"fields", {"clientDetails.ClientId", "clientDetails.CreateTs"}}}));
    // Upper-casing would turn this into "A-1", and the hyphen still keeps it from being taken as a
    // client ID.
    options.client_id = "a-1";
    fake.set_options(options);
    EXPECT_EQ(
        view.run(build_angelone_client_script(addresses)),
        std::vector<std::string>{"ERR\ncould not read the client ID from the Angel One profile"});
    // With an address left empty the script answers with an error that names the missing service.
    BackOfficeAddresses no_profile = addresses;
    no_profile.profile_api.clear();
    EXPECT_EQ(view.run(build_angelone_client_script(no_profile)),
              std::vector<std::string>{"ERR\nAngel One downloads are not set up in this build "
                                       "(client-profile address missing)"});
    EXPECT_EQ(fake.refused_calls(), 0);
}

TEST(AngelOneDownloads, StatementsTravelAsBase64WorkbooksAndRefusalsAreNamed) {
    REQUIRE_SCREEN();
    ScaledTime fast(0.01);
    FakeAngelOneSite fake;
    FakeAngelOneSite::Options options;
    // A workbook of more than one 32768-byte chunk.
    std::vector<AngelOneFill> fills(1200);
    // Gives the fills the ids 7000 to 8199, so no two rows of the workbook are the same.
    for (size_t i = 0; i < fills.size(); ++i) fills[i].trade_id = std::to_string(7000 + i);
    options.tradebook_xlsx = test::angel_one_tradebook_workbook("AB12345", APR1, MAR31, fills);
    options.ledger_xlsx =
        test::angel_one_ledger_workbook("AB12345", APR1, MAR31, "1000", {AngelOneLedgerLine{}});
    // Guards the premise of the test: a smaller workbook would fit into one chunk, and the joining
    // of chunks would go untested.
    ASSERT_GT(options.tradebook_xlsx.size(), 32768u);
    fake.set_options(options);
    AngelView view(fake.trade_page());
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const BackOfficeAddresses addresses = addresses_of(fake);
    const std::vector<DownloadJob> jobs{{FY2024, DownloadReport::Tradebook},
                                        {FY2024, DownloadReport::Ledger}};

    // Jobs run one after another in the order given. Two jobs post a LOG and a FILE apiece, then a
    // single DONE, which makes five messages; the fixed indexes below rely on that count.
    const auto posted = view.run(build_angelone_download_script(addresses, CLIENT, jobs));
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0], "LOG\nFY 2024-25 trade book: downloading…");
    EXPECT_EQ(posted[2], "LOG\nFY 2024-25 ledger: downloading…");
    EXPECT_EQ(posted[4], "DONE");
    const std::string head = "FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31\nAB12345\n";
    // Has to be an ASSERT, since substr below throws when the message is shorter than the head.
    ASSERT_TRUE(posted[1].starts_with(head));
    const auto bytes = decode_base64_payload(std::string_view(posted[1]).substr(head.size()));
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("PK"));
    EXPECT_EQ(*bytes, options.tradebook_xlsx);
    test::TempDir downloads;
    const PageMessage ledger =
        parse_back_office_page_message(posted[3], angelone_download_profile(), downloads.path());
    ASSERT_TRUE(std::holds_alternative<PageMessage::File>(ledger.value));
    EXPECT_EQ(std::get<PageMessage::File>(ledger.value).rows, 1u);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/v1/download/statement");
    EXPECT_EQ(calls[0].body, (nlohmann::json{{"party_code", CLIENT},
                                             {"start_date", "2024-04-01"},
                                             {"end_date", "2025-03-31"},
                                             {"format_type", "XLSX"},
                                             {"statement_type", "tradesandcharges"}}));
    // The ledger goes to another path than the trade book, and its request carries no
    // statement_type.
    EXPECT_EQ(calls[1].path, "/web/v2/download/ledger-statement");
    EXPECT_EQ(calls[1].body, (nlohmann::json{{"party_code", CLIENT},
                                             {"start_date", "2024-04-01"},
                                             {"end_date", "2025-03-31"},
                                             {"format_type", "XLSX"}}));
    EXPECT_EQ(fake.refused_calls(), 0);

    const std::string label = "FY 2024-25 trade book";
    struct Case {
        const char* name;
        std::function<void(FakeAngelOneSite::Options&)> change;
        std::string error;
    };
    // An ended session concerns the whole run, so 401 and 403 give a message without the job's
    // label; other refusals name the job. The reason in brackets comes from the description or the
    // message in the reply. The web page arrives with status 200 but is no workbook, and as it
    // offers neither text, the status stands in: HTTP 200.
    const Case cases[] = {
        {"401", [](auto& o) { o.status = 401; }, "the Angel One session has ended; log in again"},
        {"403", [](auto& o) { o.status = 403; }, "the Angel One session has ended; log in again"},
        {"a refusal with a description",
         [](auto& o) {
             o.status = 500;
             o.refusal_body = R"({"status":{"description":"Statement not ready"}})";
         },
         label + ": Angel One refused the request (Statement not ready)"},
        {"a refusal with a message",
         [](auto& o) {
             o.status = 400;
             o.refusal_body = R"({"message":"Invalid dates"})";
         },
         label + ": Angel One refused the request (Invalid dates)"},
        {"a page instead of a workbook", [](auto& o) { o.tradebook_xlsx = "<html>down</html>"; },
         label + ": Angel One refused the request (HTTP 200)"},
    };
    const std::vector<DownloadJob> tradebook{{FY2024, DownloadReport::Tradebook}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAngelOneSite::Options changed = options;
        c.change(changed);
        fake.set_options(changed);
        // The error is the last message: after a failed job no DONE follows, so a reader of these
        // messages must treat ERR as an end too.
        EXPECT_EQ(
            view.run(build_angelone_download_script(addresses, CLIENT, tradebook)),
            (std::vector<std::string>{"LOG\n" + label + ": downloading…", "ERR\n" + c.error}));
    }

    // A service left empty stops the job that needs it, and nothing is asked.
    fake.set_options(options);
    const size_t before = fake.calls().size();
    BackOfficeAddresses no_ledger = addresses;
    no_ledger.ledger_api.clear();
    EXPECT_EQ(
        view.run(build_angelone_download_script(
            no_ledger, CLIENT, std::vector<DownloadJob>{{FY2024, DownloadReport::Ledger}})),
        (std::vector<std::string>{
            "LOG\nFY 2024-25 ledger: downloading…",
            "ERR\nAngel One downloads are not set up in this build (ledger address missing)"}));
    EXPECT_EQ(fake.calls().size(), before);
}

TEST(AngelOneDownloads, WholeSessionLogsInDownloadsImportsRecordsAndRebuildsOnce) {
    REQUIRE_SCREEN();
    const Date today = make_date(2024, 6, 16);
    // The last day asked for. The running year is requested up to the day before today, so both
    // workbooks must have headers ending on 15 June 2024 to pass the verifier.
    const Date yesterday = make_date(2024, 6, 15);
    test::SessionRig rig(today);
    Book& book = *rig.app().book;
    // Marks both reports of the years 2020 to 2023 as checked, eight records with 0 rows, which
    // leaves just the running year for the session to ask for.
    for (int32_t fy = 2020; fy < 2024; ++fy) {
        for (DownloadReport report : {DownloadReport::Tradebook, DownloadReport::Ledger}) {
            ASSERT_TRUE(record_download_check(book, "ANGELONE", CLIENT, report, "ALL",
                                              {make_date(fy, 4, 1), make_date(fy + 1, 3, 31), fy},
                                              0, today));
        }
    }
    FakeAngelOneSite fake;
    FakeAngelOneSite::Options options;
    // First a trade book whose header starts a month late: the run fails,
    // and the period is asked again by the next one.
    options.tradebook_xlsx = test::angel_one_tradebook_workbook("AB12345", make_date(2024, 5, 1),
                                                                yesterday, {AngelOneFill{}});
    options.ledger_xlsx =
        test::angel_one_ledger_workbook("AB12345", APR1, yesterday, "1000", {AngelOneLedgerLine{}});
    fake.set_options(options);
    ASSERT_TRUE(set_broker_start_page_override("ANGELONE", fake.trade_page()));
    // A reference, so the assignments below reach the app itself; a copy would leave the session
    // with its former addresses.
    ServiceAddresses& services = rig.app().service_addresses;
    services.angelone_profile_api = fake.origin();
    services.angelone_post_trade_api = fake.origin();
    services.angelone_ledger_api = fake.origin();
    ASSERT_TRUE(rig.open("ANGELONE", CLIENT));

    EXPECT_EQ(rig.run_session(), 0) << rig.log_dump();
    EXPECT_EQ(rig.log_texts().back(),
              "FAILED — FY 2024-25 trade book (01-04-2024 to 15-06-2024): Angel One answered for "
              "01-05-2024 to 15-06-2024; try again later")
        << rig.log_dump();
    const std::string fy2024 =
        "SELECT COUNT(*) FROM download_checks WHERE broker='ANGELONE' AND client_code='AB12345' "
        "AND fy=2024";
    // The count takes in both reports, so the ledger is not recorded either, although its workbook
    // was good. Without a record the period stays open, which is why the next run lists two
    // downloads again.
    EXPECT_EQ(rig.count(fy2024), 0);

    options.tradebook_xlsx =
        test::angel_one_tradebook_workbook("AB12345", APR1, yesterday, {AngelOneFill{}});
    fake.set_options(options);
    reset_browser_session(*rig.app().broker_browser);
    EXPECT_EQ(rig.run_session(), 1) << rig.log_dump();
    EXPECT_TRUE(
        rig.logged("Logged in as AB12345. To download (2): FY 2024-25 trade book "
                   "(01-04-2024 to 15-06-2024); FY 2024-25 ledger (01-04-2024 to "
                   "15-06-2024)"))
        << rig.log_dump();
    EXPECT_TRUE(rig.logged("Done: 2 file(s) downloaded and imported")) << rig.log_dump();
    EXPECT_TRUE(rig.app().status_line.starts_with("Books rebuilt: ")) << rig.app().status_line;
    // One record for the trade book and one for the ledger, covered up to yesterday and not to the
    // end of the financial year, so the remaining days are still open.
    EXPECT_EQ(rig.count(fy2024 + " AND covered_to='2024-06-15'"), 2);
    // The refused workbook held the same fill, and a single row shows that it is stored once over
    // both runs.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM tradebook"), 1);
    EXPECT_EQ(fake.refused_calls(), 0);
}

// Looked at, not compared: an Angel One run that downloaded one statement
// and found the other empty, as the Browser page shows it.
TEST(AngelOneDownloads, FinishedRunOnTheBrowserPageUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    // The log lines are fixed samples, so no site, script or import takes part. The flag is true
    // just for the line about missing charges, which sets the warning apart from the ordinary
    // lines. A pass says that the picture could be made, not that it looks right.
    EXPECT_TRUE(test::shoot_finished_session(
        "angelone-session", "ANGELONE", CLIENT,
        {{false, "--- ANGELONE AB12345: logged in"},
         {false,
          "Logged in as AB12345. To download (2): FY 2024-25 trade book (01-04-2024 to "
          "15-06-2024); FY 2024-25 ledger (01-04-2024 to 15-06-2024)"},
         {false, "FY 2024-25 (2024-04-01 to 2024-06-15) trade book: downloading…"},
         {false,
          "FY 2024-25 trade book (01-04-2024 to 15-06-2024): 12 rows → "
          "downloads/angelone/tradebook-AB12345-2024-25-20240401-20240615.xlsx; imported 12 new, "
          "0 already present"},
         {true, "   ⚠ 2 trades of RELIANCE-EQ have no charges in the statement"},
         {false, "FY 2024-25 (2024-04-01 to 2024-06-15) ledger: downloading…"},
         {false, "FY 2024-25 ledger (01-04-2024 to 15-06-2024): nothing there"},
         {false,
          "Done: 1 file(s) downloaded and imported (kept in /home/asha/.local/share/quillmarsh/"
          "downloads/angelone)"}}));
}

}  // namespace
}  // namespace qm
