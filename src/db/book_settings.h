// The book's settings kept in meta (PAN, first day of the books, the list
// of financial years) and the financial-year arithmetic every subsystem
// shares. A financial year runs from 1 April to 31 March and is named by its
// 1 April start date.
#pragma once

#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "db/database.h"
#include "result.h"

namespace qm {

struct FinancialYear {
    Date start;  // 1 April
    Date end;    // 31 March of the next calendar year
    auto operator<=>(const FinancialYear&) const = default;
};

// The financial year holding the date: January to March belong to the year
// that began on 1 April of the previous calendar year.
FinancialYear financial_year_bounds(Date date);

// The start dates stored in meta 'fys', in stored order. Pieces that are
// not "%Y-%m-%d" dates are skipped; a missing row or a failing query reads
// as an empty list. Never fails.
std::vector<Date> read_financial_years(Book& book);

// Adds a financial year (by its start date) to meta 'fys', together with
// the year that holds the first day of the books, sorted ascending. A start
// earlier than the books' first day moves books_from back to it. Fails with
// the database's message; the Book changes only after its write succeeded.
Status add_financial_year(Book& book, Date start);

// Every financial year the book holds, ascending and without duplicates:
// the added years, the year of books_from and every year that holds a
// voucher. Unreadable rows are skipped; never fails.
std::vector<FinancialYear> financial_years_in_books(Book& book);

// Writes meta 'books_from' and, once that succeeded, the Book's books_from.
Status set_books_from(Book& book, Date date);

// Stores the PAN trimmed and in upper case in meta 'pan' and, once that
// succeeded, in the Book. The shape is the caller's to check.
Status set_book_pan(Book& book, std::string_view pan);

// Runs one statement with exactly one text parameter on a freshly prepared
// statement (not the cache). A statement with another number of parameters
// fails with the database layer's parameter-count error.
Status execute_with_text_param(Database& db, std::string_view sql, std::string_view value);

}  // namespace qm
