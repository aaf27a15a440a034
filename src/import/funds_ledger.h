// Funds ledgers: the row every broker's ledger reader produces, the reader of
// Zerodha's ledger CSV, and the words of a ledger's particulars that hint at
// which Zerodha client it belongs to (the file does not say).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct BrokerLedgerRow {
    std::string particulars;  // the narration, trimmed
    std::string cost_center;  // trimmed; empty where the broker has none
    std::string vtype;        // voucher type, trimmed; empty where none
    int64_t line_no = 0;      // 1-based position among the file's data lines
    Paise debit = 0;
    Paise credit = 0;
    Paise balance = 0;  // running balance after the line
    std::optional<Date> date;
    bool is_opening = false;
    bool is_closing = false;
};

// The column names a Zerodha ledger CSV must have, in the message's order.
inline constexpr std::string_view ZERODHA_LEDGER_COLUMNS_ERROR =
    "not a Zerodha ledger CSV (expected columns particulars, posting_date, cost_center, "
    "voucher_type, debit, credit, net_balance)";

// Reads a Zerodha funds-ledger CSV into rows, in file order. Doubles as a
// recognition test: the file is such a ledger when this succeeds. Fails with
// ZERODHA_LEDGER_COLUMNS_ERROR when a column is missing, with the CSV
// reader's text ("line {}: ..."), with "line {}: bad date {}" for a posting
// date that is neither %Y-%m-%d nor %d-%m-%Y, and with "line {}: bad amount
// {}" for a debit, credit or balance that is not blank, not a lone "-" (both
// read as 0) and not an amount, and with csv_incomplete_row_error for a
// last line, left without its line break, that stops short of the header or
// ends in a cell cut short (a download cut off). Line numbers are the
// file's, the header being line 1. A record of empty cells (a spreadsheet's trailing row) is
// passed over. A header without records gives no rows.
Result<std::vector<BrokerLedgerRow>> parse_zerodha_ledger_csv(std::string_view bytes);

// True when the first line of the bytes is a header naming all seven
// columns of a Zerodha ledger, whatever the rest of the file holds.
bool has_zerodha_ledger_header(std::string_view bytes);

// Among client-code-shaped words and their counts, the one counted most
// often; among equal counts the one that sorts last. None for no words.
std::optional<std::string> most_frequent_client_code(const std::map<std::string, int64_t>& counts);

// Words of the rows' particulars shaped like a Zerodha client code (two
// letters A-Z, a letter or digit, three digits; words split at every byte
// that is not an ASCII letter or digit), with their counts.
std::map<std::string, int64_t> client_code_words(const std::vector<BrokerLedgerRow>& rows);

// From row `pos` on, the next row whose particulars contain
// "settlement number:" with non-blank text after it: that text, trimmed.
// pos is left after the row; none when no row is left.
std::optional<std::string> next_settlement_number(const std::vector<BrokerLedgerRow>& rows,
                                                  size_t& pos);
// Every such settlement number, in row order (repeats kept).
std::vector<std::string> collect_settlement_numbers(const std::vector<BrokerLedgerRow>& rows);

}  // namespace qm
