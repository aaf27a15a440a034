// Storing a funds ledger's rows in broker_ledger, without duplicates, under
// the broker account they belong to, and the rules that settle that account
// from the book when the file does not name its client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/funds_ledger.h"
#include "import/import_outcome.h"
#include "result.h"

namespace qm {

struct Book;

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
// zerodha_ledger_client_code settles. Fails with that function's text or
// store_broker_ledger's; then no row is written.
Result<ImportOutcome> store_zerodha_ledger(Book& book, std::string_view path,
                                           const std::vector<BrokerLedgerRow>& rows);

}  // namespace qm
