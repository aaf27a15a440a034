// Fyers' funds ledger, delivered as a CSV report: a few heading lines (one of
// them "Client ID,<code>"), then a table headed "Date,Transaction type,..."
// with one line per movement of money, newest first. The report has no
// voucher-type or cost-centre column; both are derived from each line's
// transaction type and narration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/funds_ledger.h"
#include "result.h"

namespace qm {

inline constexpr std::string_view FYERS_LEDGER_HEADER_ERROR =
    "not a Fyers ledger report (header row 'Date,Transaction type,...' not found)";

// The client code of the report's first line beginning "Client ID," (as
// written, at the very start of the line): that line's second CSV field,
// trimmed of white space and double quotes, in upper case, so that the
// commas a spreadsheet pads the line with are no part of it. None when there
// is no such line or the field is empty. Never fails.
std::optional<std::string> find_fyers_ledger_client_id(std::string_view bytes);

// The voucher type and cost centre a Fyers ledger line is given, from its
// transaction type and narration (any letter case, untrimmed).
struct FyersLedgerClass {
    std::string_view vtype;
    std::string_view cost_center;
};
FyersLedgerClass classify_fyers_ledger_line(std::string_view transaction_type,
                                            std::string_view narration);

// The lines of the ledger table, oldest first (the report lists them newest
// first), numbered 1, 2, 3 ... in that order. Lines with fewer than six
// fields are skipped, except the file's last line left without its line
// break, which then is a download cut off, as is one whose balance is cut
// short. Fails with FYERS_LEDGER_HEADER_ERROR, "line {}: bad date '{}'",
// csv_incomplete_row_error, the CSV reader's "line {}: ..." or "no ledger
// lines found";
// line numbers are those of the file, its first line being line 1.
Result<std::vector<BrokerLedgerRow>> parse_fyers_ledger_csv(std::string_view bytes);

}  // namespace qm
