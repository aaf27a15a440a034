// Opening holdings: the shares and fund units the account holder held
// before the books begin, kept in opening_lots and turned into lots and the
// voucher "Opening share holdings" by every rebuild. This file lists them,
// checks a typed holding and inserts it, deletes one, gives each row's cells
// as the Import page shows and exports them, and reads those cells back
// from a CSV file, all rows in one transaction or none.
//
// Contents:
//   1. the rows and their cells
//   2. checking a typed holding
//   3. writes: one holding, a delete, a CSV file
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/accounts.h"
#include "db/book.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// ---- 1. Rows ------------------------------------------------------------------

// One opening_lots row.
struct OpeningLot {
    int64_t id = 0;
    std::string isin;
    std::string symbol;
    int64_t qty = 0;
    std::string acq_date;     // as stored, "%Y-%m-%d"
    Paise cost = 0;           // the total cost
    std::string fmv_2018;     // price per unit on 31 January 2018; empty when none
    std::string client_code;  // of the broker account holding it; empty when none
    bool operator==(const OpeningLot&) const = default;
};

// The columns of the table, in the order shown, exported and read back.
inline constexpr std::array<std::string_view, 7> OPENING_LOT_COLUMNS = {
    "ISIN", "SYMBOL", "QTY", "ACQUIRED", "COST", "FMV 31-01-2018", "BROKER"};

// The book's opening holdings in the rebuild's order (acquisition date,
// then id). A row that cannot be read ends the listing with the database
// layer's error.
Result<std::vector<OpeningLot>> list_opening_lots(Book& book);

// "{broker's display name} · {client code}" for the broker account with the
// client code, the client code alone when no broker account has it, and the
// empty text for none.
std::string opening_lot_broker_label(std::string_view client_code,
                                     std::span<const BrokerAccountRow> accounts);

// The row's cells under OPENING_LOT_COLUMNS: the quantity as a whole
// number, the date as "%d-%m-%Y" (the stored text when it does not read),
// the cost with format_inr, the fair value as stored, the broker label.
std::array<std::string, 7> opening_lot_cells(const OpeningLot& lot,
                                             std::span<const BrokerAccountRow> accounts);

// ---- 2. Checking --------------------------------------------------------------

// A holding as typed in the entry row (or read from a CSV line); the broker
// is a client code, empty for none.
struct OpeningLotEntry {
    std::string isin;
    std::string symbol;
    std::string qty;
    std::string acquired;  // DD-MM-YYYY
    std::string cost;      // rupees
    std::string fmv_2018;  // rupees per unit, may be empty
    std::string client_code;
    bool operator==(const OpeningLotEntry&) const = default;
};

// The entry as the row it stores (id 0), or the one message that names the
// first field that is wrong, in column order:
//   "ISIN must be 12 letters and digits, like INE009A01021"
//   "ISIN {} has a wrong check digit"
//   "Symbol is missing", "Symbol must begin with a letter or digit and hold
//   no comma"
//   "Quantity must be a whole number above 0"
//   "Acquired must be a date as DD-MM-YYYY"
//   "Acquired {} is after the books begin ({})"
//   "Cost must be an amount in rupees above 0"
//   "FMV 31-01-2018 must be a price per unit above 0"
//   "FMV 31-01-2018 is only for holdings acquired before 01-02-2018"
//   "Broker {} is not a broker account of this book"
// The ISIN and symbol are trimmed and put in upper case; the broker must be
// one of known_clients (or empty).
Result<OpeningLot> check_opening_lot_entry(const OpeningLotEntry& entry, Date books_from,
                                           std::span<const std::string> known_clients);

// The message of a holding equal to one stored.
inline constexpr std::string_view OPENING_LOT_LISTED = "That holding is already listed.";

// ---- 3. Writes ----------------------------------------------------------------

// Checks the entry against the book (its start date, its broker accounts)
// and inserts it; the new row's id. A holding equal to a stored one in
// ISIN, quantity, date, cost and broker gives OPENING_LOT_LISTED, and so
// does one that differs only in that one of the two names no broker, since
// opening a book keeps only the one with a broker. A merged view is
// refused. Nothing is written on any failure.
Result<int64_t> insert_opening_lot(Book& book, const OpeningLotEntry& entry);

// Deletes the row with the id (no row: nothing happens). A merged view is
// refused.
Status delete_opening_lot(Book& book, int64_t id);

// What a CSV file added.
struct OpeningLotsImport {
    size_t added = 0;
    size_t already_listed = 0;  // lines equal to a stored or earlier line
};

// Reads CSV text of OPENING_LOT_COLUMNS: the header line first (the
// captions in order, blanks around them and letter case aside), then one
// holding a line, blank lines passed over, the broker as its label or its
// client code. Every line is checked before anything is written; the first
// bad one fails the whole file with "line {}: {}" (the header is line 1)
// and nothing is added. Then all new lines are inserted in one transaction;
// lines equal to a stored holding (as insert_opening_lot judges it) or to an
// earlier line are counted, not added.
Result<OpeningLotsImport> import_opening_lots_csv(Book& book, std::string_view bytes);

// The same for a file; "cannot read {file name}" when it cannot be read.
Result<OpeningLotsImport> import_opening_lots_csv_file(Book& book,
                                                       const std::filesystem::path& path);

}  // namespace qm
