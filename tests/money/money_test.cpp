/*
 * Checks money amounts held as whole paise in a 64-bit integer: reading typed text, rounding
 * decimals to paise, printing with Indian digit grouping and splitting a total by weights. Tables
 * pair each input with its expected text or number. Random splits are checked only for the number
 * of parts, their signs and their sum. The lowest Paise value appears in the printing and
 * splitting tables because its magnitude does not fit the type.
 */
#include "money/money.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// value() throws on text that does not parse, so a typing error in a table stops the test and does
// not pass as a zero weight.
std::vector<Decimal> decimals(std::initializer_list<const char*> texts) {
    std::vector<Decimal> out;
    for (const char* t : texts) out.push_back(Decimal::parse(t).value());
    return out;
}

TEST(Money, ParseAmount) {
    // Commas and Unicode spaces are dropped even between digits, and parentheses negate what they
    // enclose, so (-5) gives 5. Brackets must come in pairs around a number. The literal with \xff
    // is split because a hex escape would otherwise take in the digits 12.
    struct Case {
        const char* text;
        const char* value;  // plain text of the decimal, or "none"
    } cases[] = {
        {"  1,23,456.78 ", "123456.78"},
        {"\u20B9 1,000", "1000"},
        {"(500.00)", "-500.00"},
        {"( 1,500.5 )", "-1500.5"},
        {"(-5)", "5"},
        {"\u221212.5", "-12.5"},
        {"\u00A01\u2009000\u3000", "1000"},  // no-break, thin and ideographic spaces
        {"-0.50", "-0.50"},
        {"+7", "7"},
        {"", "none"},
        {" \t\u00A0 ", "none"},
        {"12a", "none"},
        {"()", "none"},
        {"(12", "none"},
        {"12)", "none"},
        {"\u20B9", "none"},
        {"1.2.3", "none"},
        {"1e3", "none"},
        {"\xff"
         "12",
         "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_amount(c.text);
        EXPECT_EQ(got ? got->to_string() : "none", c.value);
    }
}

TEST(Money, ToPaiseRoundsHalfAwayFromZero) {
    // 0.125 rupees is 12.5 paise and moves away from zero to 13, while 0.00499... is just under
    // half a paisa and gives 0. An amount outside the Paise range also comes back as 0. The
    // negative limit reaches one paisa further than the positive one.
    struct Case {
        const char* rupees;
        Paise paise;
    } cases[] = {
        {"0.125", 13},
        {"-0.125", -13},
        {"10.005", 1001},
        {"-10.005", -1001},
        {"0.004", 0},
        {"12", 1200},
        {"-1.5", -150},
        {"0.0049999999999999999999999999", 0},
        {"92233720368547758.07", std::numeric_limits<Paise>::max()},
        {"-92233720368547758.08", std::numeric_limits<Paise>::min()},
        {"92233720368547758.08", 0},  // one paisa past the range
        {"79228162514264337593543950335", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rupees);
        EXPECT_EQ(to_paise(Decimal::parse(c.rupees).value()), c.paise);
    }
    // The parentheses make this -1234.565 rupees, or -123456.5 paise, and the tie moves away from
    // zero. Unreadable text gives an empty result, distinct from 0.
    EXPECT_EQ(parse_paise("(1,234.565)"), -123457);
    EXPECT_EQ(parse_paise("abc"), std::nullopt);
}

TEST(Money, FormatInr) {
    // The last three rupee digits form one group and the rest go in pairs: 12345678 paise is
    // 123456.78 rupees, printed as 1,23,456.78. Paise are padded to two digits.
    struct Case {
        Paise paise;
        const char* text;
    } cases[] = {
        {0, "0.00"},
        {5, "0.05"},
        {-5, "-0.05"},
        {99, "0.99"},
        {99999, "999.99"},
        {100000, "1,000.00"},
        {123456, "1,234.56"},
        {12345678, "1,23,456.78"},
        {123456789, "12,34,567.89"},
        {10000000, "1,00,000.00"},
        {-100000000, "-10,00,000.00"},
        {std::numeric_limits<Paise>::max(), "92,23,37,20,36,85,47,758.07"},
        {std::numeric_limits<Paise>::min(), "-92,23,37,20,36,85,47,758.08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paise);
        EXPECT_EQ(format_inr(c.paise), c.text);
    }
}

TEST(Money, FormatAmountDrCr) {
    // The suffix replaces the sign: positive is Dr, negative is Cr without a minus, and zero has
    // neither.
    struct Case {
        Paise paise;
        const char* text;
    } cases[] = {
        {0, "0.00"},
        {150000, "1,500.00 Dr"},
        {-25, "0.25 Cr"},
        {123456, "1,234.56 Dr"},
        {-123456, "1,234.56 Cr"},
        {std::numeric_limits<Paise>::min(), "92,23,37,20,36,85,47,758.08 Cr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paise);
        EXPECT_EQ(format_amount_dr_cr(c.paise), c.text);
    }
}

TEST(Money, ApportionPaise) {
    // Parts are whole paise and the leftover goes to the largest fractions, earlier entries first
    // on a tie. For 100 by 1, 1, 1 each share is 33.33, so the first part gets the spare paisa.
    // Weights count by magnitude: 7 by -1 and 3 is 1.75 and 5.25, giving 2 and 5. If all weights
    // are zero, the split is even.
    struct Case {
        Paise total;
        std::vector<Decimal> weights;
        std::vector<Paise> parts;
    } cases[] = {
        {100, decimals({"1", "1", "1"}), {34, 33, 33}},
        {-100, decimals({"1", "1", "1"}), {-34, -33, -33}},
        {10, decimals({"0", "0"}), {5, 5}},
        {7, decimals({"-1", "3"}), {2, 5}},
        {1, decimals({"1", "1"}), {1, 0}},
        {3, decimals({"1", "1", "1"}), {1, 1, 1}},
        {-7, decimals({"2.5"}), {-7}},
        {0, decimals({"1", "2"}), {0, 0}},
        {5, decimals({"0", "1", "0"}), {0, 5, 0}},
        {2, decimals({"1", "1", "1"}), {1, 1, 0}},
        {-2, decimals({"1", "1", "1"}), {-1, -1, 0}},
        {100, decimals({"0.1", "0.2", "0.3"}), {17, 33, 50}},
        // Shares too wide for total * weight take the ratio first.
        {std::numeric_limits<Paise>::max(),
         decimals({"79228162514264337593543950335", "1"}),
         {std::numeric_limits<Paise>::max(), 0}},
        // Weights whose sum leaves the decimal range still split evenly.
        {std::numeric_limits<Paise>::min(),
         decimals({"79228162514264337593543950335", "79228162514264337593543950335"}),
         {std::numeric_limits<Paise>::min() / 2, std::numeric_limits<Paise>::min() / 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(apportion_paise(c.total, c.weights), c.parts);
    }
    // With no weights there is nowhere to put the total, so the sum rule needs at least one
    // weight. The random test draws 1 to 12.
    EXPECT_TRUE(apportion_paise(100, {}).empty());
}

TEST(Money, ApportionPartsAlwaysSumToTotal) {
    std::mt19937_64 rng(1106);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    for (int i = 0; i < 3000; ++i) {
        // One draw in four spans nearly the whole 64-bit range, where total times weight no longer
        // fits 64 bits.
        const int64_t magnitude = pick(0, 3) == 0 ? std::numeric_limits<int64_t>::max() : 1'000'000;
        const Paise total = pick(-magnitude, magnitude);
        const int n = static_cast<int>(pick(1, 12));
        std::vector<Decimal> weights;
        for (int k = 0; k < n; ++k) {
            // Zero weights often, negative ones sometimes, fractions of any scale.
            const int64_t units = pick(0, 2) == 0 ? 0 : pick(-1'000'000'000, 1'000'000'000);
            // from_parts takes magnitude and sign apart. The bound on units makes the negation fit
            // and keeps the mantissa far below 2^96, so value() holds.
            weights.push_back(Decimal::from_parts(static_cast<UInt128>(units < 0 ? -units : units),
                                                  units < 0, static_cast<int>(pick(0, 8)))
                                  .value());
        }
        SCOPED_TRACE(testing::Message() << "total " << total << " weights " << n);
        const auto parts = apportion_paise(total, weights);
        ASSERT_EQ(parts.size(), weights.size());
        // Summed in 128 bits so that wrong parts cannot wrap around to the right total.
        Int128 sum = 0;
        for (Paise p : parts) {
            sum += p;
            // Every part leans the way of the total.
            EXPECT_TRUE(total >= 0 ? p >= 0 : p <= 0) << p;
        }
        EXPECT_TRUE(sum == total);
    }
}

TEST(Money, FormatScaledQty) {
    // The quotient is printed exactly, without trailing zeros or a bare point: 1500 / 1000 is 1.5
    // and 2000 / 1000 is 2. The lowest int64_t keeps all its digits.
    struct Case {
        int64_t a, b;
        const char* text;
    } cases[] = {
        {7, 1, "7"},
        {-12, 1, "-12"},
        {1500, 1000, "1.5"},
        {1000, 1000, "1"},
        {2000, 1000, "2"},
        {-250, 1000, "-0.25"},
        {1, 1000, "0.001"},
        {0, 1000, "0"},
        {std::numeric_limits<int64_t>::min(), 1000, "-9223372036854775.808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(format_scaled_qty(c.a, c.b), c.text);
    }
}

}  // namespace
}  // namespace qm
