/*
 * Checks Decimal against tables of worked results and against the decNumber library on random
 * operands. The tables build values with dec and print optional results with show, so an empty
 * result compares as the text "none". For random arithmetic, random_decimal supplies the operands,
 * Reference computes at 120 digits, and expect_agrees rounds that result to the 96-bit format
 * before comparing. Each random test owns its generator and its Reference, so the tests share no
 * state.
 */
#include "money/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

// Wide enough for every exact intermediate (a 96-bit mantissa times 10^56
// needs fewer than 90 digits).
#define DECNUMDIGITS 120
extern "C" {
#include <decNumber.h>
}

namespace qm {
namespace {

// Bad text records a failure and the test goes on with a default Decimal. ASSERT_TRUE cannot be
// used here, because it needs a function returning void.
Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

std::string show(const std::optional<Decimal>& d) { return d ? d->to_string() : "none"; }

// ---------------------------------------------------------------------------
// Parsing and printing

TEST(Decimal, ParseKeepsScaleAndPrintsPlain) {
    // A point needs a digit on one side only. Leading zeros and a plus sign are dropped, and a
    // zero loses its minus but keeps its scale. The two longest digit strings are 2^96 - 1, the
    // largest mantissa, at scales 0 and 28.
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"12", "12"},
        {"-0.50", "-0.50"},
        {"+3.", "3"},
        {".5", "0.5"},
        {"25.00", "25.00"},
        {"-0", "0"},
        {"-0.00", "0.00"},
        {"007.10", "7.10"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"-7.9228162514264337593543950335", "-7.9228162514264337593543950335"},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(Decimal::parse(c.text)), c.printed);
    }
}

TEST(Decimal, ParseRejects) {
    // Text that does not fit is refused, not rounded. Blanks, commas and exponents are refused
    // too, so a caller must strip them first or use parse_scientific.
    for (const char* text :
         {"", "+", "-", ".", "-.", "1.2.3", "1e5", " 1", "1 ", "1,000", "12a", "--1", "0x10",
          "79228162514264337593543950336",       // 2^96
          "7922816251426433759354395033.6",      // 2^96 at scale 1
          "0.00000000000000000000000000001"}) {  // 29 fraction digits
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decimal::parse(text).has_value());
    }
}

TEST(Decimal, ParseScientificIsExact) {
    // The exponent moves the scale: 1.5E+3 is mantissa 15 at scale 1 - 3 = -2, which is filled out
    // to 1500. Trailing zeros may be dropped to fit, so 1.0E-28 passes at scale 28 while 1E-29
    // would lose its only digit. A zero has nothing to lose, so 0E-40 settles at scale 28. The
    // twelve-digit exponents do not fit 32 bits and must still end as "none".
    struct Case {
        const char* text;
        const char* printed;  // "none" when not representable
    } cases[] = {
        {"1.5E+3", "1500"},
        {"2e-4", "0.0002"},
        {"-1.25e1", "-12.5"},
        {"12.50", "12.50"},
        {"1E28", "10000000000000000000000000000"},
        {"1E29", "none"},
        {"1E-28", "0.0000000000000000000000000001"},
        {"1.0E-28", "0.0000000000000000000000000001"},
        {"1E-29", "none"},
        {"0E-40", "0.0000000000000000000000000000"},
        {"0.0e5", "0"},
        {"79228162514264337593543950335.000", "79228162514264337593543950335"},
        {"1e999999999999", "none"},
        {"1e-999999999999", "none"},
        {"5e", "none"},
        {"e5", "none"},
        {"1e+-2", "none"},
        {"1e2.5", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(Decimal::parse_scientific(c.text)), c.printed);
    }
}

