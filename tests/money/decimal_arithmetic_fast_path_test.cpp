// Sums, products and quotients whose exact value fits in 128 bits, reduced
// in 128-bit arithmetic, against the 256-bit reduction every result went
// through before (kept here as the reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <optional>
#include <random>
#include <string>

#include "money/decimal.h"

namespace qm {
namespace {

using U256 = boost::multiprecision::uint256_t;

// A mantissa has to stay below 2^96 = 79228162514264337593543950336, a number of 29 digits.
constexpr UInt128 MANTISSA_LIMIT = static_cast<UInt128>(1) << 96;

U256 to_wide(UInt128 v) {
    U256 w = static_cast<uint64_t>(v >> 64);
    w <<= 64;
    w |= static_cast<uint64_t>(v);
    return w;
}

// Keeps the low 128 bits only. The caller must have brought the value below that width first, as
// finish does.
UInt128 from_wide(const U256& w) {
    return (static_cast<UInt128>(static_cast<uint64_t>(w >> 64)) << 64) |
           static_cast<uint64_t>(w & UINT64_MAX);
}

U256 pow10(int k) {
    U256 p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
}

// Zero counts as one digit, and the count stops at 61.
int digit_count(const U256& v) {
    int n = 1;
    while (n < 61 && v >= pow10(n)) ++n;
    return n;
}

// An unrounded result: q × 10^-scale, plus a record of the digits already cut off. exact says that
// nothing but zeros was cut, and half_cmp tells whether the cut part is below (-1), at (0) or
// above (1) half a unit of q. Cutting one digit from 125 leaves q = 12, half_cmp = 0 and exact =
// false.
struct Wide {
    U256 q;
    int scale = 0;
    int half_cmp = -1;
    bool exact = true;
};

void drop_digits(Wide& w, int k) {
    if (k <= 0) return;
    if (k >= 61) {
        w.exact = w.q == 0 && w.exact;
        w.half_cmp = -1;
        w.q = 0;
        w.scale -= k;
        return;
    }
    const U256 unit = pow10(k);
    const U256 r = w.q % unit;
    w.q /= unit;
    const U256 twice = r * 2;
    int cmp;
    if (twice > unit) {
        cmp = 1;
    } else if (twice < unit) {
        cmp = -1;
    } else {
        // A remainder of exactly half is a tie only if no digits were lost before. Cutting 12501
        // by one digit and then by two leaves a remainder of 50 out of 100, but the lost 1 puts it
        // above half.
        cmp = w.exact ? 0 : 1;
    }
    w.half_cmp = cmp;
    // Updated after the comparison, which needs to know about the earlier cuts alone.
    w.exact = r == 0 && w.exact;
    w.scale -= k;
}

bool rounds_up_half_even(const Wide& w) {
    if (w.exact) return false;
    if (w.half_cmp > 0) return true;
    if (w.half_cmp < 0) return false;
    // A tie goes to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
    return (w.q & 1) != 0;
}

// Brings a result into the range of a Decimal: first the scale, then the digits, then the
// rounding. It gives nullopt when the whole part alone is too wide, since only decimal places may
// be cut.
std::optional<Decimal> finish(Wide w, bool negative, int preferred_scale) {
    if (w.scale > Decimal::MAX_SCALE) drop_digits(w, w.scale - Decimal::MAX_SCALE);
    const int excess = digit_count(w.q) - 29;
    // No more than scale digits go, so the scale never turns negative. Whatever is still too wide
    // ends as nullopt in the loop.
    if (excess > 0) drop_digits(w, std::min(excess, w.scale));
    const U256 limit = to_wide(MANTISSA_LIMIT);
    while (true) {
        // Rounding works on a copy, so a further cut starts from the unrounded digits and nothing
        // is rounded twice. With q = 2^96 - 1 and a cut part above half, the copy reaches the
        // limit. One more digit goes, and 7922816251426433759354395033 with 5 and a bit cut off
        // rounds up to end in 034.
        U256 rounded = w.q;
        if (rounds_up_half_even(w)) rounded += 1;
        if (rounded < limit) {
            w.q = rounded;
            break;
        }
        if (w.scale <= 0) return std::nullopt;
        drop_digits(w, 1);
    }
    // Trailing zeros go only from exact results, and only down to the preferred scale: 1 / 4 comes
    // out as 0.25. A rounded result keeps its zeros, and a zero keeps its scale.
    if (w.exact) {
        while (w.scale > preferred_scale && w.q != 0 && w.q % 10 == 0) {
            w.q /= 10;
            --w.scale;
        }
    }
    return Decimal::from_parts(from_wide(w.q), negative, w.scale);
}

std::optional<Decimal> wide_add(const Decimal& a, const Decimal& b) {
    const int scale = std::max(a.scale(), b.scale());
    // Both sides are brought to the larger scale: 1.5 + 0.25 becomes 150 + 25 = 175 at scale 2.
    // That scale is also the preferred one, so 1.50 + 1.50 stays 3.00.
    const U256 wa = to_wide(a.mantissa()) * pow10(scale - a.scale());
    const U256 wb = to_wide(b.mantissa()) * pow10(scale - b.scale());
    Wide w;
    w.scale = scale;
    bool neg;
    if (a.is_negative() == b.is_negative()) {
        w.q = wa + wb;
        neg = a.is_negative();
    } else if (wa >= wb) {
        // The type is unsigned, so the smaller magnitude is taken from the larger, whose sign the
        // result gets.
        w.q = wa - wb;
        neg = a.is_negative();
    } else {
        w.q = wb - wa;
        neg = b.is_negative();
    }
    return finish(w, neg, scale);
}

std::optional<Decimal> wide_mul(const Decimal& a, const Decimal& b) {
    Wide w;
    w.q = to_wide(a.mantissa()) * to_wide(b.mantissa());
    w.scale = a.scale() + b.scale();
    // The preferred scale is never below the scale that is left, so a product keeps its trailing
    // zeros: 1.50 × 2.0 is 3.000.
    return finish(w, a.is_negative() != b.is_negative(), std::min(w.scale, Decimal::MAX_SCALE));
}

int digit_count(UInt128 v) { return digit_count(to_wide(v)); }

// The long division (operands not powers of ten, dividend not zero).
std::optional<Decimal> wide_div(const Decimal& a, const Decimal& b) {
    const bool neg = a.is_negative() != b.is_negative();
    const int preferred = std::clamp(a.scale() - b.scale(), 0, Decimal::MAX_SCALE);
    // The lowest place the first digit of the quotient can have, as a power of ten: -1 for 1 / 3 =
    // 0.33, and 2 for 1000 / 3 = 333.3. It may be one too low, as for 7 / 3, which costs one
    // surplus digit that finish can cut.
    const int adj_lo =
        digit_count(a.mantissa()) - digit_count(b.mantissa()) - 1 + (b.scale() - a.scale());
    const int start_scale = std::clamp(Decimal::MAX_SCALE - adj_lo, 0, Decimal::MAX_SCALE);
    // The power of ten that makes the integer quotient come out at start_scale. If it is negative
    // the divisor grows instead, so no digit of the dividend is lost.
    const int e = start_scale + b.scale() - a.scale();
    U256 num = to_wide(a.mantissa());
    U256 den = to_wide(b.mantissa());
    if (e >= 0) {
        num *= pow10(e);
    } else {
        den *= pow10(-e);
    }
    Wide w;
    w.q = num / den;
    const U256 r = num % den;
    w.scale = start_scale;
    w.exact = r == 0;
    const U256 twice = r * 2;
    // What is cut off here is r / den, so half is measured against the divisor, not against a
    // power of ten.
    w.half_cmp = twice > den ? 1 : (twice < den ? -1 : 0);
    return finish(w, neg, preferred);
}

bool is_power_of_ten(UInt128 v) {
    // Without this the loop below would never end, as zero stays divisible by ten.
    if (v == 0) return false;
    while (v % 10 == 0) v /= 10;
    return v == 1;
}

std::string text(const std::optional<Decimal>& d) {
    // A missing result becomes text as well, so both sides must agree on when a result does not
    // fit.
    if (!d) return "none";
    // The scale shows, so 1.50 and 1.5 differ.
    return d->to_string() + "@" + std::to_string(d->scale());
}

TEST(FastPathsEqual, DecimalArithmeticRoundsAsTheWideReduction) {
    std::mt19937_64 random(96);
    // Mantissas of every width up to 96 bits, often with long runs of nines
    // and zeros, so that roundings tie and carry.
    auto mantissa = [&]() -> UInt128 {
        const int bits = static_cast<int>(random() % 97);
        UInt128 m = (static_cast<UInt128>(random()) << 64) | random();
        // Zero bits is a case of its own because shifting a 128-bit value by 128 is undefined.
        m = bits == 0 ? 0 : m >> (128 - bits);
        switch (random() % 6) {
            case 0: {
                const int digits = static_cast<int>(random() % 29);
                UInt128 p = 1;
                for (int i = 0; i < digits; ++i) p *= 10;
                // Either all nines, which carry when rounded up, or a digit from 1 to 7 followed
                // by zeros. With 28 zeros the largest is 7 × 10^28, still below 2^96.
                return random() % 2 == 0 ? p - 1 : p * (1 + random() % 7);
            }
            case 1:
                return 1 + random() % 1000;
            case 2:
                return m - m % 1000;  // trailing zeros
            default:
                return m;
        }
    };
    auto decimal = [&]() {
        UInt128 m = mantissa();
        // Kept below the limit because the result of from_parts is used without a check.
        if (m >= MANTISSA_LIMIT) m = MANTISSA_LIMIT - 1;
        const int scale =
            random() % 3 == 0 ? static_cast<int>(random() % 29) : static_cast<int>(random() % 8);
        return *Decimal::from_parts(m, random() % 2 == 0, scale);
    };
    int narrow_products = 0;
    for (int i = 0; i < 200000; ++i) {
        const Decimal a = decimal();
        const Decimal b = decimal();
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << a.to_string() << "@" << a.scale()
                                        << " and " << b.to_string() << "@" << b.scale());
        ASSERT_EQ(text(a.checked_add(b)), text(wide_add(a, b)));
        ASSERT_EQ(text(a.checked_mul(b)), text(wide_mul(a, b)));
        UInt128 product;
        // Counts the products that fit in 128 bits but are too wide for a mantissa, which are the
        // ones that need reducing in the narrow arithmetic. The count at the end proves that the
        // random inputs reach them often enough.
        if (!__builtin_mul_overflow(a.mantissa(), b.mantissa(), &product) &&
            product >= MANTISSA_LIMIT) {
            ++narrow_products;
        }
        // wide_div covers only these operands. A divisor of 1 is left out too, being ten to the
        // power of zero.
        if (!b.is_zero() && !a.is_zero() && !is_power_of_ten(b.mantissa())) {
            ASSERT_EQ(text(a.checked_div(b)), text(wide_div(a, b)));
        }
    }
    EXPECT_GT(narrow_products, 10000);
}

}  // namespace
}  // namespace qm
