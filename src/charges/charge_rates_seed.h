// Seeding of a book's charge-rate table, run at the end of every open_book.
#pragma once

#include "result.h"

namespace qm {

struct Book;

// Makes sure the book's charge_rates table holds the built-in rows and the
// current statutory rates. Returns the database error text on failure, which
// fails the open.
Status seed_charge_rates(Book& book);

}  // namespace qm