TEST(Decimal, ConstructionAndConversion) {
    // The magnitude 2^63 has no positive int64_t counterpart, so the sign cannot be removed by a
    // plain signed negation.
    EXPECT_EQ(Decimal::from_int(std::numeric_limits<int64_t>::min()).to_string(),
              "-9223372036854775808");
    EXPECT_EQ(Decimal::from_int(-42).to_string(), "-42");
    EXPECT_EQ(show(Decimal::from_parts(12345, true, 2)), "-123.45");
    EXPECT_EQ(show(Decimal::from_parts(0, true, 1)), "0.0");
    // First values outside the limits: a mantissa must be below 2^96 and a scale must lie in 0 to
    // 28.
    EXPECT_FALSE(Decimal::from_parts(static_cast<UInt128>(1) << 96, false, 0));
    EXPECT_FALSE(Decimal::from_parts(1, false, 29));
    EXPECT_FALSE(Decimal::from_parts(1, false, -1));
    EXPECT_EQ(dec("0.1").to_double(), 0.1);
    EXPECT_EQ(dec("-2.5").to_double(), -2.5);

    // The fraction is cut toward zero before the range is judged, so 9223372036854775807.9 still
    // fits and -0.9 becomes 0.
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"9223372036854775807.9", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808.9", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"-0.9", 0},
        {"12.99", 12},
        {"79228162514264337593543950335", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dec(c.text).to_i64(), c.value);
    }
}

TEST(Decimal, NormalizedAndComparedByValue) {
    struct Norm {
        const char* text;
        const char* normalized;
    } norms[] = {{"2.50", "2.5"},   {"10.00", "10"}, {"0.000", "0"},
                 {"-1.10", "-1.1"}, {"100", "100"},  {"-0.0", "0"}};
    for (const auto& c : norms) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dec(c.text).normalized().to_string(), c.normalized);
    }
    // Equality looks at the value and ignores the scale. Tests that care about the scale must
    // therefore compare the printed text or scale() as well.
    EXPECT_EQ(dec("0.1"), dec("0.10"));
    EXPECT_EQ(dec("-0"), dec("0.000"));
    EXPECT_LT(dec("-1"), dec("0.5"));
    EXPECT_LT(dec("-2"), dec("-1.99"));
    EXPECT_GT(dec("1.5"), dec("1.49"));
    // The scales are 28 apart: aligning them leaves 128 bits.
    EXPECT_GT(dec("79228162514264337593543950335"), dec("0.0000000000000000000000000001"));
    EXPECT_LT(dec("-79228162514264337593543950335"), dec("-0.0000000000000000000000000001"));
    // The operands are swapped so that the wide value is on the right and the other side of the
    // comparison has to be aligned.
    EXPECT_LT(dec("0.0000000000000000000000000001"), dec("79228162514264337593543950335"));
    EXPECT_EQ((-dec("0")).to_string(), "0");
    EXPECT_EQ(dec("-3.10").abs().to_string(), "3.10");
}

// ---------------------------------------------------------------------------
// Arithmetic

enum class Op { Add, Sub, Mul, Div };

std::optional<Decimal> apply(Op op, const Decimal& a, const Decimal& b) {
    switch (op) {
        case Op::Add:
            return a.checked_add(b);
        case Op::Sub:
            return a.checked_sub(b);
        case Op::Mul:
            return a.checked_mul(b);
        case Op::Div:
            return a.checked_div(b);
    }
    // Reached only for a value outside the enumerators. With no default label, the compiler can
    // warn when a new Op is left out of the switch.
    return std::nullopt;
}

