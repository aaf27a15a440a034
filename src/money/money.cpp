#include "money/money.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>

#include "text/text.h"

namespace qm {

std::optional<Decimal> parse_amount(std::string_view text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    const bool bracketed = t.size() >= 2 && t.front() == '(' && t.back() == ')';
    if (bracketed) t = t.substr(1, t.size() - 2);

    std::string cleaned;
    cleaned.reserve(t.size());
    size_t pos = 0;
    while (pos < t.size()) {
        const auto c = static_cast<unsigned char>(t[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '\t':
                case '\n':
                case '\v':
                case '\f':
                case '\r':
                case ' ':
                case ',':
                    continue;
                default:
                    cleaned.push_back(static_cast<char>(c));
                    continue;
            }
        }
        const size_t start = pos;
        const char32_t cp = next_code_point(t, pos);
        if (cp == U'\u20B9' || is_unicode_whitespace(cp)) continue;
        if (cp == U'\u2212') {
            cleaned.push_back('-');
            continue;
        }
        cleaned.append(t.substr(start, pos - start));
    }
    auto value = Decimal::parse(cleaned);
    if (!value) return std::nullopt;
    return bracketed ? -*value : *value;
}

std::optional<Paise> narrow_paise(Int128 sum) {
    constexpr Int128 limit = std::numeric_limits<Paise>::max();
    if (sum < -limit || sum > limit) return std::nullopt;
    return static_cast<Paise>(sum);
}

Paise to_paise(const Decimal& rupees) {
    // Shifting the point two places is exact; only the final rounding loses.
    const int scale = rupees.scale();
    std::optional<Decimal> hundredfold;
    if (scale >= 2) {
        hundredfold = Decimal::from_parts(rupees.mantissa(), rupees.is_negative(), scale - 2);
    } else {
        // Below 2^103, so no wrap; beyond 2^96 it is far outside 64 bits anyway.
        const UInt128 m = rupees.mantissa() * (scale == 0 ? 100 : 10);
        hundredfold = Decimal::from_parts(m, rupees.is_negative(), 0);
    }
    if (!hundredfold) return 0;
    return hundredfold->round_dp(0, RoundingMode::HalfAwayFromZero).to_i64().value_or(0);
}

std::optional<Paise> parse_paise(std::string_view text) {
    auto value = parse_amount(text);
    if (!value) return std::nullopt;
    return to_paise(*value);
}

std::string format_inr(Paise p) {
    const bool negative = p < 0;
    // Unsigned negation is defined for INT64_MIN too.
    const uint64_t magnitude =
        negative ? uint64_t{0} - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
    // Written right to left: two paise digits and the point, then the rupees
    // with a comma before the last three digits and before every two above
    // them (12,34,567). Reports format many thousands of amounts a frame.
    char buf[40];
    char* const end = buf + sizeof buf;
    char* out = end;
    const auto paise = static_cast<unsigned>(magnitude % 100);
    uint64_t rupees = magnitude / 100;
    *--out = static_cast<char>('0' + paise % 10);
    *--out = static_cast<char>('0' + paise / 10);
    *--out = '.';
    int written = 0;
    do {
        if (written == 3 || (written > 3 && (written - 3) % 2 == 0)) *--out = ',';
        *--out = static_cast<char>('0' + rupees % 10);
        rupees /= 10;
        ++written;
    } while (rupees != 0);
    if (negative) *--out = '-';
    return std::string(out, end);
}

std::string format_amount_dr_cr(Paise p) {
    if (p == 0) return "0.00";
    if (p > 0) return fmt::format("{} Dr", format_inr(p));
    // The magnitude's text is the signed text without its "-"; negating p
    // itself would overflow for INT64_MIN.
    return fmt::format("{} Cr", format_inr(p).substr(1));
}

namespace {

// The absolute weights and their sum; equal weights when they sum to zero.
// A sum beyond the decimal range is avoided by first dividing every weight by
// their count, which keeps the proportions.
std::pair<std::vector<Decimal>, Decimal> absolute_weights(std::span<const Decimal> weights) {
    std::vector<Decimal> abs;
    abs.reserve(weights.size());
    for (const auto& w : weights) abs.push_back(w.abs());
    auto sum_of = [](const std::vector<Decimal>& ws) -> std::optional<Decimal> {
        Decimal sum;
        for (const auto& w : ws) {
            auto next = sum.checked_add(w);
            if (!next) return std::nullopt;
            sum = *next;
        }
        return sum;
    };
    auto sum = sum_of(abs);
    if (!sum) {
        const Decimal count = Decimal::from_int(static_cast<int64_t>(abs.size()));
        for (auto& w : abs) w = w.checked_div(count).value_or(Decimal());
        sum = sum_of(abs);
    }
    if (!sum || sum->is_zero()) {
        std::fill(abs.begin(), abs.end(), Decimal::from_int(1));
        sum = Decimal::from_int(static_cast<int64_t>(abs.size()));
    }
    return {std::move(abs), *sum};
}

}  // namespace

namespace {

// Products total x weight below this many units leave the decimal quotient
// at least two digits finer than 1 / sum (it keeps 28 or 29 significant
// digits), so rounding it can neither reach the next whole paisa nor swap
// two remainders that differ.
constexpr UInt128 EXACT_PRODUCT_LIMIT = static_cast<UInt128>(10'000'000'000'000ULL) *
                                        static_cast<UInt128>(1'000'000'000'000ULL);  // 10^25
constexpr UInt128 EXACT_SUM_LIMIT =
    static_cast<UInt128>(10'000'000'000ULL) * static_cast<UInt128>(10'000'000'000ULL);  // 10^20

// 10^0 .. 10^38.
constexpr std::array<UInt128, 39> POWERS_OF_TEN = [] {
    std::array<UInt128, 39> p{};
    p[0] = 1;
    for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
    return p;
}();

// EXACT_SUM_LIMIT / 10^k for k = 0 .. 28: a mantissa raised k places stays
// within the exact split while below it.
constexpr std::array<UInt128, 29> RAISED_MANTISSA_LIMITS = [] {
    std::array<UInt128, 29> p{};
    for (size_t k = 0; k < p.size(); ++k) p[k] = EXACT_SUM_LIMIT / POWERS_OF_TEN[k];
    return p;
}();

constexpr long double TWO_TO_64 = 18446744073709551616.0L;

// Conversions that take the 64-bit instructions when the value fits there
// (as it does for every paise amount): the same values as the 128-bit
// conversions, which run in software.
long double to_long_double(UInt128 v) {
    if (v <= std::numeric_limits<uint64_t>::max()) {
        return static_cast<long double>(static_cast<uint64_t>(v));
    }
    return static_cast<long double>(v);
}

// Truncated toward zero; v is finite and not negative.
UInt128 truncate_to_u128(long double v) {
    if (v < TWO_TO_64) return static_cast<uint64_t>(v);
    return static_cast<UInt128>(v);
}

// Space for one figure per weight: on the stack for the few weights of most
// splits.
template <class T>
class Scratch {
  public:
    explicit Scratch(size_t n) : data_(n <= LOCAL ? local_ : grow(n)) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T& operator[](size_t i) { return data_[i]; }
    T* begin() { return data_; }

