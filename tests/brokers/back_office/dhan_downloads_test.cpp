// Dhan downloads: the verifier of delivered files on generated envelopes;
// the login check, client and download scripts in the real web view under
// Xvfb against a fake Dhan application (a session stored encrypted under
// invented key material, an interface that decrypts every request and
// pages its trades); and one whole session importing into a test book.
// Waits run at a small time scale.
#include "brokers/back_office/dhan_downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brokers/dhan/dhan.h"
#include "browser/browser_session.h"
#include "browser/download_index.h"
#include "browser/page_messages.h"
#include "browser/page_script.h"
#include "db/broker_registry.h"
#include "support/dhan_fixtures.h"
#include "support/fake_dhan_site.h"
#include "support/session_rig.h"
#include "support/temp_data_folder.h"
#include "support/web_view_testing.h"
#include "support/xvfb_screen.h"

namespace qm {
namespace {

using test::FakeDhanSite;
using test::ViewProbe;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would go on. It belongs before the first view is
// created.
#define REQUIRE_SCREEN() \
    if (!test::web_view_screen_ready()) GTEST_SKIP() << "no Xvfb for the view"

constexpr const char* CLIENT = "1100123456";
// A complete financial year, so file names built from it carry 2024-25 without dates, and its last
// day, 2025-03-31, still belongs to the period.
const DownloadPeriod FY2024{make_date(2024, 4, 1), make_date(2025, 3, 31), 2024};
// One second of script time becomes 10 ms, so a pause of 1500 ms between pages takes at least 15
// ms.
constexpr double SCALE = 0.01;

// Sets the time scale for the length of a scope, also when an ASSERT leaves the test early. The
// destructor goes back to 1.0 and not to the value found before, so these objects must not be
// nested. The tests declare it ahead of the view, which is therefore destroyed while the scale
// still holds.
class ScaledTime {
  public:
    explicit ScaledTime(double scale) { set_page_time_scale(scale); }
    ~ScaledTime() { set_page_time_scale(1.0); }
};

// WebKit throttles the timers of a view that is not shown, so that 30 short
// waits take many seconds: each message is waited for a minute.
class DhanView : public test::ScriptView {
  public:
    explicit DhanView(const std::string& page) : ScriptView(page, 60) {}
};

// The key password, salt and IV are the ones the fake site encrypts its stored session with, so
// the scripts can read it. Tests copy the result and spoil a single field to reach one error at a
// time.
BackOfficeAddresses addresses_of(const FakeDhanSite& fake) {
    BackOfficeAddresses a;
    a.start_host = fake.host();
    a.misc_api = fake.misc_api();
    a.key_password = test::DHAN_TEST_KEY_PASSWORD;
    a.key_salt = test::DHAN_TEST_KEY_SALT;
    a.key_iv = test::DHAN_TEST_KEY_IV;
    return a;
}

// n distinct trades of April 2024 for the client, as row JSON texts.
std::vector<std::string> trades(int n, int first_number = 1) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        test::DhanTrade trade;
        // Fixture fields hold raw JSON text, so a string value needs its own quotes. trades(100)
        // numbers its rows "1" to "100"; distinct numbers keep the script's check for repeated
        // trades quiet.
        trade.exchange_trade_number = "\"" + std::to_string(first_number + i) + "\"";
        rows.push_back(test::dhan_trade_element(trade));
    }
    return rows;
}

// A ledger entry with a voucher number (and a client code when given).
std::string ledger_entry(const test::DhanLedgerEntry& entry, const std::string& voucher,
                         const std::string& clientcode = "") {
    // Puts extra fields in front of an existing object: the text starts with its own brace, each
    // added field ends in a comma, and substr(1) removes the brace of the fixture's element. With
    // voucher V1 the result begins {"vouchernumber":"V1", and goes on with the fixture's fields.
    // With both texts empty the element comes back as it was.
    std::string fields = "{";
    if (!voucher.empty()) fields += "\"vouchernumber\":\"" + voucher + "\",";
    if (!clientcode.empty()) fields += "\"clientcode\":\"" + clientcode + "\",";
    return fields + test::dhan_ledger_element(entry).substr(1);
}

