// A generated book of five financial years (April 2020 to March 2025) for
// benchmarks of the whole rebuild and of the report pages on it: three
// broker accounts trading shares (intraday and delivery) and index futures
// and options, known partly from contract notes and partly from the trade
// book only, with a broker ledger whose settlement lines match the notes,
// and settlement prices for every contract at each year end and for every
// future at its expiry.
//
// Everything follows from the seed: the same seed gives the same rows.
// Only raw tables are written; a rebuild derives the rest.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/accounts.h"
#include "db/book.h"

namespace qm::test {

inline constexpr uint64_t FIVE_YEAR_BOOK_SEED = 0x5EED2026;

struct FiveYearBookShape {
    int64_t tradebook_rows = 100'000;
    int64_t contract_notes = 5'000;
    int64_t ledger_lines = 20'000;
    // The three broker accounts are repeated this many times, each set under
    // client codes of its own; the counts above are spread over all of them.
    int64_t account_sets = 1;
    uint64_t seed = FIVE_YEAR_BOOK_SEED;
};

// What was written.
struct FiveYearBook {
    std::vector<BrokerAccountIds> accounts;  // ZERODHA, FYERS, DHAN
    Date first_year_start;                   // 1 April 2020
    Date last_year_start;                    // 1 April 2024
    int64_t tradebook_rows = 0;
    int64_t contract_notes = 0;
    int64_t note_trades = 0;
    int64_t ledger_lines = 0;
    int64_t settlement_prices = 0;
};

// An investor's book whose books begin on 1 April 2020.
NewAccountRequest five_year_book_request();

// Writes the raw rows into an empty book in one transaction. The trade-book
// rows cover the account, day and segment pairs the contract notes do not.
// Throws std::runtime_error on a database error.
FiveYearBook write_five_year_book(Book& book, const FiveYearBookShape& shape = {});

// A new book of five_year_book_request() named name, with the kit written
// in it at the given counts (the kit's seed), or left empty when
// tradebook_rows is 0. The smallest kit, small enough for whole rebuilds in
// a sanitized test, has one trade-book row (which still gives one for every
// account, day and segment the notes leave), 40 contract notes and 300
// ledger lines.
Book make_five_year_kit_book(std::string_view name, int64_t tradebook_rows, int64_t contract_notes,
                             int64_t ledger_lines);

}  // namespace qm::test