TEST(Decimal, ArithmeticCases) {
    const std::string max = "79228162514264337593543950335";
    // Sums start at the larger scale and products at the sum of the scales: 2.50 * 2.0 gives
    // 5.000. If the mantissa is then too wide, places are given up with one half-even rounding. So
    // 10 + 5E-28 keeps 27 places, where the excess is half a unit and goes to the even 0, while 10
    // + 15E-28 has 1.5 units and goes to 2. An exact quotient keeps a short scale, as in 1.00 / 4
    // = 0.25, and an endless one is rounded at 28 places.
    struct Case {
        Op op;
        std::string a, b;
        std::string result;
    } cases[] = {
        {Op::Add, "1.10", "2.205", "3.305"},
        {Op::Add, "0.1", "-0.10", "0.00"},
        {Op::Sub, "-1.5", "-1.5", "0.0"},
        {Op::Add, max, "1", "none"},
        {Op::Sub, "-" + max, "1", "none"},
        {Op::Add, max, "0.4", max},     // scale gives way, rounds down
        {Op::Add, max, "0.5", "none"},  // half to even rounds up past 2^96
        {Op::Add, max, "-0.5", "79228162514264337593543950334"},  // ...334.5 -> even
        {Op::Add, "0.0000000000000000000000000001", "1", "1.0000000000000000000000000001"},
        {Op::Add, "0.0000000000000000000000000005", "10", "10.000000000000000000000000000"},
        {Op::Add, "0.0000000000000000000000000015", "10", "10.000000000000000000000000002"},
        {Op::Mul, "2.50", "2.0", "5.000"},
        {Op::Mul, "-1.5", "4", "-6.0"},
        {Op::Mul, "0.00", "-3", "0.00"},
        {Op::Mul, "0.0000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
        {Op::Mul, "0.00000000000001", "0.000000000000005", "0.0000000000000000000000000000"},
        {Op::Mul, "0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
        {Op::Mul, max, "0.1", "7922816251426433759354395033.5"},
        {Op::Mul, max, "1.0000000000000000000000000001", "none"},
        {Op::Mul, "1000000000000000", "10000000000000", "10000000000000000000000000000"},
        {Op::Mul, "1000000000000000", "1000000000000000", "none"},
        {Op::Div, "1", "3", "0.3333333333333333333333333333"},
        {Op::Div, "2", "3", "0.6666666666666666666666666667"},
        {Op::Div, "10", "3", "3.3333333333333333333333333333"},
        {Op::Div, "1", "7", "0.1428571428571428571428571429"},
        {Op::Div, "1.00", "4", "0.25"},
        {Op::Div, "10.00", "2", "5.00"},
        {Op::Div, "10", "0.5", "20"},
        {Op::Div, "-7", "2", "-3.5"},
        {Op::Div, "7", "-0.001", "-7000"},
        {Op::Div, "0", "5.00", "0"},
        {Op::Div, "0.00", "5", "0.00"},
        {Op::Div, "1", "0", "none"},
        {Op::Div, "0", "0.00", "none"},
        {Op::Div, max, "1", max},
        {Op::Div, max, "-1", "-" + max},
        {Op::Div, max, "0.1", "none"},
        {Op::Div, "1", "0.0000000000000000000000000001", "10000000000000000000000000000"},
        {Op::Div, "0.0000000000000000000000000001", "3", "0.0000000000000000000000000000"},
        {Op::Div, "0.0000000000000000000000000002", "3", "0.0000000000000000000000000001"},
        {Op::Div, "1500", "1000", "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " op" + std::to_string(static_cast<int>(c.op)) + " " + c.b);
        EXPECT_EQ(show(apply(c.op, dec(c.a), dec(c.b))), c.result);
    }
}

TEST(Decimal, RoundDpModes) {
    using M = RoundingMode;
    // Ties show the modes apart: 1.23445 at four places is 12344.5 units and goes to the even
    // 12344. Floor moves -2.1 to -3 but leaves -2.0 alone, as nothing is discarded. A result of
    // zero drops its minus, and a carry keeps the requested places, so 0.99...9 becomes 1.00...0
    // with 27 of them.
    struct Case {
        const char* text;
        int places;
        M mode;
        const char* result;
    } cases[] = {
        {"2.5", 0, M::HalfEven, "2"},
        {"3.5", 0, M::HalfEven, "4"},
        {"-2.5", 0, M::HalfEven, "-2"},
        {"2.5", 0, M::HalfAwayFromZero, "3"},
        {"-2.5", 0, M::HalfAwayFromZero, "-3"},
        {"2.49", 0, M::HalfAwayFromZero, "2"},
        {"-2.9", 0, M::TowardZero, "-2"},
        {"-2.1", 0, M::Floor, "-3"},
        {"2.9", 0, M::Floor, "2"},
        {"-2.0", 0, M::Floor, "-2"},
        {"-0.4", 0, M::HalfEven, "0"},
        {"-0.01", 1, M::TowardZero, "0.0"},
        {"1.23456", 4, M::HalfEven, "1.2346"},
        {"1.23445", 4, M::HalfEven, "1.2344"},
        {"1.2", 4, M::HalfEven, "1.2"},  // fewer digits: unchanged
        {"0.9999999999999999999999999999", 27, M::HalfEven, "1.000000000000000000000000000"},
        {"79228162514264337593543950.335", 0, M::HalfAwayFromZero, "79228162514264337593543950"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.places));
        EXPECT_EQ(dec(c.text).round_dp(c.places, c.mode).to_string(), c.result);
    }
}

// ---------------------------------------------------------------------------
// Randomised agreement with an independent decimal library

class Reference {
  public:
    Reference() {
        decContextDefault(&ctx_, DEC_INIT_BASE);
        // With traps off, an error condition only sets status bits in the context and does not
        // raise a signal that would end the test run.
        ctx_.traps = 0;
        // Must not exceed DECNUMDIGITS, which fixes the storage inside each decNumber.
        ctx_.digits = DECNUMDIGITS;
        ctx_.emax = 999;
        ctx_.emin = -999;
        ctx_.round = DEC_ROUND_HALF_EVEN;
    }

    // Goes through the printed text, so each comparison with the reference also relies on
    // to_string being right.
    decNumber from(const Decimal& d) { return from(d.to_string()); }
    decNumber from(const std::string& text) {
        decNumber n;
        decNumberFromString(&n, text.c_str(), &ctx_);
        return n;
    }

    decNumber add(const decNumber& a, const decNumber& b) { return binary(decNumberAdd, a, b); }
    decNumber sub(const decNumber& a, const decNumber& b) {
        return binary(decNumberSubtract, a, b);
    }
    decNumber mul(const decNumber& a, const decNumber& b) {
        return binary(decNumberMultiply, a, b);
    }
    decNumber div(const decNumber& a, const decNumber& b) { return binary(decNumberDivide, a, b); }

    // The exponent of the pattern, not its value, sets the places: scale 2 gives 1E-2 and thus two
    // decimals. Missing places are padded with zeros.
    decNumber quantize(const decNumber& x, int scale, rounding mode = DEC_ROUND_HALF_EVEN) {
        decNumber pattern = from("1E-" + std::to_string(scale));
        decNumber r;
        // The context is shared by all operations of this object, so the mode is put back
        // afterwards. Otherwise a Floor request would also change later divisions and default
        // quantize calls.
        const rounding saved = ctx_.round;
        ctx_.round = mode;
        decNumberQuantize(&r, &x, &pattern, &ctx_);
        ctx_.round = saved;
        return r;
    }

    // Compares by value, so 1.0 and 1.00 are equal. decNumberCompare delivers its answer as a
    // decNumber, which is turned into -1, 0 or 1 here.
    int compare(const decNumber& a, const decNumber& b) {
        decNumber r = binary(decNumberCompare, a, b);
        if (decNumberIsZero(&r)) return 0;
        return decNumberIsNegative(&r) ? -1 : 1;
    }

    // The 96-bit rule: round the exact value half to even at the largest
    // scale, at most min(start_scale, 28), whose mantissa stays below 2^96.
    // Returns the scale, or -1 for an overflow.
    int fit(const decNumber& exact, int start_scale, decNumber& out) {
        // Each try rounds the exact value again, not the previous try. Rounding in stages could go
        // wrong: 3.46 would become 3.5 and then 4, where the right answer is 3.
        for (int t = std::min(start_scale, 28); t >= 0; --t) {
            decNumber q = quantize(exact, t);
            decNumber mag;
            decNumberAbs(&mag, &q, &ctx_);
            // Comparing with 2^96 shifted by t places tests the mantissa of q, and does so after
            // rounding. For 2^96 - 0.5, scale 1 is too wide, and scale 0 rounds the tie up to 2^96
            // itself, so the result is an overflow. The absolute value is needed because a
            // negative q would pass at once.
            if (compare(mag, from("79228162514264337593543950336E-" + std::to_string(t))) < 0) {
                out = q;
                return t;
            }
        }
        // The output is left unset here, so a caller must look at the returned scale before using
        // it.
        return -1;
    }

    std::string text(const decNumber& n) {
        // decNumberToString may write up to 14 characters beyond the digits, for the sign, point,
        // exponent and terminator.
        char buf[DECNUMDIGITS + 14];
        decNumberToString(&n, buf);
        return buf;
    }

  private:
    // The decNumber operations passed in share one signature: result, two operands, context.
    template <class F>
    decNumber binary(F f, const decNumber& a, const decNumber& b) {
        decNumber r;
        f(&r, &a, &b, &ctx_);
        return r;
    }
    decContext ctx_;
};

// Values of every width and scale, with small ones often enough to produce
// exact ties and exact quotients.
Decimal random_decimal(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> pick(0, 9);
    // Three draws in ten are small, with at most 3 digits and 4 places. The others have up to 29
    // digits and 28 places.
    const bool small = pick(rng) < 3;
    const int digits = std::uniform_int_distribution<int>(1, small ? 3 : 29)(rng);
    const int scale = std::uniform_int_distribution<int>(0, small ? 4 : 28)(rng);
    // A 29-digit draw can reach 2^96, which from_parts refuses, so the digits are drawn again at
    // the same width and scale. Even 29 nines stay far below 2^128, so m cannot wrap. All digits
    // may come out as 0, so callers can receive zero.
    while (true) {
        UInt128 m = 0;
        for (int i = 0; i < digits; ++i) m = m * 10 + static_cast<unsigned>(pick(rng));
        if (auto d = Decimal::from_parts(m, (rng() & 1) != 0, scale)) {
            return *d;
        }
    }
}

constexpr int ITERATIONS = 3000;

void expect_agrees(Reference& ref, const std::optional<Decimal>& got, const decNumber& exact,
                   int start_scale, bool check_scale) {
    decNumber want;
    // want is filled only when the scale is not negative, so the overflow case has to return
    // before want is read.
    const int scale = ref.fit(exact, start_scale, want);
    if (scale < 0) {
        EXPECT_FALSE(got.has_value()) << "want overflow, got " << show(got);
        return;
    }
    // Stops here because reading an empty optional below would be undefined. ASSERT_TRUE leaves
    // only this function, and the caller's loop goes on.
    ASSERT_TRUE(got.has_value()) << "want " << ref.text(want);
    EXPECT_EQ(ref.compare(ref.from(*got), want), 0)
        << "got " << got->to_string() << " want " << ref.text(want);
    // Division turns this off: 1 / 4 may come back as 0.25, while fit reports scale 28 for the
    // same value.
    if (check_scale) {
        EXPECT_EQ(got->scale(), scale) << got->to_string();
    }
}

TEST(Decimal, AddAndSubtractAgreeWithReference) {
    // The fixed seed repeats the same engine output on each run, so a failing pair can be
    // reproduced with the same standard library.
    std::mt19937_64 rng(20240401);
    Reference ref;
    for (int i = 0; i < ITERATIONS; ++i) {
        const Decimal a = random_decimal(rng), b = random_decimal(rng);
        SCOPED_TRACE(a.to_string() + " and " + b.to_string());
        const decNumber da = ref.from(a), db = ref.from(b);
        const int scale = std::max(a.scale(), b.scale());
        expect_agrees(ref, a.checked_add(b), ref.add(da, db), scale, true);
        expect_agrees(ref, a.checked_sub(b), ref.sub(da, db), scale, true);
        const int want = ref.compare(da, db);
        const auto got = a <=> b;
        // The ordering object is mapped to -1, 0 or 1 to match what compare returns.
        EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), want);
        // Printing and parsing give back the same number, scale included.
        const auto back = Decimal::parse(a.to_string());
        ASSERT_TRUE(back.has_value());
        // Mantissa and scale are checked separately because == would accept 0.1 for 0.10.
        EXPECT_EQ(back->mantissa(), a.mantissa());
        EXPECT_EQ(back->scale(), a.scale());
    }
}

