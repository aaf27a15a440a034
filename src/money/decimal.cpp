// Exact decimal arithmetic on a 96-bit mantissa.
//
// Sections:
//   1. Wide intermediates and powers of ten
//   2. Reducing an exact wide result to 96 bits (the one rounding step)
//   3. Construction, parsing and printing
//   4. Arithmetic
//   5. Rounding, conversion and comparison
#include "money/decimal.h"

#include <algorithm>
#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <charconv>
#include <limits>
#include <utility>

namespace qm {

namespace {

using u128 = UInt128;
using U256 = boost::multiprecision::uint256_t;

// ---------------------------------------------------------------------------
// 1. Wide intermediates and powers of ten

constexpr u128 MANTISSA_LIMIT = u128(1) << 96;  // exclusive bound

constexpr std::array<u128, 39> make_pow10_u128() {
    std::array<u128, 39> table{};
    table[0] = 1;
    for (size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
    return table;
}
constexpr std::array<u128, 39> POW10 = make_pow10_u128();  // 10^38 < 2^128

// The widest intermediate (a product, an aligned sum or a scaled dividend)
// stays below 2^200 < 10^61, so 10^0 .. 10^60 cover every digit count.
constexpr int WIDE_POW10_COUNT = 61;

const std::array<U256, WIDE_POW10_COUNT>& wide_pow10() {
    static const std::array<U256, WIDE_POW10_COUNT> table = [] {
        std::array<U256, WIDE_POW10_COUNT> t{};
        t[0] = 1;
        for (int i = 1; i < WIDE_POW10_COUNT; ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return table;
}

U256 to_wide(u128 v) {
    U256 w = static_cast<uint64_t>(v >> 64);
    w <<= 64;
    w |= static_cast<uint64_t>(v);
    return w;
}

u128 from_wide(const U256& w) {  // caller guarantees w < 2^128
    const auto lo = static_cast<uint64_t>(w & std::numeric_limits<uint64_t>::max());
    const auto hi = static_cast<uint64_t>(w >> 64);
    return (u128(hi) << 64) | lo;
}

int digit_count(u128 v) {
    int n = 1;
    while (n < 39 && v >= POW10[n]) ++n;
    return n;
}

// k when v is 10^k, else -1.
int power_of_ten_exponent(u128 v) {
    if (v == 0) return -1;
    const int k = digit_count(v) - 1;
    return POW10[k] == v ? k : -1;
}

int digit_count(const U256& v) {
    const auto& p = wide_pow10();
    int n = 1;
    while (n < WIDE_POW10_COUNT && v >= p[n]) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// 2. Reducing an exact wide result to 96 bits
//
// A value under construction is q + f where q is an integer and f the
// discarded fraction in [0, 1), kept only as what rounding needs: how f
// compares with one half, and whether it is zero. Digits are dropped from q
// into f, always from the exact value, so no result is ever rounded twice.

// The two widths a reduction runs in: 128 bits while the value fits there,
// else 256.
template <class T>
struct Width;

template <>
struct Width<u128> {
    static constexpr int POWERS = static_cast<int>(POW10.size());
    static u128 pow10(int k) { return POW10[static_cast<size_t>(k)]; }
    static u128 limit() { return MANTISSA_LIMIT; }
    static u128 narrow(u128 v) { return v; }
};

template <>
struct Width<U256> {
    static constexpr int POWERS = WIDE_POW10_COUNT;
    static const U256& pow10(int k) { return wide_pow10()[static_cast<size_t>(k)]; }
    static U256 limit() { return to_wide(MANTISSA_LIMIT); }
    static u128 narrow(const U256& v) { return from_wide(v); }  // v < 2^128
};

template <class T>
struct Reduction {
    T q = 0;
    int scale = 0;
    int half_cmp = -1;  // sign of (f - 1/2)
    bool exact = true;  // f == 0
};

using Wide = Reduction<U256>;
using Narrow = Reduction<u128>;

template <class T>
void drop_digits(Reduction<T>& w, int k) {
    if (k <= 0) return;
    if (k >= Width<T>::POWERS) {
        // q is below 10^k / 2 in either width (2^128 and 2^200), so the
        // whole of q becomes a fraction below one half.
        w.exact = w.q == 0 && w.exact;
        w.half_cmp = -1;
        w.q = 0;
        w.scale -= k;
        return;
    }
    const T unit = Width<T>::pow10(k);
    const T r = w.q % unit;
    w.q /= unit;
    // r * 2 against unit without the doubling, which could wrap.
    const T rest = unit - r;
    int cmp;
    if (r > rest) {
        cmp = 1;
    } else if (r < rest) {
        cmp = -1;
    } else {
        cmp = w.exact ? 0 : 1;
    }
    w.half_cmp = cmp;
    w.exact = r == 0 && w.exact;
    w.scale -= k;
}

template <class T>
bool rounds_up_half_even(const Reduction<T>& w) {
    if (w.exact) return false;
    if (w.half_cmp > 0) return true;
    if (w.half_cmp < 0) return false;
    return (w.q & 1) != 0;
}

// Removes trailing zero digits from q while the scale stays at least
// `preferred`, lowering the scale with each. A quotient of 28 places with
// few significant digits has many of them: they come off eight at a time,
// and in 64-bit arithmetic as soon as q fits there (a 128-bit division is a
// library call).
void strip_trailing_zeros(u128& q, int& scale, int preferred) {
    if (q == 0 || scale <= preferred) return;
    constexpr u128 EIGHT = 100000000;
    while (q > std::numeric_limits<uint64_t>::max() && scale - 8 >= preferred && q % EIGHT == 0) {
        q /= EIGHT;
        scale -= 8;
    }
    while (q > std::numeric_limits<uint64_t>::max() && scale > preferred && q % 10 == 0) {
        q /= 10;
        --scale;
    }
    if (q > std::numeric_limits<uint64_t>::max()) return;
    auto narrow = static_cast<uint64_t>(q);
    while (scale - 8 >= preferred && narrow % 100000000 == 0) {
        narrow /= 100000000;
        scale -= 8;
    }
    while (scale > preferred && narrow % 10 == 0) {
        narrow /= 10;
        --scale;
    }
    q = narrow;
}

// Rounds half to even to the largest scale that is at most 28 and leaves a
// mantissa below 2^96. When the result is exact, trailing zeros are removed
// down to `preferred_scale` (never below). None when even scale 0 does not
// fit.
template <class T>
std::optional<Decimal> finish(Reduction<T> w, bool negative, int preferred_scale) {
    if (w.scale > Decimal::MAX_SCALE) drop_digits(w, w.scale - Decimal::MAX_SCALE);
    // At most 29 digits can fit; dropping straight to that saves a loop.
    const int excess = digit_count(w.q) - 29;
    if (excess > 0) drop_digits(w, std::min(excess, w.scale));
    const T limit = Width<T>::limit();
    while (true) {
        // At or above the limit already, rounding cannot bring q below it.
        if (w.q < limit) {
            const T rounded = w.q + T(rounds_up_half_even(w) ? 1 : 0);
            if (rounded < limit) {
                w.q = rounded;
                break;
            }
        }
        if (w.scale <= 0) return std::nullopt;
        drop_digits(w, 1);
    }
    u128 q = Width<T>::narrow(w.q);
    if (w.exact) strip_trailing_zeros(q, w.scale, preferred_scale);
    return Decimal::from_parts(q, negative, w.scale);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The pieces of "[sign]digits[.digits]" at the start of text.
struct PlainNumber {
    bool negative = false;
    std::string_view int_digits;
    std::string_view frac_digits;
    size_t end = 0;  // bytes consumed
};

std::optional<PlainNumber> scan_plain(std::string_view text) {
    PlainNumber n;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        ++i;
    }
    size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    n.int_digits = text.substr(start, i - start);
    if (i < text.size() && text[i] == '.') {
        ++i;
        start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        n.frac_digits = text.substr(start, i - start);
    }
    if (n.int_digits.empty() && n.frac_digits.empty()) return std::nullopt;
    n.end = i;
    return n;
}

// Accumulates decimal digits; none once the value reaches 2^96.
std::optional<u128> accumulate(u128 value, std::string_view digits) {
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value >= MANTISSA_LIMIT) return std::nullopt;
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. Construction, parsing and printing

Decimal Decimal::from_int(int64_t value) {
    Decimal d;
    d.negative_ = value < 0;
    // Widened first, so INT64_MIN has a magnitude.
    const Int128 wide = value;
    d.mantissa_ = static_cast<u128>(wide < 0 ? -wide : wide);
    return d;
}

std::optional<Decimal> Decimal::from_parts(UInt128 mantissa, bool negative, int scale) {
    if (mantissa >= MANTISSA_LIMIT || scale < 0 || scale > MAX_SCALE) return std::nullopt;
    Decimal d;
    d.mantissa_ = mantissa;
    d.scale_ = scale;
    d.negative_ = negative && mantissa != 0;
    return d;
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    auto n = scan_plain(text);
    if (!n || n->end != text.size()) return std::nullopt;
    if (n->frac_digits.size() > static_cast<size_t>(MAX_SCALE)) return std::nullopt;
    auto m = accumulate(0, n->int_digits);
    if (!m) return std::nullopt;
    m = accumulate(*m, n->frac_digits);
    if (!m) return std::nullopt;
    return from_parts(*m, n->negative, static_cast<int>(n->frac_digits.size()));
}

std::optional<Decimal> Decimal::parse_scientific(std::string_view text) {
    auto n = scan_plain(text);
    if (!n) return std::nullopt;
    // Exponent, bounded well beyond anything representable so it cannot overflow.
    int64_t exponent = 0;
    size_t i = n->end;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }

    // All written digits without leading zeros; value = digits * 10^-scale.
    std::string digits;
    digits.reserve(n->int_digits.size() + n->frac_digits.size());
    digits.append(n->int_digits);
    digits.append(n->frac_digits);
    const size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
    int64_t scale = static_cast<int64_t>(n->frac_digits.size()) - exponent;

    if (digits.empty()) {
        Decimal zero;
        zero.scale_ = static_cast<int>(std::clamp<int64_t>(scale, 0, MAX_SCALE));
        return zero;
    }
    // Trailing zeros may be given up where the scale or the width demands;
    // that keeps the value exact.
    auto too_wide = [&] { return digits.size() > 29 || !accumulate(0, digits); };
    while (digits.back() == '0' && (scale > MAX_SCALE || (scale > 0 && too_wide()))) {
        digits.pop_back();
        --scale;
    }
    if (scale > MAX_SCALE) return std::nullopt;
    if (scale < 0) {
        if (digits.size() + static_cast<size_t>(-scale) > 29) return std::nullopt;
        digits.append(static_cast<size_t>(-scale), '0');
        scale = 0;
    }
    if (digits.size() > 29) return std::nullopt;
    auto m = accumulate(0, digits);
    if (!m) return std::nullopt;
    return from_parts(*m, n->negative, static_cast<int>(scale));
}

std::string Decimal::to_string() const {
    std::string digits;
    u128 m = mantissa_;
    // Most mantissas fit 64 bits, where a division is an instruction rather
    // than a call.
    while (m > UINT64_MAX) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    uint64_t small = static_cast<uint64_t>(m);
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(small % 10)));
        small /= 10;
    } while (small != 0);
    while (digits.size() <= static_cast<size_t>(scale_)) digits.push_back('0');
    std::string out;
    out.reserve(digits.size() + 2);
    if (is_negative()) out.push_back('-');
    for (size_t i = digits.size(); i-- > 0;) {
        out.push_back(digits[i]);
        if (i == static_cast<size_t>(scale_) && scale_ > 0) out.push_back('.');
    }
    return out;
}

Decimal Decimal::normalized() const {
    Decimal d = *this;
    if (d.mantissa_ == 0) {
        d.scale_ = 0;
        d.negative_ = false;
        return d;
    }
    if (d.mantissa_ <= UINT64_MAX) {
        // As below, in 64-bit steps.
        uint64_t m = static_cast<uint64_t>(d.mantissa_);
        while (d.scale_ > 0 && m % 10 == 0) {
            m /= 10;
            --d.scale_;
        }
        d.mantissa_ = m;
        return d;
    }
    while (d.scale_ > 0 && d.mantissa_ % 10 == 0) {
        d.mantissa_ /= 10;
        --d.scale_;
    }
    return d;
}

// ---------------------------------------------------------------------------
// 4. Arithmetic

Decimal Decimal::operator-() const {
    Decimal d = *this;
    d.negative_ = !negative_ && mantissa_ != 0;
    return d;
}

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
    const int scale = std::max(scale_, other.scale_);
    const bool a_neg = is_negative();
    const bool b_neg = other.is_negative();
    // Fast path: both aligned magnitudes and their sum stay in 128 bits.
    // Mantissas and powers of ten of 64 bits (the usual case) need no
    // check: their products stay below 2^128.
    const int raise_a = scale - scale_;
    const int raise_b = scale - other.scale_;
    u128 a, b;
    bool aligned;
    if (mantissa_ <= UINT64_MAX && other.mantissa_ <= UINT64_MAX && raise_a <= 19 &&
        raise_b <= 19) {
        a = u128{static_cast<uint64_t>(mantissa_)} * static_cast<uint64_t>(POW10[raise_a]);
        b = u128{static_cast<uint64_t>(other.mantissa_)} * static_cast<uint64_t>(POW10[raise_b]);
        aligned = true;
    } else {
        aligned = !__builtin_mul_overflow(mantissa_, POW10[raise_a], &a) &&
                  !__builtin_mul_overflow(other.mantissa_, POW10[raise_b], &b);
    }
    if (aligned) {
        u128 sum = 0;
        bool neg = a_neg;
        bool fits = true;
        if (a_neg == b_neg) {
            fits = !__builtin_add_overflow(a, b, &sum);
        } else if (a >= b) {
            sum = a - b;
            neg = a_neg;
        } else {
            sum = b - a;
            neg = b_neg;
        }
        if (fits) {
            if (sum < MANTISSA_LIMIT) return from_parts(sum, neg, scale);
            return finish(Narrow{sum, scale}, neg, scale);
        }
    }
    const auto& p = wide_pow10();
    const U256 wa = to_wide(mantissa_) * p[scale - scale_];
    const U256 wb = to_wide(other.mantissa_) * p[scale - other.scale_];
    Wide w;
    w.scale = scale;
    bool neg;
    if (a_neg == b_neg) {
        w.q = wa + wb;
        neg = a_neg;
    } else if (wa >= wb) {
        w.q = wa - wb;
        neg = a_neg;
    } else {
        w.q = wb - wa;
        neg = b_neg;
    }
    return finish(w, neg, scale);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const {
    return checked_add(-other);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
    const bool neg = is_negative() != other.is_negative();
    const int scale = scale_ + other.scale_;
    u128 product;
    // Two 64-bit mantissas (the usual case) multiply without a check.
    bool narrow = true;
    if (mantissa_ <= UINT64_MAX && other.mantissa_ <= UINT64_MAX) {
        product = u128{static_cast<uint64_t>(mantissa_)} * static_cast<uint64_t>(other.mantissa_);
    } else {
        narrow = !__builtin_mul_overflow(mantissa_, other.mantissa_, &product);
    }
    if (narrow && product < MANTISSA_LIMIT && scale <= MAX_SCALE) {
        return from_parts(product, neg, scale);
    }
    if (narrow) return finish(Narrow{product, scale}, neg, std::min(scale, MAX_SCALE));
    Wide w;
    w.q = to_wide(mantissa_) * to_wide(other.mantissa_);
    w.scale = scale;
    return finish(w, neg, std::min(scale, MAX_SCALE));
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
    if (other.mantissa_ == 0) return std::nullopt;
    const bool neg = is_negative() != other.is_negative();
    // An exact quotient keeps the scale the operands imply, as far as it can.
    const int preferred = std::clamp(scale_ - other.scale_, 0, MAX_SCALE);
    if (mantissa_ == 0) {
        Decimal zero;
        zero.scale_ = preferred;
        return zero;
    }
    // A power of ten only moves the point: when the scale that takes stays
    // in range the quotient is exact, and is given as the long division
    // below gives it, with its trailing zeros removed down to `preferred`.
    if (const int k = power_of_ten_exponent(other.mantissa_); k >= 0) {
        int scale = scale_ + k - other.scale_;
        if (scale >= 0 && scale <= MAX_SCALE) {
            u128 m = mantissa_;
            while (scale > preferred && m > std::numeric_limits<uint64_t>::max() && m % 10 == 0) {
                m /= 10;
                --scale;
            }
            // Below 2^64 the digits come off in 64-bit arithmetic.
            if (m <= std::numeric_limits<uint64_t>::max()) {
                auto narrow = static_cast<uint64_t>(m);
                while (scale > preferred && narrow % 10 == 0) {
                    narrow /= 10;
                    --scale;
                }
                m = narrow;
            }
            return from_parts(m, neg, scale);
        }
    }
    // value = (ma / mb) * 10^(sb - sa). Its decimal exponent is at least
    // adj_lo, so at scale 28 - adj_lo the quotient has 29 or 30 digits: no
    // larger scale can fit in 96 bits, and the digits are dropped from there.
    const int adj_lo =
        digit_count(mantissa_) - digit_count(other.mantissa_) - 1 + (other.scale_ - scale_);
    const int start_scale = std::clamp(Decimal::MAX_SCALE - adj_lo, 0, MAX_SCALE);
    const int e = start_scale + other.scale_ - scale_;  // numerator power of ten
    // In 128 bits when the scaled operands fit there.
    u128 narrow_num = mantissa_;
    u128 narrow_den = other.mantissa_;
    if (e < static_cast<int>(POW10.size()) && -e < static_cast<int>(POW10.size()) &&
        !__builtin_mul_overflow(e >= 0 ? mantissa_ : other.mantissa_, POW10[e >= 0 ? e : -e],
                                e >= 0 ? &narrow_num : &narrow_den)) {
        Narrow w;
        w.q = narrow_num / narrow_den;
        const u128 r = narrow_num % narrow_den;
        const u128 rest = narrow_den - r;  // r * 2 against den without the doubling
        w.scale = start_scale;
        w.exact = r == 0;
        w.half_cmp = r > rest ? 1 : (r < rest ? -1 : 0);
        return finish(w, neg, preferred);
    }
    const auto& p = wide_pow10();
    U256 num = to_wide(mantissa_);
    U256 den = to_wide(other.mantissa_);
    if (e >= 0) {
        num *= p[e];
    } else {
        den *= p[-e];
    }
    Wide w;
    w.q = num / den;
    const U256 r = num % den;
    w.scale = start_scale;
    w.exact = r == 0;
    const U256 twice = r * 2;
    w.half_cmp = twice > den ? 1 : (twice < den ? -1 : 0);
    return finish(w, neg, preferred);
}

// ---------------------------------------------------------------------------
// 5. Rounding, conversion and comparison

Decimal Decimal::round_dp(int places, RoundingMode mode) const {
    places = std::clamp(places, 0, MAX_SCALE);
    if (scale_ <= places) return *this;
    const u128 unit = POW10[scale_ - places];
    u128 q = mantissa_ / unit;
    const u128 r = mantissa_ % unit;
    bool up = false;
    switch (mode) {
        case RoundingMode::HalfEven:
            up = r * 2 > unit || (r * 2 == unit && (q & 1) != 0);
            break;
        case RoundingMode::HalfAwayFromZero:
            up = r * 2 >= unit;
            break;
        case RoundingMode::TowardZero:
            up = false;
            break;
        case RoundingMode::Floor:
            up = r != 0 && is_negative();
            break;
    }
    if (up) ++q;  // q < 2^96 / 10 + 1: stays in range
    Decimal d;
    d.mantissa_ = q;
    d.scale_ = places;
    d.negative_ = negative_ && q != 0;
    return d;
}

std::optional<int64_t> Decimal::to_i64() const {
    const u128 whole = mantissa_ / POW10[scale_];
    constexpr u128 max_pos = static_cast<u128>(std::numeric_limits<int64_t>::max());
    if (is_negative()) {
        if (whole > max_pos + 1) return std::nullopt;
        return static_cast<int64_t>(-static_cast<Int128>(whole));
    }
    if (whole > max_pos) return std::nullopt;
    return static_cast<int64_t>(whole);
}

double Decimal::to_double() const {
    // Through the decimal text so the conversion rounds once, correctly, and
    // never depends on the locale.
    const std::string text = to_string();
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const bool a_neg = a.is_negative();
    const bool b_neg = b.is_negative();
    if (a_neg != b_neg) return a_neg ? std::strong_ordering::less : std::strong_ordering::greater;
    // Compare magnitudes at the common scale. Raising the smaller scale can
    // leave 128 bits; such a side is then the larger, as the other is < 2^96.
    std::strong_ordering mag = std::strong_ordering::equal;
    if (a.scale_ == b.scale_) {
        mag = a.mantissa_ <=> b.mantissa_;
    } else if (a.scale_ < b.scale_) {
        u128 raised;
        if (__builtin_mul_overflow(a.mantissa_, POW10[b.scale_ - a.scale_], &raised)) {
            mag = std::strong_ordering::greater;
        } else {
            mag = raised <=> b.mantissa_;
        }
    } else {
        u128 raised;
        if (__builtin_mul_overflow(b.mantissa_, POW10[a.scale_ - b.scale_], &raised)) {
            mag = std::strong_ordering::less;
        } else {
            mag = a.mantissa_ <=> raised;
        }
    }
    if (!a_neg) return mag;
    if (mag == std::strong_ordering::less) return std::strong_ordering::greater;
    if (mag == std::strong_ordering::greater) return std::strong_ordering::less;
    return mag;
}

}  // namespace qm
