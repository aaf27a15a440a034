// The fingerprint of a book: one SHA-256 over what the book itself holds
// (entered and imported rows), leaving out what a rebuild derives and what
// changes by itself (fetch stamps, fetched prices, generated vouchers). Two
// books with the same such rows have the same fingerprint, whatever the
// physical order of their rows and pages.
#pragma once

#include <string>

#include "db/database.h"
#include "result.h"

namespace qm {

// The fingerprint as 64 lower-case hexadecimal digits, or the database's
// own message when any statement fails. Only reads; holds one row at a time.
Result<std::string> fingerprint_book(Database& db);

}  // namespace qm
