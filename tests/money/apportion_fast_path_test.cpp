// The exact integer split of apportion_paise against the decimal split it
// stands in for: the same parts for every kind of weight the rebuild passes
// (whole quantities, paise, rupees of two places) and for the widths where
// it must hand over to the decimals.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "money/decimal.h"
#include "money/money.h"

namespace qm {
namespace {

Decimal scaled(int64_t units, int scale) {
    const bool negative = units < 0;
    const UInt128 magnitude =
        negative ? static_cast<UInt128>(-static_cast<Int128>(units)) : static_cast<UInt128>(units);
    return Decimal::from_parts(magnitude, negative, scale).value();
}

TEST(FastPathsEqual, ApportionMatchesTheDecimalSplit) {
    std::mt19937_64 rng(2027);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    constexpr int64_t TOTAL_RANGES[] = {9, 1'000, 10'000'000, 1'000'000'000'000LL,
                                        std::numeric_limits<int64_t>::max()};
    constexpr int64_t WEIGHT_RANGES[] = {3, 12, 1'000, 100'000'000, 10'000'000'000'000LL};
    for (int i = 0; i < 15000; ++i) {
        const int64_t total_range = TOTAL_RANGES[pick(0, 4)];
        Paise total = pick(-total_range, total_range);
        if (pick(0, 40) == 0) total = std::numeric_limits<Paise>::min();
        const int64_t weight_range = WEIGHT_RANGES[pick(0, 4)];
        // One scale for all weights mostly (quantities, paise, rupees),
        // now and then a mix.
        const int scale = static_cast<int>(pick(0, 3) == 0 ? pick(1, 4) : 0);
        const bool mixed = pick(0, 9) == 0;
        const int n = static_cast<int>(pick(2, pick(0, 3) == 0 ? 40 : 6));
        std::vector<Decimal> weights;
        for (int k = 0; k < n; ++k) {
            // Repeats and zeros often, so that remainders tie.
            const int64_t units = pick(0, 4) == 0   ? 0
                                  : pick(0, 2) == 0 ? weight_range
                                                    : pick(-weight_range, weight_range);
            weights.push_back(scaled(units, mixed ? static_cast<int>(pick(0, 4)) : scale));
        }
        SCOPED_TRACE(testing::Message() << "case " << i << " total " << total);
        ASSERT_EQ(apportion_paise(total, weights), apportion_paise_decimal(total, weights));
    }
}

// The charge split's weights: rupee values of two places, the same times
// statutory rates of five to seven places, and zeros of scale 0, mixed in
// one list; now and then a long fraction or a weight wide enough that the
// integer split must hand over.
TEST(FastPathsEqual, ApportionOverWeightsOfMixedScalesMatchesTheDecimalSplit) {
    std::mt19937_64 rng(2028);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    constexpr int SCALES[] = {0, 2, 5, 7, 7, 9, 12, 28};
    constexpr int64_t WEIGHT_RANGES[] = {7, 5'000, 10'000'000, 1'000'000'000'000LL,
                                         std::numeric_limits<int64_t>::max()};
    size_t mixed = 0;
    for (int i = 0; i < 20000; ++i) {
        const Paise total = pick(-100'000'000, 100'000'000) * (pick(0, 9) == 0 ? 100'000 : 1);
        const int64_t weight_range = WEIGHT_RANGES[pick(0, 4)];
        const int n = static_cast<int>(pick(2, pick(0, 3) == 0 ? 30 : 6));
        std::vector<Decimal> weights;
        for (int k = 0; k < n; ++k) {
            const int scale = SCALES[pick(0, pick(0, 9) == 0 ? 7 : 4)];
            const int64_t units = pick(0, 3) == 0 ? 0 : pick(0, weight_range);
            // A zero is mostly the scale-0 zero an unlevied head weighs.
            weights.push_back(scaled(units, units == 0 && pick(0, 1) == 0 ? 0 : scale));
        }
        if (weights.front().scale() != weights.back().scale()) ++mixed;
        SCOPED_TRACE(testing::Message() << "case " << i << " total " << total);
        ASSERT_EQ(apportion_paise(total, weights), apportion_paise_decimal(total, weights));
    }
    EXPECT_GT(mixed, 5000u);
}

// Weights as the charge split makes them: rupee values and brokerages
// times the share of a trade squared off that day (matched / own, a long
// fraction), so that products and sums are too wide for whole units; with
// equal weights, weights in whole multiples of one fraction (equal
// remainders of different shares), zeros, and totals from a paisa to beyond
// a crore of rupees.
TEST(FastPathsEqual, ApportionOverLongFractionsMatchesTheDecimalSplit) {
    std::mt19937_64 rng(2029);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    const auto fraction = [&] {
        const int64_t own = pick(2, 400);
        return Decimal::from_int(pick(1, own - 1)).checked_div(Decimal::from_int(own)).value();
    };
    for (int i = 0; i < 20000; ++i) {
        constexpr Paise TOTAL_RANGES[] = {3, 500, 2'000'000, 90'000'000'000LL,
                                          std::numeric_limits<Paise>::max()};
        Paise total = pick(-TOTAL_RANGES[pick(0, 4)], TOTAL_RANGES[pick(0, 4)]);
        const int n = static_cast<int>(pick(2, pick(0, 3) == 0 ? 30 : 8));
        const Decimal f = fraction();
        std::vector<Decimal> weights;
        for (int k = 0; k < n; ++k) {
            const int64_t kind = pick(0, 9);
            const Decimal value = scaled(pick(1, 50'000'000), 2);
            Decimal w;
            if (kind == 0) {
                w = Decimal();
            } else if (kind == 1 && !weights.empty()) {
                w = weights[static_cast<size_t>(pick(0, static_cast<int64_t>(weights.size()) - 1))];
            } else if (kind == 2) {
                w = Decimal::from_int(pick(1, 5)).checked_mul(f).value();
            } else if (kind == 3) {
                w = value.checked_mul(scaled(3, 4)).value().checked_mul(fraction()).value();
            } else if (kind == 4) {
                w = value;
            } else {
                w = value.checked_mul(fraction()).value();
            }
            weights.push_back(w);
        }
        SCOPED_TRACE(testing::Message() << "case " << i << " total " << total);
        ASSERT_EQ(apportion_paise(total, weights), apportion_paise_decimal(total, weights));
    }
}

TEST(FastPathsEqual, ApportionEdgesMatchTheDecimalSplit) {
    const Paise max = std::numeric_limits<Paise>::max();
    const Paise min = std::numeric_limits<Paise>::min();
    struct Case {
        Paise total;
        std::vector<int64_t> units;
        int scale;
    };
    const std::vector<Case> cases = {
        // Equal remainders of different quotients: thirds of 4, 16 and 28.
        {4, {1, 4, 7}, 0},
        {2, {1, 4, 7, 10}, 0},
        {-5, {1, 4, 7, 10}, 0},
        // Halves and fifths end; sevenths do not.
        {3, {1, 3}, 0},
        {1, {1, 6, 13}, 0},
        {1'000'000'007, {1, 8, 15, 22, 29, 36, 43}, 0},
        // All zero weights split evenly.
        {7, {0, 0, 0}, 2},
        // Products at and beyond 10^25, sums beyond 10^20.
        {max, {1, 1, 1}, 0},
        {min, {3, 1, 2}, 0},
        {max, {1'000'000'000'000'000'000LL, 1}, 0},
        {99'999'999, {5'000'000'000'000'000'000LL, 5'000'000'000'000'000'000LL, 7}, 2},
        {max, {max, max, 1}, 0},
    };
    for (const Case& c : cases) {
        std::vector<Decimal> weights;
        for (int64_t u : c.units) weights.push_back(scaled(u, c.scale));
        SCOPED_TRACE(testing::Message() << "total " << c.total << " first " << c.units.front());
        EXPECT_EQ(apportion_paise(c.total, weights), apportion_paise_decimal(c.total, weights));
    }
}

}  // namespace
}  // namespace qm
