// Open derivative positions for the tests of the year-end stages: a
// stand-in for the posting of a note's derivative segments that only keeps
// the positions, seeds for a context, and a rebuild that uses the stand-in.
// Helpers throw std::runtime_error on a database error, which fails the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "engine/trade_note.h"
#include "result.h"

namespace qm::test {

// Keeps the open positions and last-traded dates of the note's derivative
// trades, first in, first out, at each trade's own price; posts nothing.
Status track_note_positions(RebuildContext& context, const TradeNote& note);

// rebuild_books with track_note_positions in place of post_note.
RebuildSummary rebuild_tracking_positions(Book& book);

// A trade-book row of the broker account that gives the symbol an expiry
// (the row's value itself, NULL included, when it is not a date).
void add_expiry_row(Book& book, int64_t broker_account_id, std::string_view symbol,
                    std::optional<std::string_view> expiry);

// The year_end_positions rows: "date | segment | symbol | expiry | qty |
// carry | kind" by date, segment and symbol.
std::vector<std::string> year_end_rows(Book& book);

}  // namespace qm::test
