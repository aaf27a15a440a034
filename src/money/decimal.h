// Exact decimal numbers: a sign, a 96-bit unsigned integer mantissa and a
// decimal scale of 0 to 28 (value = ±mantissa / 10^scale).
//
// Arithmetic follows the usual 96-bit decimal semantics: add, subtract and
// multiply are exact while the result fits; when it does not fit in 96 bits
// the scale is reduced and the result rounded half to even (so a product keeps
// at most 28 significant digits after the point), and only an integer part
// that does not fit is an overflow. Division is rounded half to even to as
// many digits as fit in 96 bits with at most 28 after the point (28 or 29
// significant digits, so x / 1 == x); an exact quotient keeps the smallest
// scale, not below scale(a) - scale(b), that holds it (1.00 / 4 -> 0.25,
// 10.00 / 2 -> 5.00). Overflow and division by zero are reported as "none" by
// the checked_* operations, never a crash.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

// 128-bit integers; __extension__ keeps -Wpedantic quiet wherever they are used.
__extension__ typedef unsigned __int128 UInt128;
__extension__ typedef __int128 Int128;

enum class RoundingMode {
    HalfEven,          // banker's rounding
    HalfAwayFromZero,  // 0.5 -> 1, -0.5 -> -1
    TowardZero,        // truncate
    Floor,             // toward negative infinity
};

class Decimal {
  public:
    static constexpr int MAX_SCALE = 28;

    // Zero with scale 0.
    constexpr Decimal() = default;

    // An integer value with scale 0.
    static Decimal from_int(int64_t value);

    // ±mantissa / 10^scale. None when mantissa needs more than 96 bits or
    // scale is outside 0..28.
    static std::optional<Decimal> from_parts(UInt128 mantissa, bool negative, int scale);

    // Parses plain notation: optional '+' or '-', digits, optional '.' and
    // fraction digits ("12", "-0.50", "+3.", ".5"). The scale is the number of
    // fraction digits written ("25.00" has scale 2). No white space, no
    // exponent. None when the text is not such a number, has more than 28
    // fraction digits, or does not fit in 96 bits.
    static std::optional<Decimal> parse(std::string_view text);

    // Like parse, but also accepts an exponent ("1.5E+3", "2e-4"), scaled
    // exactly. None when the exact value cannot be represented.
    static std::optional<Decimal> parse_scientific(std::string_view text);

    // Plain notation keeping the scale: "25.00", "-0.5", "0". Never "-0".
    std::string to_string() const;

    // The same value with trailing fraction zeros (and a bare point) removed:
    // 2.50 -> 2.5, 10.00 -> 10, 0.000 -> 0.
    Decimal normalized() const;

    int scale() const { return scale_; }
    bool is_zero() const { return mantissa_ == 0; }
    bool is_negative() const { return negative_ && mantissa_ != 0; }
    UInt128 mantissa() const { return mantissa_; }

    Decimal operator-() const;
    Decimal abs() const;

    std::optional<Decimal> checked_add(const Decimal& other) const;
    std::optional<Decimal> checked_sub(const Decimal& other) const;
    std::optional<Decimal> checked_mul(const Decimal& other) const;
    // None when other is zero or the quotient overflows.
    std::optional<Decimal> checked_div(const Decimal& other) const;

    // The value rounded to `places` fraction digits (0..28) by `mode`. A value
    // with fewer digits is returned unchanged (its scale is not raised).
    Decimal round_dp(int places, RoundingMode mode = RoundingMode::HalfEven) const;

    // The integer part (truncated toward zero) as int64; none when it does
    // not fit.
    std::optional<int64_t> to_i64() const;

    // Nearest double, for geometry and charts only; never for money.
    double to_double() const;

    // Comparison by value: 0.1 == 0.10, -0 == 0.
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

  private:
    UInt128 mantissa_ = 0;  // always < 2^96
    int scale_ = 0;         // 0..28
    bool negative_ = false;
};

}  // namespace qm
