// Amounts of money as whole paise, and the conversions between them and
// decimal rupees: parsing amounts as brokers and users write them, Indian
// digit grouping for the screen, debit/credit balance texts, splitting a total
// over weights without losing a paisa, and scaled quantities.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "money/decimal.h"

namespace qm {

// A signed count of paise (1 rupee = 100 paise). Debits positive, credits
// negative.
using Paise = int64_t;

// An amount as written in reports and by users: surrounding white space,
// digit-group commas, the rupee sign and any Unicode white space are ignored,
// the minus sign U+2212 counts as "-", and "(500.00)" is -500.00. None when
// what is left is not a plain decimal number.
std::optional<Decimal> parse_amount(std::string_view text);

// Rupees to paise, halves away from zero (0.125 -> 13, -0.125 -> -13); 0 when
// the result does not fit in 64 bits.
Paise to_paise(const Decimal& rupees);

// A sum taken wider than 64 bits, as Paise; none when it or its negation
// does not fit (so the one value without a negative counterpart is out of
// range too).
std::optional<Paise> narrow_paise(Int128 sum);

// parse_amount, then to_paise.
std::optional<Paise> parse_paise(std::string_view text);

// Rupees with Indian digit grouping and two decimals: -12,34,567.89. Any
// value, INT64_MIN included.
std::string format_inr(Paise p);

// A balance: "0.00", "1,500.00 Dr" or "0.25 Cr"; never a minus sign.
std::string format_amount_dr_cr(Paise p);

// Splits total over the weights (their absolute values; all-zero weights
// count as equal) so that the parts sum to total exactly: each part is its
// share truncated toward zero, and the paise left over go one by one to the
// largest remainders (the most negative ones for a negative leftover), lower
// index first among equals. Empty weights give an empty list.
std::vector<Paise> apportion_paise(Paise total, std::span<const Decimal> weights);

// apportion_paise written into parts, one per weight (throws
// std::invalid_argument when the counts differ), without a list of its own.
void apportion_paise_into(Paise total, std::span<const Decimal> weights, std::span<Paise> parts);

// apportion_paise_into over whole weights not below zero (quantities,
// magnitudes of paise): the parts apportion_paise gives for those weights
// as decimals of scale 0, mostly without making the decimals.
void apportion_whole_paise_into(Paise total, std::span<const uint64_t> weights,
                                std::span<Paise> parts);

// apportion_paise computed in decimals throughout; apportion_paise takes it
// only for weights its exact integer split cannot reproduce to the paisa
// (weights beyond 10^20 units at their largest scale, products beyond
// 10^25), and gives the same parts.
std::vector<Paise> apportion_paise_decimal(Paise total, std::span<const Decimal> weights);

// The text of a / b for a quantity kept in 1/b units: "7" for (7, 1), "1.5"
// for (1500, 1000), "0.001" for (1, 1000). Trailing fraction zeros removed.
std::string format_scaled_qty(int64_t a, int64_t b);

}  // namespace qm
