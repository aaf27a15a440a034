// Decimals written and normalized with 64-bit digit steps against the
// 128-bit steps they replaced.
#include <gtest/gtest.h>

#include <string>

#include "money/decimal.h"

namespace qm {
namespace {

// Collects digits from the lowest up, then emits them in reverse. Zeros are added until there are
// more digits than decimal places, so a digit stands before the point: mantissa 5 at scale 2
// becomes 5, 0, 0 and prints as 0.05.
std::string written_by_128_bit_steps(const Decimal& value) {
    std::string digits;
    UInt128 m = value.mantissa();
    // The body runs before the test so that a zero mantissa still yields one digit.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    while (digits.size() <= static_cast<size_t>(value.scale())) digits.push_back('0');
    std::string out;
    if (value.is_negative()) out.push_back('-');
    for (size_t i = digits.size(); i-- > 0;) {
        out.push_back(digits[i]);
        if (i == static_cast<size_t>(value.scale()) && value.scale() > 0) out.push_back('.');
    }
    return out;
}

TEST(FastPathsEqual, DecimalsAreWrittenAsBefore) {
    const UInt128 two_64 = static_cast<UInt128>(1) << 64;
    // Clustered around 2^64, where a mantissa stops fitting one 64-bit word. Dividing 2^64 * 10 +
    // 7 by ten gives exactly 2^64, so it is still too wide after one step.
    const UInt128 mantissas[] = {0,
                                 1,
                                 9,
                                 10,
                                 12345,
                                 1000000,
                                 1234500,
                                 10000000000000000000ULL,
                                 UINT64_MAX / 10,
                                 UINT64_MAX - 1,
                                 UINT64_MAX,
                                 two_64,
                                 two_64 + 1,
                                 two_64 * 10 + 7,
                                 (static_cast<UInt128>(1) << 96) - 1};
    for (const UInt128 m : mantissas) {
        for (const bool negative : {false, true}) {
            for (const int scale : {0, 1, 2, 4, 10, 19, 20, 28}) {
                const auto value = Decimal::from_parts(m, negative, scale);
                ASSERT_TRUE(value.has_value());
                EXPECT_EQ(value->to_string(), written_by_128_bit_steps(*value));
                // normalized drops trailing zeros of the fraction the same way.
                UInt128 mantissa = value->mantissa();
                int places = value->scale();
                // Mantissa 1234500 at scale 4 gives up two zeros and ends as 12345 at scale 2. At
                // scale 1 it gives up one and stops, since zeros of the whole part must stay.
                while (mantissa != 0 && places > 0 && mantissa % 10 == 0) {
                    mantissa /= 10;
                    --places;
                }
                // The loop skips a zero mantissa, so its scale is set here.
                if (mantissa == 0) places = 0;
                const Decimal normal = value->normalized();
                EXPECT_TRUE(normal.mantissa() == mantissa);
                EXPECT_EQ(normal.scale(), places);
                EXPECT_EQ(normal.is_negative(), value->is_negative());
            }
        }
    }
}

}  // namespace
}  // namespace qm
