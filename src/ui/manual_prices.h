// Today's prices typed by hand for holdings that have no exchange close or
// fund NAV: the rows of the "Current prices" window built from the book,
// what a typed text is worth, and the writes of the typed prices into the
// prices table (source 'MANUAL'). No drawing here, so the App may hold the
// rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

// One holding of the window.
struct ManualPriceRow {
    std::string key;  // the ISIN, or the symbol when there is none
    std::string symbol;
    int64_t qty = 0;        // held today, summed over brokers
    int64_t qty_scale = 1;  // 1000 for mutual-fund units
    Paise cost = 0;         // of that quantity, summed over brokers
    std::optional<Decimal> manual_price;
    std::string text;  // as typed; starts as the manual price without trailing zeros
    bool operator==(const ManualPriceRow&) const = default;
};

// The holdings of today without a market price (fetched prices count,
// manual ones do not), one row per key, in the order holdings_as_on lists
// them. Any failing read gives an empty list.
std::vector<ManualPriceRow> build_manual_price_rows(Book& book, Date today);

// What a row's typed text is worth.
struct ManualPriceValue {
    enum class Kind : uint8_t { Empty, Valid, Invalid };
    Kind kind = Kind::Empty;
    Paise value = 0;  // price x qty / qty_scale, when valid
};

// Empty for blank text; valid for an amount (as parse_amount reads it:
// digit-group commas and the rupee sign allowed) above 0 whose value fits
// in 64-bit paise; invalid otherwise (not a number, 0 or below, too large).
ManualPriceValue manual_price_value(const ManualPriceRow& row);

// "avg {}": the average cost per unit, cost x qty_scale / qty in whole
// paise (divided by 1 when qty is below 2).
std::string average_cost_hint(const ManualPriceRow& row);

struct ManualPriceSave {
    int inserted = 0;
    std::optional<std::string> error;  // the last statement's error
};

// Row by row, each statement on its own: a price above 0 is stored with
// today's date; cleared text deletes the row's manual price; the rest is
// left alone. A failing statement does not stop the others.
ManualPriceSave write_manual_prices(Book& book, std::span<const ManualPriceRow> rows, Date today);

// "Prices not saved — {}" or "Prices entered for {} holding(s)".
std::string manual_price_status(const ManualPriceSave& save);

}  // namespace qm
