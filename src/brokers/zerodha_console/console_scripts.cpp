#include "brokers/zerodha_console/console_scripts.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "browser/page_script.h"

namespace qm::embedded {
extern const std::string_view console_preamble_js;
extern const std::string_view console_survey_job_js;
extern const std::string_view console_download_job_js;
}  // namespace qm::embedded

namespace qm {

namespace {

// The job parts take their list at the one marker "/*@NAME@*/".
std::string job_part(std::string_view text, std::string_view name, std::string_view list) {
    std::string part(text);
    const std::string marker = fmt::format("/*@{}@*/", name);
    if (const auto at = part.find(marker); at != std::string::npos) {
        part.replace(at, marker.size(), list);
    }
    return part;
}

std::string joined(const std::vector<std::string>& parts) {
    return fmt::format("[{}]", fmt::join(parts, ", "));
}

}  // namespace

// The script lists below are written with single-quoted strings. That is
// safe only because every value in them is a code or caption of the Console
// segment table, a date written here as YYYY-MM-DD or an integer: nothing
// from the page or the book reaches a script as text. Keep it so; anything
// else must go through js_string.

std::optional<std::string> console_survey_segment_js(const ConsoleSurveyItem& item) {
    const ConsoleSegment* segment = find_console_segment(item.segment);
    if (!segment) return std::nullopt;
    std::vector<std::string> periods;
    for (const DownloadPeriod& period : item.periods) {
        periods.push_back(
            fmt::format("[{}, '{}', '{}']", period.fy, iso_date(period.from), iso_date(period.to)));
    }
    return fmt::format("['{}', {}, '{}', [{}]]", segment->code, segment->heat_map, segment->caption,
                       fmt::join(periods, ", "));
}

std::string build_console_survey_script(std::span<const ConsoleSurveyItem> items) {
    std::vector<std::string> segments;
    for (const ConsoleSurveyItem& item : items) {
        if (auto text = console_survey_segment_js(item)) segments.push_back(std::move(*text));
    }
    return wrap_page_script(embedded::console_preamble_js, job_part(embedded::console_survey_job_js,
                                                                    "SEGMENTS", joined(segments)));
}

std::optional<std::string> console_job_js(const ConsoleJob& job) {
    const ConsoleSegment* segment = find_console_segment(job.segment);
    if (!segment) return std::nullopt;
    const std::string expected =
        job.expected ? fmt::format("{}", *job.expected) : std::string("-1");
    return fmt::format("['{}', '{}', {}, '{}', '{}', {}]", download_report_word(job.report),
                       segment->code, job.period.fy, iso_date(job.period.from),
                       iso_date(job.period.to), expected);
}

std::string build_console_download_script(std::span<const ConsoleJob> jobs) {
    std::vector<std::string> listed;
    for (const ConsoleJob& job : jobs) {
        if (auto text = console_job_js(job)) listed.push_back(std::move(*text));
    }
    return wrap_page_script(embedded::console_preamble_js,
                            job_part(embedded::console_download_job_js, "JOBS", joined(listed)));
}

}  // namespace qm