// Newest first, as Dhan lists them: the closing line, a payout of 200 on
// 10 April whose running balance is given, the deposit of 5000 on 2 April,
// the opening line.
std::vector<std::string> ledger_entries(const std::string& last_balance,
                                        const std::string& second_client = "") {
    // The balances chain from the bottom up: 0 at the opening, 5000 after the deposit, then 5000 -
    // 200 = 4800 after the payout. Passing "4800.00" therefore gives a sound ledger, and any other
    // value puts the error on the payout.
    test::DhanLedgerEntry closing;
    closing.narration = "\"Closing Balance\"";
    closing.voucherdate = "\"Apr 30, 2024\"";
    closing.credit = "0";
    // The closing line repeats the payout's balance, so a wrong last_balance breaks the chain at
    // the payout of 10 April and not again between the payout and the closing line.
    closing.runbal = last_balance;
    test::DhanLedgerEntry payout;
    payout.narration = "\"FUNDS WITHDRAWN\"";
    payout.voucherdate = "\"Apr 10, 2024\"";
    payout.debit = "200.00";
    payout.credit = "0";
    payout.runbal = last_balance;
    test::DhanLedgerEntry deposit;  // 5000 on 2 April
    test::DhanLedgerEntry opening;
    opening.narration = "\"OPENING BALANCE\"";
    opening.voucherdate = "\"Apr 01, 2024\"";
    opening.credit = "0";
    opening.runbal = "0";
    // Positions matter to callers: the ledger test picks [0] and [3] to get a ledger of balance
    // lines alone. The balance lines have neither voucher nor client code, so second_client
    // changes the payout and leaves the deposit with CLIENT, which makes two clients in one
    // ledger.
    return {ledger_entry(closing, ""),
            ledger_entry(payout, "V2", second_client.empty() ? CLIENT : second_client),
            ledger_entry(deposit, "V1", CLIENT), ledger_entry(opening, "")};
}

TEST(DhanDownloads, VerifierChecksTheClientAndTheKindAndCountsNoOpeningLines) {
    // Four entries, of which the verifier counts two: the payout and the deposit. The opening and
    // the closing line are both left out.
    const std::string ledger = test::dhan_report("ledger", CLIENT, ledger_entries("4800.00"));
    struct Case {
        const char* name;
        DownloadReport report;
        std::string bytes;
        // Holds either a row count or an error text, so one comparison covers accepted and refused
        // files alike.
        Result<uint64_t> want;
    };
    // The two swapped reports carry the right client, so it is their kind that gets them refused.
    // The last envelope is a ledger as asked for but names no client, and it is refused although
    // its data is merely empty.
    const Case cases[] = {
        {"trade book", DownloadReport::Tradebook,
         test::dhan_tradebook_report({test::DhanTrade{}, test::DhanTrade{}}), 2u},
        {"ledger without its opening line", DownloadReport::Ledger, ledger, 2u},
        {"another client's envelope", DownloadReport::Tradebook,
         test::dhan_tradebook_report({test::DhanTrade{}}, "1100999999"),
         fail("the file is for another client")},
        {"a ledger posted as a trade book", DownloadReport::Tradebook, ledger,
         fail("Dhan sent something else")},
        {"a trade book posted as a ledger", DownloadReport::Ledger,
         test::dhan_tradebook_report({test::DhanTrade{}}), fail("Dhan sent something else")},
        {"an envelope without a client", DownloadReport::Ledger,
         R"({"dhan_report":"ledger","from_date":"2024-04-01","to_date":"2024-04-30","data":[]})",
         fail("Dhan report: no client ID")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verify_dhan_download(c.report, CLIENT, FY2024, c.bytes), c.want);
    }
    // The period starts with the financial year but ends early, which is enough to put both dates
    // in the name.
    EXPECT_EQ(dhan_download_file_name(DownloadReport::Ledger, CLIENT,
                                      {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024}),
              "ledger-1100123456-2024-25-20240401-20240615.json");
    EXPECT_EQ(dhan_download_file_name(DownloadReport::Tradebook, CLIENT, FY2024),
              "tradebook-1100123456-2024-25.json");
}

