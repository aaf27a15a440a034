// Raw rows and readers for the tests of the year-end position stages.
// Helpers throw std::runtime_error on a database error, which fails the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/book.h"

namespace qm::test {

// A trade-book row of the broker account that names the expiry (stored as
// given, NULL included) for the symbol.
void add_expiry_row(Book& book, int64_t broker_account_id, std::string_view symbol,
                    std::optional<std::string_view> expiry);

// The year_end_positions rows: "date | segment | symbol | expiry | qty |
// carry | kind" by date, segment and symbol.
std::vector<std::string> year_end_rows(Book& book);

}  // namespace qm::test