TEST(Decimal, MultiplyAgreesWithReference) {
    std::mt19937_64 rng(7);
    Reference ref;
    for (int i = 0; i < ITERATIONS; ++i) {
        const Decimal a = random_decimal(rng), b = random_decimal(rng);
        SCOPED_TRACE(a.to_string() + " * " + b.to_string());
        // The exact product has at most 58 digits, so the reference holds it without rounding. The
        // scales can add up to 56, and fit brings that down to 28.
        expect_agrees(ref, a.checked_mul(b), ref.mul(ref.from(a), ref.from(b)),
                      a.scale() + b.scale(), true);
    }
}

TEST(Decimal, DivideAgreesWithReference) {
    std::mt19937_64 rng(99);
    Reference ref;
    for (int i = 0; i < ITERATIONS; ++i) {
        const Decimal a = random_decimal(rng), b = random_decimal(rng);
        SCOPED_TRACE(a.to_string() + " / " + b.to_string());
        const auto got = a.checked_div(b);
        // Handled before the reference is asked, since a division by zero there gives no finite
        // number for fit to round.
        if (b.is_zero()) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        // The 120-digit quotient cannot hide a tie at scale 28 or less: a
        // quotient of 29-digit numbers never repeats a digit 90 times.
        expect_agrees(ref, got, ref.div(ref.from(a), ref.from(b)), 28, false);
    }
}