TEST(DhanDownloads, LoginCheckAndClientScriptReadTheStoredSession) {
    REQUIRE_SCREEN();
    ScaledTime fast(SCALE);
    FakeDhanSite fake;
    FakeDhanSite::Options options;
    // Without a delay the session keys are there as soon as the home page has loaded, so the first
    // checks do not depend on the script's retries.
    options.ls_key_delay_ms = 0;
    fake.set_options(options);
    DhanView view(fake.logged_out_page());
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const BackOfficeAddresses addresses = addresses_of(fake);

    // Nothing stored: no login, and the client script gives up after its
    // 30 tries one second apart.
    EXPECT_EQ(view.run_then_mark(build_dhan_login_check(addresses)), std::vector<std::string>{});
    // A steady clock, because the measured wait must not jump when the system time is adjusted.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(view.run(build_dhan_client_script(addresses)),
              std::vector<std::string>{"ERR\nDhan session not found; log in again."});
    const std::chrono::duration<double, std::milli> waited =
        std::chrono::steady_clock::now() - started;
    // Thirty tries have 29 pauses between them: 29 * 1000 ms * 0.01 = 290 ms. There is no upper
    // bound, since a hidden view may run its timers late.
    EXPECT_GE(waited.count(), 29 * 1000 * SCALE);

    // The same view moves from the logged-out page to one that stores a session, so the change in
    // the answer comes from the page and not from a new view.
    ASSERT_TRUE(view.go(fake.home_page()));
    EXPECT_EQ(view.run_then_mark(build_dhan_login_check(addresses)),
              std::vector<std::string>{"LOGGEDIN"});
    // Both keys stored, but the start page is on another host (here another
    // port of the same machine): nothing.
    BackOfficeAddresses elsewhere = addresses;
    // The comparison includes the port: the machine is the same, and the port alone makes this a
    // foreign host. Matching the name without its port would report a login here.
    elsewhere.start_host = "127.0.0.1:1";
    EXPECT_EQ(view.run_then_mark(build_dhan_login_check(elsewhere)), std::vector<std::string>{});
    // The client ID comes out of the decrypted session. The year after it equals the default first
    // year that the automation table test expects for DHAN.
    EXPECT_EQ(view.run(build_dhan_client_script(addresses), true),
              std::vector<std::string>{"CLIENT\n1100123456\n2021"});

    // An "lsKey" written three (scaled) seconds after the page loads is
    // waited for.
    options.ls_key_delay_ms = static_cast<int>(3000 * SCALE);
    // The delay is multiplied by SCALE by hand, giving 30 ms, which lies well inside the roughly
    // 290 ms the script keeps trying. The options are set before the page is loaded again, because
    // the key's delay counts from that load.
    fake.set_options(options);
    ASSERT_TRUE(view.go(fake.home_page()));
    EXPECT_EQ(view.run(build_dhan_client_script(addresses), true),
              std::vector<std::string>{"CLIENT\n1100123456\n2021"});

    // Key material left empty stops the script before it reads anything.
    BackOfficeAddresses no_salt = addresses;
    // The salt alone is cleared and the stored session is still readable with the full set, so the
    // error can come from nothing but the missing value, which the message names.
    no_salt.key_salt.clear();
    EXPECT_EQ(view.run(build_dhan_client_script(no_salt)),
              std::vector<std::string>{
                  "ERR\nDhan downloads are not set up in this build (session key salt missing)"});
}

