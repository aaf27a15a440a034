#include "prices/price_table.h"

#include <utility>

namespace qm {

namespace {

// The columns are TEXT, but a value written by hand can be stored as a BLOB
// (or a NULL in the key): such a row does not read, like one whose text does
// not parse.
bool holds_text(Statement& statement, int column) {
    return statement.column_type(column) == ColumnType::Text;
}

}  // namespace

Result<std::map<std::string, StoredPrice>> read_price_table(Book& book) {
    auto st = book.db.prepare_cached("SELECT isin, price, as_of FROM prices");
    if (!st) return fail(std::move(st).error());
    std::map<std::string, StoredPrice> prices;
    while (st->step()) {
        // A row that does not read is left out: that holding is valued at cost.
        if (!holds_text(*st, 0) || !holds_text(*st, 1) || !holds_text(*st, 2)) continue;
        auto price = Decimal::parse(st->column_text(1));
        auto as_of = parse_iso_date(st->column_text(2));
        if (!price || !as_of) continue;
        prices.insert_or_assign(st->column_text(0), StoredPrice{*price, *as_of});
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    return prices;
}

Result<std::set<std::string>> read_manual_price_isins(Book& book) {
    auto st = book.db.prepare_cached("SELECT isin FROM prices WHERE source='MANUAL'");
    if (!st) return fail(std::move(st).error());
    std::set<std::string> keys;
    while (st->step()) {
        if (holds_text(*st, 0)) keys.insert(st->column_text(0));
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    return keys;
}

}  // namespace qm
