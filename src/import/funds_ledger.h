// Funds ledgers: the row every broker's ledger reader produces, the reader of
// Zerodha's ledger CSV with the rules that tell which Zerodha client a ledger
// belongs to (the file does not say), and the store that writes any broker's
// ledger rows into broker_ledger without duplicates.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "import/import_outcome.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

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
// read as 0) and not an amount. Line numbers are the file's, the header
// being line 1. A record of empty cells (a spreadsheet's trailing row) is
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

// The client code of the broker's only account in the book whose code does
// not end in "-COM"; none when there is no such account or several. Fails
// with the database's text.
Result<std::optional<std::string>> sole_broker_client_code(Book& book, std::string_view broker);

// Which Zerodha client a ledger read from `path` belongs to: the file name,
// then the code named most often in the particulars, then the account whose
// contract notes hold most of the ledger's settlement numbers, then the sole
// Zerodha account; "-COM" is appended when every non-empty cost centre ends
// in ZCOM. Fails with the "could not tell which Zerodha client ..." text or
// the database's.
Result<std::string> zerodha_ledger_client_code(Book& book, std::string_view path,
                                               const std::vector<BrokerLedgerRow>& rows);

// Stores ledger rows under the broker account (found or created before the
// rows' transaction, so it stays when the rows fail) in one transaction,
// skipping rows the bl_dedupe index already holds. Opening lines take the
// earliest date of the rows, closing lines the latest. Fails with "could not
// find the broker client code for this ledger" for a blank client code, or
// the database's text; then no row is written.
Result<ImportOutcome> store_broker_ledger(Book& book, std::string_view broker,
                                          std::string_view client_code,
                                          const std::vector<BrokerLedgerRow>& rows,
                                          std::string_view source_file);

// Stores the rows of a Zerodha ledger CSV saved at path under the client
// zerodha_ledger_client_code settles.
Result<ImportOutcome> store_zerodha_ledger(Book& book, std::string_view path,
                                           const std::vector<BrokerLedgerRow>& rows);

}  // namespace qm
