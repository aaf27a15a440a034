/*
 * Turns holdings without a fetched price into editable rows, values the text typed into each, and
 * writes accepted prices back to the prices table. The ISIN, or else the symbol, is the one key
 * that looks up the price, joins holdings into a row and names the stored price. Row values are
 * worked out in checked decimals and average costs in 128 bits, so an oversized result is noticed
 * instead of wrapping.
 */
#include "ui/manual_prices.h"

#include <fmt/format.h>

#include <algorithm>

#include "prices/price_table.h"
#include "reports/holdings.h"
#include "text/text.h"

namespace qm {

std::vector<ManualPriceRow> build_manual_price_rows(Book& book, Date today) {
    auto prices = read_price_table(book);
    auto manual = read_manual_price_isins(book);
    auto holdings = holdings_as_on(book, today);
    if (!prices || !manual || !holdings) return {};

    std::vector<ManualPriceRow> rows;
    for (const HoldingRow& holding : *holdings) {
        const std::string& key = holding.isin.empty() ? holding.symbol : holding.isin;
        const auto price = prices->find(key);
        const bool is_manual = manual->contains(key);
        // A price that is not manual was fetched, so the holding needs no typing. A manual one
        // keeps its row, so it can be changed again.
        if (price != prices->end() && !is_manual) continue;
        auto listed = std::find_if(rows.begin(), rows.end(),
                                   [&](const ManualPriceRow& row) { return row.key == key; });
        // A further holding of the same key adds to the first row: qty 10 costing 100000 paise and
        // qty 5 costing 60000 become 15 costing 160000. Symbol and scale stay those of the first.
        if (listed != rows.end()) {
            listed->qty += holding.qty;
            listed->cost += holding.cost;
            continue;
        }
        ManualPriceRow row;
        row.key = key;
        row.symbol = holding.symbol;
        row.qty = holding.qty;
        row.qty_scale = holding.qty_scale;
        row.cost = holding.cost;
        if (is_manual && price != prices->end()) row.manual_price = price->second.price;
        row.text = row.manual_price ? row.manual_price->normalized().to_string() : std::string();
        rows.push_back(std::move(row));
    }
    return rows;
}

ManualPriceValue manual_price_value(const ManualPriceRow& row) {
    const std::string_view text = trim(row.text);
    if (text.empty()) return {};
    const ManualPriceValue invalid{ManualPriceValue::Kind::Invalid, 0};
    const auto price = parse_amount(text);
    if (!price || price->is_negative() || price->is_zero() || row.qty_scale <= 0) return invalid;
    // Each step can leave the decimal's range, and to_paise would read a
    // value beyond 64-bit paise as 0: both make the price unusable.
    const auto amount = price->checked_mul(Decimal::from_int(row.qty));
    if (!amount) return invalid;
    // The quantity counts scaled units: price 20 with qty 1500 and scale 1000 gives 30000, then 30
    // rupees, then 3000 paise.
    const auto rupees = amount->checked_div(Decimal::from_int(row.qty_scale));
    if (!rupees) return invalid;
    const auto paise = rupees->checked_mul(Decimal::from_int(100));
    if (!paise) return invalid;
    // Serves only as the range test; the value returned is converted from the rupees.
    const auto whole = paise->round_dp(0, RoundingMode::HalfAwayFromZero).to_i64();
    if (!whole) return invalid;
    return {ManualPriceValue::Kind::Valid, to_paise(*rupees)};
}

std::string average_cost_hint(const ManualPriceRow& row) {
    const Int128 units = row.qty < 2 ? 1 : row.qty;
    // Multiplying first keeps the fraction until the end: 30000 paise for qty 2000 at scale 1000
    // is 15000 paise a unit.
    const Int128 average = static_cast<Int128>(row.cost) * row.qty_scale / units;
    const auto paise = narrow_paise(average);
    return fmt::format("avg {}", format_inr(paise ? *paise : 0));
}

ManualPriceSave write_manual_prices(Book& book, std::span<const ManualPriceRow> rows, Date today) {
    ManualPriceSave save;
    const std::string as_of = iso_date(today);
    for (const ManualPriceRow& row : rows) {
        const std::string_view text = trim(row.text);
        const auto price = parse_amount(text);
        if (price && !price->is_negative() && !price->is_zero()) {
            auto done = book.db.execute(
                "INSERT OR REPLACE INTO prices(isin,price,as_of,source) "
                "VALUES(?1,?2,?3,'MANUAL')",
                row.key, price->to_string(), as_of);
            if (done) {
                ++save.inserted;
            } else {
                save.error = std::move(done).error();
            }
        } else if (row.manual_price) {
            auto done =
                book.db.execute("DELETE FROM prices WHERE isin=?1 AND source='MANUAL'", row.key);
            if (!done) save.error = std::move(done).error();
        }
    }
    return save;
}

std::string manual_price_status(const ManualPriceSave& save) {
    // An error takes the place of the count, even when other rows were saved.
    if (save.error) return fmt::format("Prices not saved \u2014 {}", *save.error);
    return fmt::format("Prices entered for {} holding(s)", save.inserted);
}

}  // namespace qm
