// The number of rows of a table of a test book; -1 when it cannot be read.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "db/book.h"

namespace qm::test {

// table is a literal of the test, never outside input.
inline int64_t count_rows(Book& book, std::string_view table) {
    auto n = book.db.query_one<int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table));
    return n && *n ? **n : -1;
}

}  // namespace qm::test
