#include "brokers/zerodha_console/console_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

TEST(ConsoleScripts, ListsAreWrittenFromTheTableAndFormattedDates) {
    const ConsoleSurveyItem fo{"FO",
                               {{make_date(2023, 4, 1), make_date(2024, 3, 31), 2023},
                                {make_date(2024, 4, 1), make_date(2024, 6, 15), 2024}}};
    EXPECT_EQ(console_survey_segment_js(fo),
              "['FO', true, 'F&O', [[2023, '2023-04-01', '2024-03-31'], "
              "[2024, '2024-04-01', '2024-06-15']]]");
    EXPECT_EQ(console_survey_segment_js({"EQX", {}}), "['EQX', false, 'IPO / external', []]");
    EXPECT_EQ(console_survey_segment_js({"XYZ'];alert(1);//", {}}), std::nullopt);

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
    EXPECT_EQ(console_job_js(jobs[1]), "['LEDGER', 'COM', 2024, '2024-04-01', '2024-06-15', -1]");
    EXPECT_EQ(console_job_js(jobs[2]), std::nullopt);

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

}  // namespace
}  // namespace qm
