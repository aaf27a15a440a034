// The one entry of the broker-report import: a file the download has just
// saved is recognised by its content alone, read by its reader and stored
// in the book's raw tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "import/import_outcome.h"
#include "result.h"

namespace qm {

struct Book;

inline constexpr std::string_view NOT_A_BROKER_FILE_ERROR =
    "not a recognised broker file (contract note PDF, a Zerodha or Fyers funds ledger or trade "
    "book CSV, an Angel One trade book or ledger XLSX, or a Dhan report saved by the automatic "
    "download)";

// Imports one broker file: path is where it was saved (only its name is
// used, as source_file and, where the content names no client, for the
// client code); bytes its whole content. The kind is decided by content, in
// this order: a PDF is a contract note; a Dhan ledger report, an Angel One
// "Broking Ledger" workbook, a Fyers ledger report or a file that reads as a
// Zerodha ledger CSV is a funds ledger; then the trade-book layouts. Fails
// with NOT_A_BROKER_FILE_ERROR when nothing fits, or with the reader's or
// store's text; a failure stores no rows (a ledger's broker account, created
// before its rows' transaction, may stay). The error and the outcome's
// messages show the book's PAN only masked.
Result<ImportOutcome> import_broker_file(Book& book, std::string_view path, std::string_view bytes);

// The client code of a Fyers ledger: the one its "Client ID," line gives,
// else the one in the file name; fails with the "could not find the Fyers
// client code ..." text when neither has one.
Result<std::string> fyers_ledger_client_code(std::optional<std::string> from_report,
                                             std::string_view path);

// Makes sure every financial year the period touches is in the book's list,
// and returns the starts (1 April) of those that were not there before,
// oldest first. No period: nothing to do. A period that ends before it
// starts or reaches outside 1 January 2000 to a year after today fails
// ("the period {} to {} lies outside ...") and adds nothing. Otherwise fails
// with the database's text.
Result<std::vector<Date>> add_financial_years_for_period(Book& book,
                                                         const std::optional<DatePeriod>& period);

}  // namespace qm
