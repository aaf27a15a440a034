#include "engine/engine_issues.h"

#include "db/issues.h"
#include "engine/rebuild_context.h"

namespace qm {

Status warn_issue(RebuildContext& context, std::optional<Date> date, std::string_view message) {
    ++context.warnings_raised;
    return add_issue(context.book, date, "WARN", message);
}

Status info_issue(RebuildContext& context, std::optional<Date> date, std::string_view message) {
    return add_issue(context.book, date, "INFO", message);
}

}  // namespace qm
