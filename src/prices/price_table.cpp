#include "prices/price_table.h"

#include <tuple>
#include <utility>
#include <vector>

namespace qm {

Result<std::map<std::string, StoredPrice>> read_price_table(Book& book) {
    auto rows = book.db.query_all<std::tuple<std::string, std::string, std::string>>(
        "SELECT isin, price, as_of FROM prices");
    if (!rows) return fail(std::move(rows).error());
    std::map<std::string, StoredPrice> prices;
    for (auto& [key, price_text, as_of_text] : *rows) {
        // A row that does not read is left out: that holding is valued at cost.
        auto price = Decimal::parse(price_text);
        auto as_of = parse_iso_date(as_of_text);
        if (!price || !as_of) continue;
        prices.insert_or_assign(std::move(key), StoredPrice{*price, *as_of});
    }
    return prices;
}

Result<std::set<std::string>> read_manual_price_isins(Book& book) {
    auto rows = book.db.query_all<std::string>("SELECT isin FROM prices WHERE source='MANUAL'");
    if (!rows) return fail(std::move(rows).error());
    return std::set<std::string>(std::make_move_iterator(rows->begin()),
                                 std::make_move_iterator(rows->end()));
}

}  // namespace qm
