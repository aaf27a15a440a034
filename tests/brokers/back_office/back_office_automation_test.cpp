// The back-office automation table and the jobs handed to a download script.
#include "brokers/back_office/back_office_automation.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

Date day(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

DownloadPeriod whole_year(int32_t fy) { return {day(fy, 4, 1), day(fy + 1, 3, 31), fy}; }

TEST(BackOfficeAutomation, TableHoldsTheThreeBrokersWithTheirFoldersYearsAndFileNames) {
    struct Case {
        std::string_view code, folder;
        int32_t first_year;
        std::string tradebook, ledger;
    };
    const DownloadPeriod part{day(2024, 4, 1), day(2024, 6, 15), 2024};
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
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->code, c.code);
        EXPECT_EQ(row->downloads_folder, c.folder);
        ASSERT_NE(row->profile, nullptr);
        EXPECT_EQ(row->profile->broker_code, c.code);
        EXPECT_EQ(row->profile->default_first_year, c.first_year);
        EXPECT_EQ(row->profile->file_name(DownloadReport::Tradebook, "XY12345", whole_year(2023)),
                  c.tradebook);
        EXPECT_EQ(row->profile->file_name(DownloadReport::Ledger, "XY12345", part), c.ledger);
        ASSERT_NE(row->login_check, nullptr);
        ASSERT_NE(row->client_script, nullptr);
        ASSERT_NE(row->download_script, nullptr);
    }
}

TEST(BackOfficeAutomation, OnlyExactCodesAreFound) {
    for (std::string_view code : {"fyers", "FYERS ", "ZERODHA", "", "UPSTOX"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(find_broker_automation(code).has_value());
    }
}

TEST(BackOfficeAutomation, DhanAndAngelOneHaveNoScriptsYetWhileFyersHasAll) {
    const BackOfficeAddresses addresses{"example.in", "https://api.example.in/reports/v2/api/"};
    const std::vector<DownloadJob> jobs{{whole_year(2024), DownloadReport::Tradebook}};
    for (std::string_view code : {"DHAN", "ANGELONE"}) {
        SCOPED_TRACE(code);
        const auto row = find_broker_automation(code);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->login_check(addresses), "");
        EXPECT_EQ(row->client_script(addresses), "");
        EXPECT_EQ(row->download_script(addresses, "XY12345", jobs), "");
        // Nothing can be delivered for them until their checks exist.
        EXPECT_FALSE(row->profile->verify_download(DownloadReport::Tradebook, "XY12345",
                                                   whole_year(2024), "{}"));
    }
    const auto fyers = find_broker_automation("FYERS");
    ASSERT_TRUE(fyers.has_value());
    EXPECT_NE(fyers->login_check(addresses).find("_FYERS"), std::string::npos);
    EXPECT_NE(fyers->client_script(addresses).find("config"), std::string::npos);
    EXPECT_NE(fyers->download_script(addresses, "XY12345", jobs).find("tradebook_report"),
              std::string::npos);
}

TEST(BackOfficeAutomation, JobsBecomeAScriptArrayInPlanOrder) {
    const std::vector<DownloadJob> jobs{
        {whole_year(2024), DownloadReport::Tradebook},
        {{day(2024, 6, 16), day(2024, 7, 31), 2024}, DownloadReport::Ledger},
        {whole_year(2019), DownloadReport::Ledger},
    };
    EXPECT_EQ(download_jobs_js(jobs),
              "[['TRADEBOOK', 2024, '2024-04-01', '2025-03-31'], "
              "['LEDGER', 2024, '2024-06-16', '2024-07-31'], "
              "['LEDGER', 2019, '2019-04-01', '2020-03-31']]");
    EXPECT_EQ(download_jobs_js({}), "[]");
}

TEST(BackOfficeAutomation, TextPayloadIsCopiedUnchanged) {
    const std::string text = "Client ID,XY12345\r\nDate,x\n\xe2\x82\xb9 1\n";
    EXPECT_EQ(copy_text_payload(text).value(), text);
}

}  // namespace
}  // namespace qm
