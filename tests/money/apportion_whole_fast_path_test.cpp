// The split over whole weights without decimals, and the split written in
// place, against the decimal split they stand in for: quantities taken
// from a fill, magnitudes of paise, zeros, ties of equal remainders and
// weights or totals too wide for the exact split.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "money/decimal.h"
#include "money/money.h"

namespace qm {
namespace {

// The reference side. Any 64-bit weight fits a decimal of scale 0, so the result of from_parts is
// used unchecked.
std::vector<Paise> decimal_split(Paise total, const std::vector<uint64_t>& weights) {
    std::vector<Decimal> decimals;
    for (const uint64_t w : weights) decimals.push_back(*Decimal::from_parts(w, false, 0));
    return apportion_paise_decimal(total, decimals);
}

std::vector<Paise> whole_split(Paise total, const std::vector<uint64_t>& weights) {
    // Filled with -1 so that a slot the split fails to write shows up as a difference, except
    // where the right part happens to be -1.
    std::vector<Paise> parts(weights.size(), -1);
    apportion_whole_paise_into(total, weights, parts);
    return parts;
}

TEST(FastPathsEqual, WholeWeightsSplitAsTheirDecimals) {
    // The fixed seed makes a run repeatable with the same standard library, so the case number in
    // a failure message leads back to the same input.
    std::mt19937_64 rng(2031);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    constexpr int64_t TOTAL_RANGES[] = {5, 2'000, 90'000'000, 4'000'000'000'000LL,
                                        std::numeric_limits<int64_t>::max()};
    constexpr uint64_t WEIGHT_RANGES[] = {4, 300, 50'000'000, 9'000'000'000'000'000'000ULL,
                                          std::numeric_limits<uint64_t>::max()};
    for (int i = 0; i < 20000; ++i) {
        const int64_t range = TOTAL_RANGES[pick(0, 4)];
        Paise total = pick(-range, range);
        // The draw above stops at -max, so the lowest value, whose magnitude does not fit in 64
        // signed bits, has to be put in by hand.
        if (pick(0, 50) == 0) total = std::numeric_limits<Paise>::min();
        const uint64_t weight_range = WEIGHT_RANGES[pick(0, 4)];
        // One list in four may have up to 40 weights; the others have at most three.
        const int n = static_cast<int>(pick(1, pick(0, 3) == 0 ? 40 : 3));
        std::vector<uint64_t> weights;
        for (int k = 0; k < n; ++k) {
            // A fifth of the weights are zero and about a quarter are exactly the range, so equal
            // weights and equal remainders are frequent. The rest are drawn as unsigned numbers,
            // because the signed helper cannot reach the widest range.
            const uint64_t w = pick(0, 4) == 0 ? 0
                               : pick(0, 2) == 0
                                   ? weight_range
                                   : std::uniform_int_distribution<uint64_t>(0, weight_range)(rng);
            weights.push_back(w);
        }
        SCOPED_TRACE(testing::Message() << "case " << i << " total " << total);
        ASSERT_EQ(whole_split(total, weights), decimal_split(total, weights));
    }
}

TEST(FastPathsEqual, WholeWeightEdgesSplitAsTheirDecimals) {
    const Paise max = std::numeric_limits<Paise>::max();
    const Paise min = std::numeric_limits<Paise>::min();
    const uint64_t widest = std::numeric_limits<uint64_t>::max();
    struct Case {
        Paise total;
        std::vector<uint64_t> weights;
    };
    // For a total of 4 over 1, 4 and 7 the sum is 12 and the products are 4, 16 and 28. The
    // quotients 0, 1 and 2 add up to 3 and each remainder is 4, so one paisa is left and only the
    // tie rule says who gets it. With two of the widest weights the sum itself no longer fits in
    // 64 bits.
    const std::vector<Case> cases = {
        {7, {}},
        {-7, {0}},
        {4, {1, 4, 7}},  // equal remainders of different quotients
        {2, {1, 4, 7, 10}},
        {3, {1, 3}},
        {7, {0, 0, 0}},
        {max, {1, 1, 1}},
        {min, {3, 1, 2}},
        {min, {widest, widest}},
        {max, {widest, 1, widest / 3}},
        {99'999'999, {5'000'000'000'000'000'000ULL, 5'000'000'000'000'000'000ULL, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "total " << c.total << " of " << c.weights.size());
        EXPECT_EQ(whole_split(c.total, c.weights), decimal_split(c.total, c.weights));
    }
    // The output needs a slot for each weight. Two slots for three weights must throw rather than
    // write past the end or drop a part.
    std::vector<Paise> one_short(2);
    EXPECT_THROW(apportion_whole_paise_into(5, std::vector<uint64_t>{1, 2, 3}, one_short),
                 std::invalid_argument);
}

// The split written in place gives what apportion_paise gives, over
// weights of several scales and long fractions.
TEST(FastPathsEqual, SplitWrittenInPlaceMatchesTheDecimalSplit) {
    std::mt19937_64 rng(2032);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    for (int i = 0; i < 10000; ++i) {
        const Paise total = pick(-50'000'000, 50'000'000);
        const int n = static_cast<int>(pick(1, pick(0, 3) == 0 ? 40 : 6));
        std::vector<Decimal> weights;
        for (int k = 0; k < n; ++k) {
            const Decimal value = *Decimal::from_parts(static_cast<UInt128>(pick(0, 90'000'000)),
                                                       false, static_cast<int>(pick(0, 7)));
            // At least 2, so that the range from 1 to own - 1 is never empty and the fraction lies
            // strictly between 0 and 1.
            const int64_t own = pick(2, 300);
            const Decimal fraction =
                *Decimal::from_int(pick(1, own - 1)).checked_div(Decimal::from_int(own));
            // About a third of the weights become long fractions, such as a value times 1/3. The
            // product is smaller than the value, so it cannot overflow and is used unchecked.
            weights.push_back(pick(0, 2) == 0 ? *value.checked_mul(fraction) : value);
        }
        std::vector<Paise> parts(weights.size(), -1);
        apportion_paise_into(total, weights, parts);
        SCOPED_TRACE(testing::Message() << "case " << i << " total " << total);
        ASSERT_EQ(parts, apportion_paise_decimal(total, weights));
    }
}

}  // namespace
}  // namespace qm