TEST(Decimal, RoundDpAgreesWithReference) {
    std::mt19937_64 rng(31337);
    Reference ref;
    // DEC_ROUND_HALF_UP works on the magnitude, so -2.5 becomes -3. That makes it the partner of
    // HalfAwayFromZero for negative values too.
    const std::pair<RoundingMode, rounding> modes[] = {
        {RoundingMode::HalfEven, DEC_ROUND_HALF_EVEN},
        {RoundingMode::HalfAwayFromZero, DEC_ROUND_HALF_UP},
        {RoundingMode::TowardZero, DEC_ROUND_DOWN},
        {RoundingMode::Floor, DEC_ROUND_FLOOR},
    };
    for (int i = 0; i < ITERATIONS; ++i) {
        const Decimal a = random_decimal(rng);
        const int places = std::uniform_int_distribution<int>(0, 28)(rng);
        for (const auto& [mode, ref_mode] : modes) {
            SCOPED_TRACE(a.to_string() + " to " + std::to_string(places) + " mode " +
                         std::to_string(static_cast<int>(mode)));
            const Decimal got = a.round_dp(places, mode);
            // round_dp does not pad: 1.2 to four places stays 1.2. The reference would give
            // 1.2000, so these cases are checked against the input.
            if (places >= a.scale()) {
                EXPECT_EQ(got.scale(), a.scale());
                EXPECT_EQ(got, a);
                continue;
            }
            const decNumber want = ref.quantize(ref.from(a), places, ref_mode);
            EXPECT_EQ(got.scale(), places);
            EXPECT_EQ(ref.compare(ref.from(got), want), 0)
                << "got " << got.to_string() << " want " << ref.text(want);
        }
    }
}

}  // namespace
}  // namespace qm