TEST(DhanDownloads, TradeBookIsPagedByHundredsAndItsRowsAreChecked) {
    REQUIRE_SCREEN();
    ScaledTime fast(SCALE);
    FakeDhanSite fake;
    FakeDhanSite::Options options;
    // A page of exactly 100 rows is the edge case: its length does not tell whether more rows
    // follow, so the script has to ask for another page to find out.
    options.trade_pages = {trades(100), {}};
    fake.set_options(options);
    DhanView view(fake.home_page());
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const std::vector<DownloadJob> job{{FY2024, DownloadReport::Tradebook}};
    const BackOfficeAddresses addresses = addresses_of(fake);

    // Exactly 100 rows: a second page is asked for, and its emptiness ends
    // the paging.
    const auto posted = view.run(build_dhan_download_script(addresses, CLIENT, job));
    // An assertion, since the three texts are read by index below.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0], "LOG\nFY 2024-25 trade book: downloading…");
    // Only the head is compared: the report, the year, the two dates and the client, one to a
    // line. What follows is the envelope, which the program's own parser checks further down.
    EXPECT_TRUE(
        posted[1].starts_with("FILE\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31\n1100123456\n"))
        << posted[1];
    EXPECT_EQ(posted[2], "DONE");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].path, "TradeHistory");
        // Pages are counted from 0, and both page_value and limit are sent as strings; a JSON
        // number in their place would not compare equal. The order of the keys does not matter to
        // the comparison.
        EXPECT_EQ(calls[i].payload, (nlohmann::json{{"from_date", "2024-04-01"},
                                                    {"to_date", "2025-03-31"},
                                                    {"page_value", std::to_string(i)},
                                                    {"limit", "100"},
                                                    {"client_id", CLIENT}}));
        EXPECT_EQ(calls[i].iv.size(), 16u);
    }
    // Each payload under a fresh IV; the pages paced.
    EXPECT_NE(calls[0].iv, calls[1].iv);
    // A lower bound of 15 ms at this scale. The times are those noted by the fake site, so they
    // measure the distance between requests and not the script's own idea of it.
    const std::chrono::duration<double, std::milli> gap = calls[1].at - calls[0].at;
    EXPECT_GE(gap.count(), 1500 * SCALE);
    EXPECT_EQ(fake.refused_calls(), 0);
    // The program takes the envelope as it stands.
    test::TempDir downloads;
    const PageMessage file =
        parse_back_office_page_message(posted[1], dhan_download_profile(), downloads.path());
    ASSERT_TRUE(std::holds_alternative<PageMessage::File>(file.value));
    // The count is the 100 rows of the first page; the empty second page adds nothing.
    EXPECT_EQ(std::get<PageMessage::File>(file.value).rows, 100u);

    const std::string label = "FY 2024-25 trade book";
    // Kept in a variable so that a case can send one of these very rows again as a second page.
    std::vector<std::string> hundred = trades(100);
    test::DhanTrade other_client;
    other_client.exchange_trade_number = "\"9001\"";
    std::string foreign = test::dhan_trade_element(other_client);
    // Position 1 is just behind the opening brace, and the trailing comma joins the new field to
    // the ones already there. The row now names a client other than CLIENT while the rest of it
    // stays valid.
    foreign.insert(1, "\"client_id\":\"1100999999\",");
    test::DhanTrade late;
    // One day after the last day of FY2024, the nearest date that must be refused.
    late.trade_date = "\"2025-04-01\"";
    // Each case edits a copy of the base options and lists what must come after the first log
    // line. The list is compared whole, so an error has to be the last message, with no DONE
    // behind it.
    struct Case {
        const char* name;
        std::function<void(FakeDhanSite::Options&)> change;
        std::vector<std::string> after_log;
    };
    // The repeated row needs a full first page, or the second page holding it would not be
    // requested. An answer without trades is no error: it gives EMPTY with the period, so that the
    // period can be recorded, and then DONE. Status 401 and the error code DH-9000 end in the same
    // text, as both mean a new login.
    const Case cases[] = {
        {"a row seen twice",
         [&](auto& o) {
             o.trade_pages = {hundred, {hundred[7]}};
         },
         {"ERR\n" + label + ": Dhan repeated a trade across pages; try again later"}},
        {"another client's trade",
         [&](auto& o) { o.trade_pages = {{foreign}}; },
         {"ERR\n" + label + ": a trade of another client"}},
        {"a trade outside the period",
         [&](auto& o) { o.trade_pages = {{test::dhan_trade_element(late)}}; },
         {"ERR\n" + label + ": Dhan answered with a trade of 2025-04-01"}},
        {"no trades",
         [](auto& o) { o.trade_pages = {}; },
         {"EMPTY\nTRADEBOOK\n2024\n2024-04-01\n2025-03-31", "DONE"}},
        {"status 401",
         [](auto& o) { o.status = 401; },
         {"ERR\nthe Dhan session has ended; log in again"}},
        {"DH-9000",
         [](auto& o) { o.dh_error_code = "DH-9000"; },
         {"ERR\nthe Dhan session has ended; log in again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the base options keeps one case's status or error code out of the next.
        FakeDhanSite::Options changed = options;
        c.change(changed);
        fake.set_options(changed);
        const auto texts = view.run(build_dhan_download_script(addresses, CLIENT, job));
        // front() and begin() + 1 below need at least one message.
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "LOG\n" + label + ": downloading…");
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), c.after_log);
    }
    EXPECT_EQ(fake.refused_calls(), 0);

    // Another client than the logged-in one, or no misc address: nothing is
    // asked for.
    fake.set_options(options);
    // Taken once and compared after both runs, so a request sent by either of them would show.
    const size_t before = fake.requests();
    // The client is compared before the first job starts, which is why no "downloading…" line
    // comes first. The missing address below is noticed inside the job, after that line.
    EXPECT_EQ(view.run(build_dhan_download_script(addresses, "1100999999", job)),
              std::vector<std::string>{"ERR\nlogged in as 1100123456, not 1100999999"});
    BackOfficeAddresses no_api = addresses;
    no_api.misc_api.clear();
    EXPECT_EQ(view.run(build_dhan_download_script(no_api, CLIENT, job)),
              (std::vector<std::string>{
                  "LOG\n" + label + ": downloading…",
                  "ERR\nDhan downloads are not set up in this build (misc API address missing)"}));
    EXPECT_EQ(fake.requests(), before);
}