  private:
    static constexpr size_t LOCAL = 24;
    T* grow(size_t n) {
        heap_.resize(n);
        return heap_.data();
    }
    T local_[LOCAL];
    std::vector<T> heap_;
    T* data_;
};

// Fills order[0..n) with the indexes sorted, stably, so that greater(a, b)
// puts a first: what std::stable_sort gives, by insertion for a few.
template <class Greater>
void stable_order(size_t* order, size_t n, Greater greater) {
    std::iota(order, order + n, size_t{0});
    if (n > 32) {
        std::stable_sort(order, order + n, greater);
        return;
    }
    for (size_t i = 1; i < n; ++i) {
        const size_t item = order[i];
        size_t j = i;
        for (; j > 0 && greater(item, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = item;
    }
}

// The number of decimal digits of v.
int decimal_digits(UInt128 v) {
    int digits = 1;
    while (digits < 39 && v >= POWERS_OF_TEN[static_cast<size_t>(digits)]) ++digits;
    return digits;
}

// Whether remainder / sum has at most `places` decimal places.
bool terminates_within(UInt128 remainder, UInt128 sum, int places) {
    UInt128 a = remainder;
    UInt128 b = sum;
    while (b != 0) a = std::exchange(b, a % b);
    UInt128 d = sum / a;
    int twos = 0;
    int fives = 0;
    while (d % 2 == 0) d /= 2, ++twos;
    while (d % 5 == 0) d /= 5, ++fives;
    return d == 1 && std::max(twos, fives) <= places;
}

UInt128 magnitude_of(Paise total) {
    return total < 0 ? static_cast<UInt128>(-static_cast<Int128>(total))
                     : static_cast<UInt128>(total);
}

// apportion_paise in 128-bit integers over weights already brought to one
// scale (units, summing to sum, which is below EXACT_SUM_LIMIT): the same
// parts as the decimal path, whose figures depend on the weights' values
// alone; false where the decimal path's rounding could tell them apart (a
// product too wide, or equal remainders of different quotients that the
// decimal rounds differently). Units may be changed.
bool apportion_units(Paise total, UInt128* units, size_t n, UInt128 sum, Paise* parts) {
    if (sum == 0) {
        std::fill(units, units + n, UInt128{1});
        sum = n;
    }
    const bool negative = total < 0;
    const UInt128 magnitude = magnitude_of(total);
    const bool narrow_sum = sum <= std::numeric_limits<uint64_t>::max();

    Scratch<UInt128> quotients(n);
    Scratch<UInt128> remainders(n);
    UInt128 assigned = 0;
    for (size_t i = 0; i < n; ++i) {
        UInt128 product = 0;
        if (__builtin_mul_overflow(magnitude, units[i], &product)) return false;
        if (product >= EXACT_PRODUCT_LIMIT) return false;
        if (narrow_sum && product <= std::numeric_limits<uint64_t>::max()) {
            const auto p = static_cast<uint64_t>(product);
            const auto s = static_cast<uint64_t>(sum);
            quotients[i] = p / s;
            remainders[i] = p % s;
        } else {
            quotients[i] = product / sum;
            remainders[i] = product % sum;
        }
        assigned += quotients[i];
    }
    const UInt128 count = magnitude - assigned;  // below n

    if (count != 0) {
        Scratch<size_t> order(n);
        stable_order(order.begin(), n,
                     [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
        // Equal remainders of different quotients tie only if the decimal
        // quotients are exact, which they are when the fraction ends within
        // the places the decimal keeps (at least digits(sum) + 2).
        for (size_t k = 1; k < n; ++k) {
            const size_t a = order[k - 1];
            const size_t b = order[k];
            if (remainders[a] == 0) break;
            if (remainders[a] == remainders[b] && quotients[a] != quotients[b] &&
                !terminates_within(remainders[a], sum, decimal_digits(sum) + 2)) {
                return false;
            }
        }
        const UInt128 rounds = count / n;
        const auto extra = static_cast<size_t>(count % n);
        for (size_t k = 0; k < n; ++k) quotients[order[k]] += rounds + (k < extra ? 1 : 0);
    }
    for (size_t i = 0; i < n; ++i) {
        const Int128 part = static_cast<Int128>(quotients[i]);
        parts[i] = static_cast<Paise>(negative ? -part : part);
    }
    return true;
}

// The exact split with every weight brought to the largest scale among
// them (whole quantities, paise, rates of a few places); false where
// apportion_units is, or a weight or the sum is too wide.
bool apportion_whole_weights(Paise total, std::span<const Decimal> weights, Paise* parts) {
    int scale = 0;
    for (const Decimal& w : weights) scale = std::max(scale, w.scale());
    const size_t n = weights.size();
    Scratch<UInt128> units(n);
    UInt128 sum = 0;
    for (size_t i = 0; i < n; ++i) {
        UInt128 m = weights[i].mantissa();
        if (const int raise = scale - weights[i].scale(); raise > 0 && m != 0) {
            const auto r = static_cast<size_t>(raise);
            if (m >= RAISED_MANTISSA_LIMITS[r]) return false;
            m *= POWERS_OF_TEN[r];
        }
        units[i] = m;
        sum += m;  // each below 2^96: no wrap for any realistic count
        if (sum >= EXACT_SUM_LIMIT) return false;
    }
    return apportion_units(total, units.begin(), n, sum, parts);
}

// 10^0 .. 10^28 in extended precision (64-bit significand; exact to 10^27).
const std::array<long double, 29>& long_double_powers_of_ten() {
    static const std::array<long double, 29> powers = [] {
        std::array<long double, 29> p{};
        p[0] = 1;
        for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
        return p;
    }();
    return powers;
}

// apportion_paise for weights too wide for the split above (long decimal
// fractions, products beyond 10^25), where the decimal path rounds. That
// path's shares differ from the exact ones by at most a few units in their
// 28th significant digit or their 28th place (its sum, products and
// quotients each round at most once, to 28 or more significant digits);
// here they are taken in extended precision, within some n units of the
// 19th digit. So the decimal path's parts are these parts when no share's
// fraction lies within a margin well beyond both errors of a whole paisa
// (or the share is whole and every decimal figure exact), and the shares
// that receive the leftover paise are these when the fractions on either
// side of the cut lie further apart than twice the margin, or belong to
// equal weights, which the decimals round alike and keep in index order.
// False when a fraction lies too close, or a figure could overflow the
// decimal path (which would then take other steps).
bool apportion_checked_weights(Paise total, std::span<const Decimal> weights, Paise* parts) {
    constexpr UInt128 MAX_U128 = ~UInt128{0};
    constexpr UInt128 DECIMAL_LIMIT = UInt128{1} << 96;
    const size_t n = weights.size();
    int scale = 0;
    for (const Decimal& w : weights) scale = std::max(scale, w.scale());
    const auto& pow10 = long_double_powers_of_ten();
    // A decimal sum or product at or beyond this (2^94 units of value, at
    // the common scale) could overflow on the decimal path.
    const long double decimal_bound =
        static_cast<long double>(UInt128{1} << 94) * pow10[static_cast<size_t>(scale)];

    // Each field is set before it is read (left uninitialised, the room
    // for a few costs nothing to take).
    struct Share {
        long double units;  // the weight at the common scale
        UInt128 exact_units;
        UInt128 whole;
        long double fraction;
    };
    Scratch<Share> shares(n);
    long double sum = 0;
    // The sum in integers while it fits (to tell a whole share exactly).
    UInt128 exact_sum = 0;
    bool integers_fit = true;
    for (size_t i = 0; i < n; ++i) {
        const auto raise = static_cast<size_t>(scale - weights[i].scale());
        const UInt128 m = weights[i].mantissa();
        shares[i].units = to_long_double(m) * pow10[raise];
        sum += shares[i].units;
        shares[i].exact_units = 0;
        if (integers_fit &&
            !__builtin_mul_overflow(m, POWERS_OF_TEN[raise], &shares[i].exact_units)) {
            integers_fit = exact_sum <= MAX_U128 - shares[i].exact_units;
            if (integers_fit) exact_sum += shares[i].exact_units;
        } else {
            shares[i].exact_units = 0;
            integers_fit = false;
        }
    }
    // The decimal sum must stay far inside its range.
    if (sum == 0 || sum >= decimal_bound) return false;
    // Every partial decimal sum exact.
    const bool sum_exact = integers_fit && exact_sum < DECIMAL_LIMIT;
    const bool negative = total < 0;
    const UInt128 magnitude = magnitude_of(total);
    const long double magnitude_ld = to_long_double(magnitude);

    const long double margin_rate = static_cast<long double>(n + 8) * 1e-18L;
    UInt128 assigned = 0;
    long double widest = 0;
    for (size_t i = 0; i < n; ++i) {
        Share& s = shares[i];
        const long double product = magnitude_ld * s.units;
        // Nor may a decimal product overflow.
        if (product >= decimal_bound) return false;
        const long double share = product / sum;
        const long double margin = share * margin_rate + 1e-18L;
        widest = std::max(widest, margin);
        s.whole = truncate_to_u128(share);
        s.fraction = share - to_long_double(s.whole);
        if (weights[i].is_zero()) {
            // The decimal share of a zero weight is exactly zero.
            s.whole = 0;
            s.fraction = 0;
        } else if (s.fraction <= margin || s.fraction >= 1 - margin) {
            // Near a whole paisa: taken only when exactly whole and every
            // decimal figure of it exact.
            const UInt128 m = weights[i].mantissa();
            const bool product_exact =
                magnitude < (DECIMAL_LIMIT + m - 1) / m;  // magnitude x m < 2^96
            if (!sum_exact || !product_exact || exact_sum == 0) return false;
            if (s.exact_units != 0 && magnitude > MAX_U128 / s.exact_units) return false;
            const UInt128 exact_product = magnitude * s.exact_units;
            if (exact_product % exact_sum != 0) return false;
            s.whole = exact_product / exact_sum;
            s.fraction = 0;
        }
        assigned += s.whole;
    }
    if (assigned > magnitude) return false;
    const UInt128 count = magnitude - assigned;
    if (count >= n) return false;  // shares this far off are not these
    const auto extra = static_cast<size_t>(count);
    if (extra != 0) {
        // The shares a stable sort by fraction would put first take the extra
        // paise: the first `extra` of a strict order, larger fractions first
        // and lower indexes first among equal ones, picked without sorting the
        // rest. high is the last of them, low the first after them.
        Scratch<size_t> order(n);
        std::iota(order.begin(), order.begin() + n, size_t{0});
        const auto first_of = [&](size_t a, size_t b) {
            return shares[a].fraction > shares[b].fraction ||
                   (shares[a].fraction == shares[b].fraction && a < b);
        };
        std::nth_element(order.begin(), order.begin() + extra, order.begin() + n, first_of);
        const size_t low = order[extra];
        size_t high = order[0];
        for (size_t k = 1; k < extra; ++k) {
            if (first_of(high, order[k])) high = order[k];
        }
        if (shares[high].fraction - shares[low].fraction <= 2 * widest) {
            // Every share near the cut must be of the same weight.
            for (size_t j = 0; j < n; ++j) {
                const long double distance = shares[j].fraction - shares[high].fraction;
                if (distance <= 2 * widest && distance >= -4 * widest &&
                    weights[j] != weights[high]) {
                    return false;
                }
            }
        }
        for (size_t k = 0; k < extra; ++k) shares[order[k]].whole += 1;
    }
    for (size_t i = 0; i < n; ++i) {
        const Int128 part = static_cast<Int128>(shares[i].whole);
        parts[i] = static_cast<Paise>(negative ? -part : part);
    }
    return true;
}

void check_part_count(size_t weights, size_t parts) {
    if (weights != parts) throw std::invalid_argument("apportion: one part per weight");
}

}  // namespace

std::vector<Paise> apportion_paise(Paise total, std::span<const Decimal> weights) {
    std::vector<Paise> parts(weights.size());
    apportion_paise_into(total, weights, parts);
    return parts;
}

void apportion_paise_into(Paise total, std::span<const Decimal> weights, std::span<Paise> parts) {
    check_part_count(weights.size(), parts.size());
    if (weights.empty()) return;
    if (weights.size() == 1 || total == 0) {
        // One weight takes the whole; a total of nothing gives every part
        // nothing, whatever the weights.
        std::fill(parts.begin(), parts.end(), Paise{0});
        parts[0] = total;
        return;
    }
    if (apportion_whole_weights(total, weights, parts.data())) return;
    if (apportion_checked_weights(total, weights, parts.data())) return;
    const std::vector<Paise> split = apportion_paise_decimal(total, weights);
    std::copy(split.begin(), split.end(), parts.begin());
}

void apportion_whole_paise_into(Paise total, std::span<const uint64_t> weights,
                                std::span<Paise> parts) {
    check_part_count(weights.size(), parts.size());
    const size_t n = weights.size();
    if (n == 0) return;
    if (n == 1 || total == 0) {
        std::fill(parts.begin(), parts.end(), Paise{0});
        parts[0] = total;
        return;
    }
    Scratch<UInt128> units(n);
    UInt128 sum = 0;
    bool fits = true;
    for (size_t i = 0; i < n; ++i) {
        units[i] = weights[i];
        sum += units[i];
        if (sum >= EXACT_SUM_LIMIT) {
            fits = false;
            break;
        }
    }
    if (fits && apportion_units(total, units.begin(), n, sum, parts.data())) return;
    // What the exact split cannot tell, the decimal weights' split does.
    std::vector<Decimal> decimals;
    decimals.reserve(n);
    for (const uint64_t w : weights) decimals.push_back(*Decimal::from_parts(w, false, 0));
    apportion_paise_into(total, decimals, parts);
}

std::vector<Paise> apportion_paise_decimal(Paise total, std::span<const Decimal> weights) {
    if (weights.empty()) return {};
    const auto [abs, sum] = absolute_weights(weights);
    const Decimal total_dec = Decimal::from_int(total);
    const size_t n = abs.size();

    std::vector<Int128> parts(n);
    std::vector<Decimal> remainders(n);
    Int128 assigned = 0;
    for (size_t i = 0; i < n; ++i) {
        // total * w / sum keeps whole shares whole (3 over 1, 1, 1 is 1 each);
        // only a product too wide for 96 bits takes the ratio first.
        std::optional<Decimal> share;
        if (auto product = total_dec.checked_mul(abs[i])) share = product->checked_div(sum);
        if (!share) {
            if (auto ratio = abs[i].checked_div(sum)) share = total_dec.checked_mul(*ratio);
        }
        const Decimal s = share.value_or(Decimal());
        const int64_t part = s.round_dp(0, RoundingMode::TowardZero).to_i64().value_or(0);
        parts[i] = part;
        remainders[i] = s.checked_sub(Decimal::from_int(part)).value_or(Decimal());
        assigned += part;
    }

    const Int128 leftover = static_cast<Int128>(total) - assigned;
    if (leftover != 0) {
        const int step = leftover > 0 ? 1 : -1;
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return step > 0 ? remainders[a] > remainders[b] : remainders[a] < remainders[b];
        });
        // Walking the order round and round, one paisa at a time, gives every
        // index the same number of whole rounds and the first few one more.
        const Int128 count = leftover > 0 ? leftover : -leftover;
        const Int128 rounds = count / static_cast<Int128>(n);
        const auto extra = static_cast<size_t>(count % static_cast<Int128>(n));
        for (size_t k = 0; k < n; ++k) {
            const Int128 add = rounds + (k < extra ? 1 : 0);
            parts[order[k]] += step > 0 ? add : -add;
        }
    }
    // The parts sum to total, and none has a larger magnitude, so each fits.
    std::vector<Paise> result(n);
    std::transform(parts.begin(), parts.end(), result.begin(),
                   [](Int128 p) { return static_cast<Paise>(p); });
    return result;
}

std::string format_scaled_qty(int64_t a, int64_t b) {
    if (b == 1 || b == 0) return std::to_string(a);
    auto q = Decimal::from_int(a).checked_div(Decimal::from_int(b));
    if (!q) return std::to_string(a);
    return q->normalized().to_string();
}

}  // namespace qm
