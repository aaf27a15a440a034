/*
 * Names a derivative contract by joining the underlying, an expiry code and either the strike with
 * its suffix or FUT; the public builder leaves the date part to a helper that picks a month form
 * or a day form.
 */
#include "brokers/dhan/derivative_symbol.h"

#include <fmt/format.h>

#include <chrono>

namespace qm {

namespace {

constexpr const char* MONTH_ABBREVIATIONS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr char WEEKLY_MONTH_CODES[] = "123456789OND";

std::string expiry_code(Date expiry, std::string_view suffix, bool monthly) {
    const int year = static_cast<int>(expiry.year());
    const unsigned month = static_cast<unsigned>(expiry.month());
    const int yy = ((year % 100) + 100) % 100;
    // Seven days on lands in another month exactly when no later expiry a week on fits in this
    // one: 25 April 2024 gives 2 May, so 24APR; 18 April gives 25 April, so 24418.
    const Date week_later = add_days(expiry, 7);
    const bool last_week =
        week_later.month() != expiry.month() || week_later.year() != expiry.year();
    if (monthly || suffix == "FUT" || last_week) {
        return fmt::format("{:02}{}", yy, MONTH_ABBREVIATIONS[month - 1]);
    }
    return fmt::format("{:02}{}{:02}", yy, WEEKLY_MONTH_CODES[month - 1],
                       static_cast<unsigned>(expiry.day()));
}

}  // namespace

std::string build_derivative_symbol(std::string_view underlying, Date expiry,
                                    const std::optional<Decimal>& strike, std::string_view suffix,
                                    bool monthly) {
    const std::string code = expiry_code(expiry, suffix, monthly);
    if (!strike || suffix == "FUT") return fmt::format("{}{}FUT", underlying, code);
    return fmt::format("{}{}{}{}", underlying, code, strike->normalized().to_string(), suffix);
}

}  // namespace qm