TEST(DhanDownloads, LedgerBalancesMustChainWithinOnePaisa) {
    REQUIRE_SCREEN();
    ScaledTime fast(SCALE);
    FakeDhanSite fake;
    DhanView view(fake.home_page());
    ASSERT_TRUE(view.ready()) << view.probe().error;
    const std::vector<DownloadJob> job{{FY2024, DownloadReport::Ledger}};
    const BackOfficeAddresses addresses = addresses_of(fake);
    const std::string label = "FY 2024-25 ledger";

    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> after_log;  // empty: FILE and DONE
    };
    // The deposit leaves 5000.00 and the payout takes 200.00, so 4800.00 is expected. 4799.99 is
    // off by 0.01 and passes as rounding; 4799.98 is off by 0.02 and fails, with the payout's date
    // in the message. Balance lines alone make the period empty, because they are no movements of
    // money.
    const Case cases[] = {
        {"an exact chain", ledger_entries("4800.00"), {}},
        {"a miss of one paisa", ledger_entries("4799.99"), {}},
        {"a miss of two paise",
         ledger_entries("4799.98"),
         {"ERR\n" + label + ": the running balance breaks at Apr 10, 2024; try again later"}},
        {"two clients",
         ledger_entries("4800.00", "1100999999"),
         {"ERR\n" + label + ": lines of two clients"}},
        {"only the balance lines",
         {ledger_entries("0")[0], ledger_entries("0")[3]},
         {"EMPTY\nLEDGER\n2024\n2024-04-01\n2025-03-31", "DONE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each case, so that the entries are the one thing that differs between
        // them.
        FakeDhanSite::Options options;
        options.ledger_entries = c.entries;
        fake.set_options(options);
        const auto texts = view.run(build_dhan_download_script(addresses, CLIENT, job));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "LOG\n" + label + ": downloading…");
        // An empty list stands for a successful run, whose FILE text is too long to write out;
        // cases with a list are finished here.
        if (!c.after_log.empty()) {
            EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), c.after_log);
            continue;
        }
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[2], "DONE");
        // Every entry of the answer travels, the balance lines included.
        test::TempDir downloads;
        const PageMessage file =
            parse_back_office_page_message(texts[1], dhan_download_profile(), downloads.path());
        ASSERT_TRUE(std::holds_alternative<PageMessage::File>(file.value)) << texts[1];
        const auto& delivered = std::get<PageMessage::File>(file.value);
        // Two numbers for one file: rows counts the payout and the deposit, while the envelope
        // holds all four entries. A change that filtered the balance lines in the script would
        // keep the first and break the second.
        EXPECT_EQ(delivered.rows, 2u);
        EXPECT_EQ(parse_dhan_report(delivered.bytes)->data.size(), 4u);
    }
    // A ledger request covers the whole period at once: unlike the trade book's, it has no
    // page_value and no limit.
    EXPECT_EQ(fake.calls().front().payload,
              (nlohmann::json{
                  {"from_date", "2024-04-01"}, {"to_date", "2025-03-31"}, {"client_id", CLIENT}}));
    EXPECT_EQ(fake.refused_calls(), 0);
}

