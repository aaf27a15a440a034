// The back-office automation table and the jobs handed to a download script.
#include "brokers/back_office/back_office_automation.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

Date day(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A financial year is named by the calendar year it starts in, so whole_year(2023) runs from
// 2023-04-01 to 2024-03-31 and is tagged 2023-24 in file names.
DownloadPeriod whole_year(int32_t fy) { return {day(fy, 4, 1), day(fy + 1, 3, 31), fy}; }

TEST(BackOfficeAutomation, TableHoldsTheThreeBrokersWithTheirFoldersYearsAndFileNames) {
    struct Case {
        std::string_view code, folder;
        int32_t first_year;
        std::string tradebook, ledger;
    };
    // Shorter than the financial year although it starts on its first day, so the ledger name must
    // carry both dates after the year tag: 2024-25-20240401-20240615. The full year used for the
    // trade book gets the tag alone.
    const DownloadPeriod part{day(2024, 4, 1), day(2024, 6, 15), 2024};
    // The extension depends on the report as well as the broker: FYERS saves its trade book as
    // json but its ledger as csv, while the other two rows use one format for both.
    const Case cases[] = {
        {"FYERS", "fyers", 2019, "tradebook-XY12345-2023-24.json",
         "ledger-XY12345-2024-25-20240401-20240615.csv"},
        {"DHAN", "dhan", 2021, "tradebook-XY12345-2023-24.json",
         "ledger-XY12345-2024-25-20240401-20240615.json"},
        {"ANGELONE", "angelone", 2020, "tradebook-XY12345-2023-24.xlsx",
         "ledger-XY12345-2024-25-20240401-20240615.xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto row = find_broker_automation(c.code);
        // An assertion rather than an expectation, because the lines below dereference the
        // optional; the same goes for the profile pointer.
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->code, c.code);
        EXPECT_EQ(row->downloads_folder, c.folder);
        ASSERT_NE(row->profile, nullptr);
        EXPECT_EQ(row->profile->broker_code, c.code);
        EXPECT_EQ(row->profile->default_first_year, c.first_year);
        EXPECT_EQ(row->profile->file_name(DownloadReport::Tradebook, "XY12345", whole_year(2023)),
                  c.tradebook);
        EXPECT_EQ(row->profile->file_name(DownloadReport::Ledger, "XY12345", part), c.ledger);
        // The script builders are only checked for presence here;
        // EveryRowBuildsItsScriptsFromItsOwnAddresses calls them.
        ASSERT_NE(row->login_check, nullptr);
        ASSERT_NE(row->client_script, nullptr);
        ASSERT_NE(row->download_script, nullptr);
    }
}

TEST(BackOfficeAutomation, OnlyExactCodesAreFound) {
    // The lookup neither folds case nor trims: the lower-case code and the one with a trailing
    // space both miss, as do the empty text and two codes that have no row.
    for (std::string_view code : {"fyers", "FYERS ", "ZERODHA", "", "UPSTOX"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(find_broker_automation(code).has_value());
    }
}

TEST(BackOfficeAutomation, EveryRowBuildsItsScriptsFromItsOwnAddresses) {
    // Every address has a different host, so finding one of them in a script shows which field the
    // builder took it from. A row wired to the wrong field would miss its mark.
    BackOfficeAddresses addresses{"example.in", "https://api.example.in/reports/v2/api/"};
    addresses.start_host = "web.example.in";
    addresses.misc_api = "https://misc.example.in/txnws/misc/";
    addresses.profile_api = "https://profile.example.in";
    addresses.post_trade_api = "https://trades.example.in";
    addresses.ledger_api = "https://ledger.example.in";
    const std::vector<DownloadJob> jobs{{whole_year(2024), DownloadReport::Tradebook}};
    struct Case {
        std::string_view code;
        std::string login_mark, client_mark, download_mark;
    };
    // Marks are substrings, some of them addresses from above and some fixed words of the script.
    // The quotes inside the DHAN login mark are part of the search, so the host has to stand there
    // as a complete string literal, not as a piece of a longer address.
    const Case cases[] = {
        {"FYERS", "_FYERS", "config", "tradebook_report"},
        {"DHAN", "\"web.example.in\"", "userdata", "https://misc.example.in/txnws/misc/"},
        {"ANGELONE", "sessionToken", "https://profile.example.in", "https://trades.example.in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto row = find_broker_automation(c.code);
        ASSERT_TRUE(row.has_value());
        EXPECT_NE(row->login_check(addresses).find(c.login_mark), std::string::npos);
        EXPECT_NE(row->client_script(addresses).find(c.client_mark), std::string::npos);
        EXPECT_NE(row->download_script(addresses, "XY12345", jobs).find(c.download_mark),
                  std::string::npos);
    }
}

TEST(BackOfficeAutomation, StartPageHostKeepsOnlyANonDefaultPort) {
    // The default port depends on the scheme: 443 goes for https and 80 for http, while 8123 and
    // 8443 stay. The host is lowered, and user name, path and query are dropped. Text without a
    // scheme gives an empty host instead of a guess.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://Web.Dhan.co/index/home", "web.dhan.co"},
        {"https://web.dhan.co:443/x", "web.dhan.co"},
        {"http://127.0.0.1:8123/trade?x=1", "127.0.0.1:8123"},
        {"http://127.0.0.1:80/", "127.0.0.1"},
        {"https://user@web.example:8443/", "web.example:8443"},
        {"web.dhan.co", ""},
    };
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(start_page_host(url), host);
    }
}

TEST(BackOfficeAutomation, JobsBecomeAScriptArrayInPlanOrder) {
    // The order is neither by year nor by report, so a builder that sorted or grouped the jobs
    // would fail. The second job also shows that the year and the dates travel separately: 2024
    // stands beside 16 June to 31 July.
    const std::vector<DownloadJob> jobs{
        {whole_year(2024), DownloadReport::Tradebook},
        {{day(2024, 6, 16), day(2024, 7, 31), 2024}, DownloadReport::Ledger},
        {whole_year(2019), DownloadReport::Ledger},
    };
    EXPECT_EQ(download_jobs_js(jobs),
              "[['TRADEBOOK', 2024, '2024-04-01', '2025-03-31'], "
              "['LEDGER', 2024, '2024-06-16', '2024-07-31'], "
              "['LEDGER', 2019, '2019-04-01', '2020-03-31']]");
    // No jobs still give a valid array, so the script text around it stays well formed.
    EXPECT_EQ(download_jobs_js({}), "[]");
}

TEST(BackOfficeAutomation, TextPayloadIsCopiedUnchanged) {
    // Mixed line ends and a three-byte UTF-8 character would reveal any newline conversion or
    // re-encoding. The space before the 1 is needed: a hex escape takes in every hex digit that
    // follows it.
    const std::string text = "Client ID,XY12345\r\nDate,x\n\xe2\x82\xb9 1\n";
    EXPECT_EQ(copy_text_payload(text).value(), text);
}

}  // namespace
}  // namespace qm
