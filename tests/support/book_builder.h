// Books for tests: new ones made through create_book in the current data
// folder (use with TempDataFolder), and "older" book files written by SQL
// the way an earlier release left them.
#pragma once

#include <filesystem>
#include <string>

#include "db/book.h"

namespace qm::test {

// A create_book request with plain defaults.
NewAccountRequest book_request(std::string name = "Test Holder", bool trader = false,
                               std::string pan = "ABCDE1234F",
                               Date books_from = make_date(2024, 4, 1));

// create_book, throwing std::runtime_error (which fails the test) on error.
Book make_book(const NewAccountRequest& request = book_request());

// open_book, throwing on error.
Book reopen(const std::filesystem::path& path);

// Opens a file directly, with no schema and no migration.
Database open_raw(const std::filesystem::path& path);

// Runs SQL on a database, throwing on error.
void run_sql(Database& db, std::string_view sql);

struct OlderBook {
    std::string name = "Older Holder";
    std::string pan = "";
    std::string mode = "INVESTOR";
    std::string books_from = "2023-04-01";
};

// Writes a book as an older release made it: the schema without the columns
// added since (opening_lots.client_code, lots.broker, lots.held_from,
// tb_notes.taken, download_checks.covered_to, corporate_actions.into_symbol,
// year_end_positions.kind) and without opening_lots_dedupe; its meta rows;
// the 17 groups; the seeded accounts of its mode under their older names
// (CHG_DIFF "Suspense - Charge Differences (trade book)" in Suspense,
// EXP_BROKERAGE "Brokerage", FNO_MTM "Futures MTM Settled (Open Positions)").
void write_older_book(const std::filesystem::path& path, const OlderBook& book = {});

}  // namespace qm::test
