// The one entry point that turns a report page of the open book into a
// ReportTable. It only reads the book and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dates/date.h"
#include "db/book.h"
#include "reports/page.h"
#include "reports/report_table.h"
#include "result.h"

namespace qm {

// Builds the table of page for the period from..to (the selected financial
// year). ledger_account is read by the Ledger page only, search by the day
// book only, holdings_details by the Holdings page only. A page that has no
// report gives a table with no columns. The first error of the page's
// queries is returned unchanged and no table.
Result<ReportTable> build_report_table(Book& book, Page page, Date from, Date to,
                                       std::optional<int64_t> ledger_account,
                                       std::string_view search, bool holdings_details);

// The table shown in place of a page whose build failed: one column
// "Error" and one row holding the message.
ReportTable report_error_table(std::string message);

}  // namespace qm
