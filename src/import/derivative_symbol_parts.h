// Exchange-style symbols of futures and options contracts split into their
// parts: NIFTY24JANFUT, NIFTY24JAN21000CE (a monthly expiry) and
// NIFTY2411421000CE (a weekly one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dates/date.h"

namespace qm {

struct DerivativeSymbol {
    std::string underlying;
    std::optional<Date> expiry;  // only the weekly form names the day
    std::string kind;            // FUT, CE or PE
};

// underlying + YY + MMM + strike + kind (monthly) or underlying + YY + M + DD
// + strike + kind (weekly, M being 1-9, O, N or D). A future has no strike,
// an option must have one. None for anything else.
std::optional<DerivativeSymbol> split_derivative_symbol(std::string_view symbol);

}  // namespace qm
