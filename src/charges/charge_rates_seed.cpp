/*
 * Hands the book's database to the overload that does the seeding.
 */
#include "charges/charge_rates_seed.h"

#include "charges/charge_rates.h"
#include "db/book.h"

namespace qm {

Status seed_charge_rates(Book& book) { return seed_charge_rates(book.db); }

}  // namespace qm
