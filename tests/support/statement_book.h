// Generated books for the statement and holdings reads: years of vouchers
// over every account of the book, written by SQL in one transaction, with
// lots and their sales. The same seed gives the same book.
#pragma once

#include <cstdint>

#include "dates/date.h"
#include "db/book.h"

namespace qm::test {

struct StatementBookShape {
    Date first_year{};             // 1 April of the first financial year filled
    int years = 1;                 // financial years filled, from first_year on
    int vouchers_per_year = 1000;  // besides the opening voucher and the odd ones
    int lots_per_year = 100;       // each with up to two sales
    uint64_t seed = 1;
};

// Fills the book: an 'Opening' voucher on first_year's first day, then each
// year's vouchers of two to seven lines on random accounts, segments and
// memos, dated at random in the year (so voucher ids do not follow dates);
// the odd cases the statements must carry: vouchers without lines, with
// only credit lines, unbalanced, dated on a year's first or last day with
// and without type 'Opening', two lines of one voucher on one account with
// different memos; lots with and without ISIN and broker, mutual-fund
// lots, held_from after acq_date, sales before and after year ends; a lot
// sold out has sold_out_on, as a rebuild would write it.
// Throws std::runtime_error on a database error.
void fill_statement_book(Book& book, const StatementBookShape& shape);

}  // namespace qm::test
