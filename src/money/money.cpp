#include "money/money.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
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

int decimal_digits(UInt128 v) {
    int digits = 1;
    while (v >= 10) {
        v /= 10;
        ++digits;
    }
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

// apportion_paise in 128-bit integers, every weight brought to the largest
// scale among them (whole quantities, paise, rates of a few places): the
// same parts as the decimal path, whose figures depend on the weights'
// values alone, or none where the decimal path's rounding could tell them
// apart (a product or sum too wide, or equal remainders of different
// quotients that the decimal rounds differently).
std::optional<std::vector<Paise>> apportion_whole_weights(Paise total,
                                                          std::span<const Decimal> weights) {
    int scale = 0;
    for (const Decimal& w : weights) scale = std::max(scale, w.scale());
    const size_t n = weights.size();
    std::vector<UInt128> units(n);
    UInt128 sum = 0;
    for (size_t i = 0; i < n; ++i) {
        UInt128 m = weights[i].mantissa();
        if (const int raise = scale - weights[i].scale(); raise > 0 && m != 0) {
            UInt128 unit = 1;
            for (int k = 0; k < raise; ++k) unit *= 10;  // at most 10^28
            if (m >= EXACT_SUM_LIMIT / unit) return std::nullopt;
            m *= unit;
        }
        units[i] = m;
        sum += units[i];  // each below 2^96: no wrap for any realistic count
        if (sum >= EXACT_SUM_LIMIT) return std::nullopt;
    }
    if (sum == 0) {
        std::fill(units.begin(), units.end(), UInt128{1});
        sum = n;
    }
    const bool negative = total < 0;
    const UInt128 magnitude =
        negative ? static_cast<UInt128>(-static_cast<Int128>(total)) : static_cast<UInt128>(total);

    std::vector<UInt128> quotients(n);
    std::vector<UInt128> remainders(n);
    UInt128 assigned = 0;
    for (size_t i = 0; i < n; ++i) {
        if (units[i] != 0 && magnitude > EXACT_PRODUCT_LIMIT / units[i]) return std::nullopt;
        const UInt128 product = magnitude * units[i];
        if (product >= EXACT_PRODUCT_LIMIT) return std::nullopt;
        quotients[i] = product / sum;
        remainders[i] = product % sum;
        assigned += quotients[i];
    }
    const UInt128 count = magnitude - assigned;  // below n

    if (count != 0) {
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
        // Equal remainders of different quotients tie only if the decimal
        // quotients are exact, which they are when the fraction ends within
        // the places the decimal keeps (at least digits(sum) + 2).
        const int places = decimal_digits(sum) + 2;
        for (size_t k = 1; k < n; ++k) {
            const size_t a = order[k - 1];
            const size_t b = order[k];
            if (remainders[a] == 0) break;
            if (remainders[a] == remainders[b] && quotients[a] != quotients[b] &&
                !terminates_within(remainders[a], sum, places)) {
                return std::nullopt;
            }
        }
        const UInt128 rounds = count / n;
        const auto extra = static_cast<size_t>(count % n);
        for (size_t k = 0; k < n; ++k) quotients[order[k]] += rounds + (k < extra ? 1 : 0);
    }
    std::vector<Paise> result(n);
    for (size_t i = 0; i < n; ++i) {
        const Int128 part = static_cast<Int128>(quotients[i]);
        result[i] = static_cast<Paise>(negative ? -part : part);
    }
    return result;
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
// None when a fraction lies too close, or a figure could overflow the
// decimal path (which would then take other steps).
std::optional<std::vector<Paise>> apportion_checked_weights(Paise total,
                                                            std::span<const Decimal> weights) {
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

    struct Share {
        long double units = 0;  // the weight at the common scale
        UInt128 exact_units = 0;
        UInt128 whole = 0;
        long double fraction = 0;
    };
    std::vector<Share> shares(n);
    long double sum = 0;
    // The sum in integers while it fits (to tell a whole share exactly).
    UInt128 exact_sum = 0;
    bool integers_fit = true;
    for (size_t i = 0; i < n; ++i) {
        const int raise = scale - weights[i].scale();
        const UInt128 m = weights[i].mantissa();
        shares[i].units = static_cast<long double>(m) * pow10[static_cast<size_t>(raise)];
        sum += shares[i].units;
        UInt128 exact_raise = 1;
        for (int k = 0; integers_fit && k < raise; ++k) exact_raise *= 10;
        if (integers_fit && (m == 0 || exact_raise <= MAX_U128 / m)) {
            shares[i].exact_units = m * exact_raise;
            integers_fit = exact_sum <= MAX_U128 - shares[i].exact_units;
            if (integers_fit) exact_sum += shares[i].exact_units;
        } else {
            integers_fit = false;
        }
    }
    // The decimal sum must stay far inside its range.
    if (sum == 0 || sum >= decimal_bound) return std::nullopt;
    // Every partial decimal sum exact.
    const bool sum_exact = integers_fit && exact_sum < DECIMAL_LIMIT;
    const bool negative = total < 0;
    const UInt128 magnitude =
        negative ? static_cast<UInt128>(-static_cast<Int128>(total)) : static_cast<UInt128>(total);
    const auto magnitude_ld = static_cast<long double>(magnitude);

    const long double margin_rate = static_cast<long double>(n + 8) * 1e-18L;
    UInt128 assigned = 0;
    long double widest = 0;
    for (size_t i = 0; i < n; ++i) {
        Share& s = shares[i];
        const long double product = magnitude_ld * s.units;
        // Nor may a decimal product overflow.
        if (product >= decimal_bound) return std::nullopt;
        const long double share = product / sum;
        const long double margin = share * margin_rate + 1e-18L;
        widest = std::max(widest, margin);
        s.whole = static_cast<UInt128>(share);
        s.fraction = share - static_cast<long double>(s.whole);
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
            if (!sum_exact || !product_exact || exact_sum == 0) return std::nullopt;
            if (s.exact_units != 0 && magnitude > MAX_U128 / s.exact_units) return std::nullopt;
            const UInt128 exact_product = magnitude * s.exact_units;
            if (exact_product % exact_sum != 0) return std::nullopt;
            s.whole = exact_product / exact_sum;
            s.fraction = 0;
        }
        assigned += s.whole;
    }
    if (assigned > magnitude) return std::nullopt;
    const UInt128 count = magnitude - assigned;
    if (count >= n) return std::nullopt;  // shares this far off are not these
    const auto extra = static_cast<size_t>(count);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    if (extra != 0) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return shares[a].fraction > shares[b].fraction;
        });
        const size_t high = order[extra - 1];
        const size_t low = order[extra];
        if (shares[high].fraction - shares[low].fraction <= 2 * widest) {
            // Every share near the cut must be of the same weight.
            for (size_t j = 0; j < n; ++j) {
                const long double distance = shares[j].fraction - shares[high].fraction;
                if (distance <= 2 * widest && distance >= -4 * widest &&
                    weights[j] != weights[high]) {
                    return std::nullopt;
                }
            }
        }
    }
    std::vector<Paise> result(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        const Int128 part = static_cast<Int128>(shares[i].whole + (k < extra ? 1 : 0));
        result[i] = static_cast<Paise>(negative ? -part : part);
    }
    return result;
}

}  // namespace

std::vector<Paise> apportion_paise(Paise total, std::span<const Decimal> weights) {
    if (weights.empty()) return {};
    if (weights.size() == 1) return {total};
    if (auto exact = apportion_whole_weights(total, weights)) return std::move(*exact);
    if (auto checked = apportion_checked_weights(total, weights)) return std::move(*checked);
    return apportion_paise_decimal(total, weights);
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
