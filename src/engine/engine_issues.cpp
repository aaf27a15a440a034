/*
 * Sends findings to the issues table, either at once or by way of a list in the context. Both
 * severities pass through one function, which takes the path by whether held_issues is set, so the
 * stages raising issues need not know that a hold is on. A warning is counted before either path,
 * so the count stands even when the write fails.
 */
#include "engine/engine_issues.h"

#include <string>
#include <utility>
#include <vector>

#include "db/issues.h"
#include "engine/rebuild_context.h"

namespace qm {

namespace {

constexpr std::string_view WARN = "WARN";
constexpr std::string_view INFO = "INFO";

Status raise_issue(RebuildContext& context, std::optional<Date> date, bool warning,
                   std::string_view message) {
    if (context.held_issues) {
        context.held_issues->push_back(
            RebuildContext::HeldIssue{date, warning, std::string(message)});
        return {};
    }
    return add_issue(context.book, date, warning ? WARN : INFO, message);
}

}  // namespace

Status warn_issue(RebuildContext& context, std::optional<Date> date, std::string_view message) {
    ++context.warnings_raised;
    return raise_issue(context, date, true, message);
}

Status info_issue(RebuildContext& context, std::optional<Date> date, std::string_view message) {
    return raise_issue(context, date, false, message);
}

void hold_issues(RebuildContext& context) {
    // A second call during a hold keeps the list gathered so far; emplacing again would discard
    // it.
    if (!context.held_issues) context.held_issues.emplace();
}

Status write_held_issues(RebuildContext& context) {
    if (!context.held_issues) return {};
    std::vector<RebuildContext::HeldIssue> held = std::move(*context.held_issues);
    // The hold ends before the first write, so issues raised later go straight to the table, also
    // after a failed write.
    context.held_issues.reset();
    for (const RebuildContext::HeldIssue& issue : held) {
        if (auto written =
                add_issue(context.book, issue.date, issue.warning ? WARN : INFO, issue.message);
            !written) {
            return written;
        }
    }
    return {};
}

}  // namespace qm
