/*
 * Turns a finding into one row of issues, its date written as ISO text, and hands a database error
 * back to the caller.
 */
#include "db/issues.h"

#include <string>

namespace qm {

Status add_issue(Book& book, std::optional<Date> date, std::string_view severity,
                 std::string_view message) {
    std::optional<std::string> day;
    if (date) day = iso_date(*date);
    auto inserted = book.db.execute("INSERT INTO issues(date,severity,message) VALUES(?1,?2,?3)",
                                    day, severity, message);
    if (!inserted) return fail(std::move(inserted).error());
    return {};
}

}  // namespace qm
