// The ISIN (the twelve-character international securities identification
// number of a share or fund unit) and its check digit.
#pragma once

#include <string_view>

namespace qm {

// Exactly twelve ASCII characters: two upper-case letters (the country),
// nine upper-case letters or digits, and a check digit that passes the
// Luhn test over the digits the text becomes when each letter is written
// as its number (A = 10 ... Z = 35). No trimming; lower case is invalid.
bool is_valid_isin(std::string_view text);

// The shape alone: twelve ASCII upper-case letters or digits, the first two
// letters and the last a digit (the check digit is not tested).
bool has_isin_shape(std::string_view text);

}  // namespace qm