TEST(DhanDownloads, WholeSessionLogsInDownloadsImportsRecordsAndRebuildsOnce) {
    REQUIRE_SCREEN();
    // The expected periods below end on 2024-06-15, the day before this date, so the running day
    // is not downloaded. Changing the date changes the log texts and the covered_to value too.
    const Date today = make_date(2024, 6, 16);
    test::SessionRig rig(today);
    Book& book = *rig.app().book;
    // The years before this one are in the index already.
    for (int32_t fy = 2021; fy < 2024; ++fy) {
        // Both reports of 2021, 2022 and 2023 are recorded, six entries in all. That leaves only
        // the two reports of FY 2024-25 to download, which is why the log below says "To download
        // (2)".
        for (DownloadReport report : {DownloadReport::Tradebook, DownloadReport::Ledger}) {
            ASSERT_TRUE(record_download_check(book, "DHAN", CLIENT, report, "ALL",
                                              {make_date(fy, 4, 1), make_date(fy + 1, 3, 31), fy},
                                              0, today));
        }
    }
    FakeDhanSite fake;
    FakeDhanSite::Options options;
    // First a trade repeated across pages: the run fails and the period
    // stays unrecorded.
    const std::vector<std::string> hundred = trades(100);
    options.trade_pages = {hundred, {hundred[0]}};
    // The ledger is sound from the start, so the first run can fail on nothing but the trade book.
    options.ledger_entries = ledger_entries("4800.00");
    fake.set_options(options);
    ASSERT_TRUE(set_broker_start_page_override("DHAN", fake.home_page()));
    // A reference, so the addresses reach the application itself; changes to a copy would be lost.
    // They are set, like the start page, before the session is opened and run.
    ServiceAddresses& services = rig.app().service_addresses;
    services.dhan_misc_api = fake.misc_api();
    services.dhan_key_password = test::DHAN_TEST_KEY_PASSWORD;
    services.dhan_key_salt = test::DHAN_TEST_KEY_SALT;
    services.dhan_key_iv = test::DHAN_TEST_KEY_IV;
    ASSERT_TRUE(rig.open("DHAN", CLIENT));

    EXPECT_EQ(rig.run_session(), 0) << rig.log_dump();
    // The repeated trade is the last thing logged: the run ends there and does not go on to the
    // ledger.
    EXPECT_EQ(rig.log_texts().back(),
              "FAILED — FY 2024-25 (2024-04-01 to 2024-06-15) trade book: Dhan repeated a trade "
              "across pages; try again later")
        << rig.log_dump();
    // Ends in an open condition so that the later check can append one on covered_to. A count of 0
    // means the failed period is still due and will be planned again.
    const std::string fy2024 =
        "SELECT COUNT(*) FROM download_checks WHERE broker='DHAN' AND client_code='1100123456' "
        "AND fy=2024";
    EXPECT_EQ(rig.count(fy2024), 0);

    // Dhan pages properly again: "Check again" downloads both reports.
    options.trade_pages = {trades(3)};
    // Three rows are fewer than a full page of 100, so nothing can repeat across pages this time.
    fake.set_options(options);
    // The finished, failed session is reset first, so that the next run starts afresh with a login
    // check and a new plan.
    reset_browser_session(*rig.app().broker_browser);
    EXPECT_EQ(rig.run_session(), 1) << rig.log_dump();
    EXPECT_TRUE(
        rig.logged("Logged in as 1100123456. To download (2): FY 2024-25 trade book "
                   "(01-04-2024 to 15-06-2024); FY 2024-25 ledger (01-04-2024 to "
                   "15-06-2024)"))
        << rig.log_dump();
    EXPECT_TRUE(rig.logged("Done: 2 file(s) downloaded and imported")) << rig.log_dump();
    EXPECT_TRUE(rig.app().status_line.starts_with("Books rebuilt: ")) << rig.app().status_line;
    // One record for each report. Both are covered up to 15 June and not up to the end of the
    // year, so the rest of the year stays open.
    EXPECT_EQ(rig.count(fy2024 + " AND covered_to='2024-06-15'"), 2);
    // Exactly the three trades of the second run; none of the hundred rows from the failed run
    // reached the book.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM tradebook"), 3);
    // The import stores three lines from an envelope of four entries, of which the verifier counts
    // two. These are different counts and cannot stand in for one another.
    EXPECT_EQ(rig.count("SELECT COUNT(*) FROM broker_ledger"), 3);
    EXPECT_EQ(fake.refused_calls(), 0);
}

