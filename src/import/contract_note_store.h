// Storing the contract notes read from one PDF in contract_notes, cn_charges
// and trades.
#pragma once

#include <string_view>
#include <vector>

#include "import/contract_note.h"
#include "import/import_outcome.h"
#include "result.h"

namespace qm {

struct Book;

// Stores the notes of one file under the broker code (ZERODHA or FYERS), all
// in one transaction: either every new note with its charges and trades is
// written, or nothing is. Each note goes under the broker account of its
// client code ("UNKNOWN" when the note names none), found or created inside
// the transaction. A note whose number that account already holds is
// skipped whole, its warnings too; so is a second note of the same number in
// the file. Each warning of a stored note becomes the message
// "{cn_no} ({trade_date}): {warning}". The period spans the trade dates of
// all the file's notes, stored or skipped. Fails with the database's text.
Result<ImportOutcome> store_contract_notes(Book& book, std::string_view broker,
                                           const std::vector<ParsedContractNote>& notes,
                                           std::string_view source_file);

}  // namespace qm
