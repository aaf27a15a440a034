// What the Year-end prices page works out apart from drawing: its editable
// rows (a position and the price being typed), whether a row differs from
// the stored price, the opening rate and the P&L a typed price gives, and
// the save of the changed rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/derivative_positions.h"

namespace qm {

struct Book;

// One row of the page: the position as listed and the price as typed.
struct YearEndPriceRow {
    YearEndPosition position;
    std::string price_text;
};

// The stored price in its shortest form ("245.5" for 245.50); empty without
// a price.
std::string stored_price_text(const YearEndPosition& position);

// The rows of the positions, each text starting as the stored price.
std::vector<YearEndPriceRow> year_end_price_rows(std::vector<YearEndPosition> positions);

// The trimmed typed text differs from the stored price's text: retyping
// 245.5 as "245.50" is a change, " 245.5 " is not.
bool price_row_changed(const YearEndPriceRow& row);
bool any_price_row_changed(const std::vector<YearEndPriceRow>& rows);

// The rate the position was opened at: carry in rupees over qty, to two
// places with halves to the even digit; "0.00" when qty is 0.
std::string opened_at_text(const YearEndPosition& position);

// What the TO P&L column shows for a typed price.
struct ToPnl {
    enum class Tone { Good, Bad, Warn };
    std::string text;
    Tone tone = Tone::Warn;
};
// From the trimmed text: to_paise(price x qty) - carry with format_inr,
// good when zero or more and bad below; "not a number" (bad) when it does
// not read as a decimal; "needed" (warn) when empty.
ToPnl to_pnl(const YearEndPosition& position, std::string_view typed);

// Stores the changed rows with source MANUAL (an empty text deletes the
// stored price) and returns the failures in row order: the symbol of a row
// whose text is not a number (not written), "{symbol}: {message}" for a
// database error. Rows left as loaded are not written.
std::vector<std::string> save_changed_year_end_prices(Book& book,
                                                      const std::vector<YearEndPriceRow>& rows);

}  // namespace qm
