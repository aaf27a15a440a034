// Symbols of government securities, treasury bills in particular.
//
// A treasury-bill symbol is the tenor in days (91, 182 or 364), a marker
// ("TB", "T" or "D") and the maturity date as six digits, day, month and
// two-digit year. This system always writes the "D" form: 364D110925 is the
// 364-day bill maturing on 11 September 2025.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dates/date.h"

namespace qm {

struct TbillSymbol {
    int tenor_days = 0;
    Date maturity;
    auto operator<=>(const TbillSymbol&) const = default;
};

// Reads a treasury-bill symbol in any of its forms, after trimming and in
// any letter case (182t150624); none when the text is not one (364 D110925,
// 90D010125, 364D11092025). Two-digit years follow the date module's pivot.
std::optional<TbillSymbol> parse_tbill_symbol(std::string_view symbol);

// "{tenor}D{ddmmyy}".
std::string format_tbill_symbol(int tenor_days, Date maturity);

// The one written form of an accepted treasury-bill symbol (91TB010125 ->
// 91D010125); any other symbol unchanged, not even trimmed.
std::string normalise_gsec_symbol(std::string_view symbol);

// A treasury bill by its symbol, or any security whose ISIN begins with
// "IN00" (case-sensitive).
bool is_government_security(std::string_view symbol, std::string_view isin);

}  // namespace qm
