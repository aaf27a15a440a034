// Findings of a rebuild, written to the issues table.
#pragma once

#include <optional>
#include <string_view>

#include "dates/date.h"
#include "db/book.h"
#include "result.h"

namespace qm {

// Adds one issue; an absent date is stored as NULL. The rebuild writes the
// severities "WARN" and "INFO".
Status add_issue(Book& book, std::optional<Date> date, std::string_view severity,
                 std::string_view message);

}  // namespace qm
