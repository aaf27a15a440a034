/*
 * Splits a derivative symbol from both ends: the kind comes off the tail, then a scan from the
 * left looks for a two-digit year followed by a month name or a numeric date. What precedes the
 * year is the underlying. The leftmost position where everything up to the kind fits wins.
 */
#include "import/derivative_symbol_parts.h"

namespace qm {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// A future carries no strike; an option must carry one.
bool strike_fits(std::string_view strike, std::string_view kind) {
    // Empty text passes all_digits, so the kind decides whether a missing strike is right. A
    // decimal point fails for both.
    if (!all_digits(strike)) return false;
    return kind == "FUT" ? strike.empty() : !strike.empty();
}

std::optional<unsigned> weekly_month(char c) {
    if (c >= '1' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c == 'O') return 10;
    if (c == 'N') return 11;
    if (c == 'D') return 12;
    return std::nullopt;
}

}  // namespace

std::optional<DerivativeSymbol> split_derivative_symbol(std::string_view symbol) {
    static constexpr std::string_view KINDS[] = {"FUT", "CE", "PE"};
    static constexpr std::string_view MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string_view kind;
    for (std::string_view candidate : KINDS) {
        if (symbol.ends_with(candidate)) {
            kind = candidate;
            break;
        }
    }
    // A matching tail proves little: RELIANCE ends in CE, and is turned down only because the scan
    // finds no digits.
    if (kind.empty()) return std::nullopt;
    const size_t p = symbol.size() - kind.size();

    // Starting at 1 keeps the underlying non-empty, and the upper bound leaves at least one
    // character after the year.
    for (size_t k = 1; k + 2 < p; ++k) {
        if (!is_digit(symbol[k]) || !is_digit(symbol[k + 1])) continue;
        const int yy = (symbol[k] - '0') * 10 + (symbol[k + 1] - '0');
        const std::string_view rest = symbol.substr(k + 2, p - (k + 2));

        bool monthly = false;
        for (std::string_view month : MONTHS) {
            if (rest.starts_with(month)) monthly = strike_fits(rest.substr(3), kind);
        }
        // NIFTY24JAN22000CE matches at k = 5 with strike 22000. The expiry stays empty because the
        // symbol names no day.
        if (monthly) {
            return DerivativeSymbol{std::string(symbol.substr(0, k)), std::nullopt,
                                    std::string(kind)};
        }

        // NIFTY2410422000PE leaves 10422000 here: month 1, day 04, strike 22000, so 2024-01-04.
        // The length check guards the indexing and substr(3).
        if (rest.size() < 3) continue;
        const auto month = weekly_month(rest[0]);
        if (!month || !is_digit(rest[1]) || !is_digit(rest[2])) continue;
        if (!strike_fits(rest.substr(3), kind)) continue;
        const auto day = static_cast<unsigned>((rest[1] - '0') * 10 + (rest[2] - '0'));
        const Date expiry{std::chrono::year{2000 + yy}, std::chrono::month{*month},
                          std::chrono::day{day}};
        // An impossible date such as 30 February moves the scan on instead of ending it.
        if (!expiry.ok()) continue;
        return DerivativeSymbol{std::string(symbol.substr(0, k)), expiry, std::string(kind)};
    }
    return std::nullopt;
}

}  // namespace qm
