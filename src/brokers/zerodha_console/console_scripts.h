// The page scripts run on Zerodha Console after the login: the survey that
// counts the trades Console holds per segment and financial year, and the
// download of the planned trade books and funds statements. Both are the
// page wrapper around the Console preamble and their job part.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "brokers/zerodha_console/console_download_plan.h"

namespace qm {

// "['EQ', true, 'Equity', [[2023, '2023-04-01', '2024-03-31'], ...]]": the
// segment's code, heat-map flag, caption and periods; none for a code that
// is not a Console segment.
std::optional<std::string> console_survey_segment_js(const ConsoleSurveyItem& item);

// The survey script: reads the client ID from the page, counts each item's
// trades and posts CLIENT, then LOG and COUNTS per segment, then SURVEYED.
std::string build_console_survey_script(std::span<const ConsoleSurveyItem> items);

// "['TRADEBOOK', 'EQ', 2023, '2023-04-01', '2024-03-31', 250]": report word,
// segment, year, from, to and the expected trade count or -1.
std::optional<std::string> console_job_js(const ConsoleJob& job);

// The download script: fetches each job's report until the answer is proven
// or settled and posts FILE or EMPTY per job, then DONE.
std::string build_console_download_script(std::span<const ConsoleJob> jobs);

}  // namespace qm
