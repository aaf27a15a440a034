// Exchange-style symbols of futures and options contracts, as the trade
// books of several brokers are stored: NIFTY24APRFUT, NIFTY24APR22500CE
// (a monthly expiry) and NIFTY2441822500CE (a weekly one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dates/date.h"
#include "money/decimal.h"

namespace qm {

// underlying + expiry code + strike + suffix, or underlying + expiry code +
// "FUT" for a future or a contract without strike. The expiry code is the
// year's last two digits and the month's abbreviation (24APR) when the
// contract is monthly, a future, or expires in the last seven days of its
// month; otherwise the two digits, one character for the month (1-9, O, N,
// D) and the two-digit day (24418, 24O03). The strike is written without
// trailing zeros (22500, 142.5). suffix is "CE", "PE" or "FUT".
std::string build_derivative_symbol(std::string_view underlying, Date expiry,
                                    const std::optional<Decimal>& strike, std::string_view suffix,
                                    bool monthly);

}  // namespace qm
