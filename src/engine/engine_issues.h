// Findings of a rebuild: issues rows written inside its transaction. A
// WARN is a finding the user must act on and is counted in the rebuild's
// result; an INFO needs no action and is not counted.
#pragma once

#include <optional>
#include <string_view>

#include "dates/date.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Counts one warning, then writes a "WARN" issue (undated when the date is
// absent). Fails with the database's text.
Status warn_issue(RebuildContext& context, std::optional<Date> date, std::string_view message);

// Writes an "INFO" issue; counts nothing. Fails with the database's text.
Status info_issue(RebuildContext& context, std::optional<Date> date, std::string_view message);

// From hold_issues on, both keep the issues in memory, in the order raised
// (a warning is counted at once), until write_held_issues writes them in
// that order, numbered as if written one by one, and stops holding them:
// for a stage whose other rows are written on a thread the connection is
// lent to, which each issue written at once would wait for. Nothing may
// write or read issues in between.
void hold_issues(RebuildContext& context);
Status write_held_issues(RebuildContext& context);

}  // namespace qm