// Looked at, not compared: a Dhan run that ended on a broken running
// balance, as the Browser page shows it.
TEST(DhanDownloads, FailedRunOnTheBrowserPageUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    // No fake site takes part: the log lines are given as text, and the flag is true for the
    // failed line alone. The order follows a real run, where the trade book is already imported
    // when the ledger fails, so the picture shows success and failure together.
    EXPECT_TRUE(test::shoot_finished_session(
        "dhan-session", "DHAN", CLIENT,
        {{false, "--- DHAN 1100123456: logged in"},
         {false,
          "Logged in as 1100123456. To download (2): FY 2024-25 trade book (01-04-2024 to "
          "15-06-2024); FY 2024-25 ledger (01-04-2024 to 15-06-2024)"},
         {false, "FY 2024-25 (2024-04-01 to 2024-06-15) trade book: downloading…"},
         {false,
          "FY 2024-25 trade book (01-04-2024 to 15-06-2024): 3 rows → "
          "downloads/dhan/tradebook-1100123456-2024-25-20240401-20240615.json; imported 3 new, "
          "0 already present"},
         {false, "FY 2024-25 (2024-04-01 to 2024-06-15) ledger: downloading…"},
         {true,
          "FAILED — FY 2024-25 (2024-04-01 to 2024-06-15) ledger: the running balance breaks at "
          "Apr 10, 2024; try again later"}}));
}

}  // namespace
}  // namespace qm
