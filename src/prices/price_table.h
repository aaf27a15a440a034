// Reads of the stored prices (table prices) that the reports value
// holdings with. Fetching and writing prices lives elsewhere.
#pragma once

#include <map>
#include <set>
#include <string>

#include "dates/date.h"
#include "db/book.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

struct StoredPrice {
    Decimal price;
    Date as_of;
    bool operator==(const StoredPrice&) const = default;
};

// Every stored price by its key: the ISIN, or the symbol for an instrument
// without ISIN. A row whose price is not a decimal or whose date is not
// "%Y-%m-%d" is left out; a database error gives its own text.
Result<std::map<std::string, StoredPrice>> read_price_table(Book& book);

// The keys whose price was entered by hand (source 'MANUAL').
Result<std::set<std::string>> read_manual_price_isins(Book& book);

}  // namespace qm
