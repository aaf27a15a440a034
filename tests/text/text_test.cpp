/*
 * Tests the text helpers on small inputs with expected results written out by hand: white space
 * and trimming, ASCII case folding, searching, UTF-8 decoding and encoding, and splitting into
 * lines and words. Most tests run a table of cases through several related functions, so that one
 * row shows how they differ on the same input. Non-ASCII text is mostly written as bytes, because
 * the helpers work on UTF-8 and many cases are ill-formed on purpose.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using Views = std::vector<std::string_view>;

TEST(Text, WhitespaceIsTheUnicodeProperty) {
    for (char32_t cp : {U' ', U'\t', U'\n', U'\r', U'\u00A0', U'\u2003', U'\u3000', U'\u0085'}) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_TRUE(is_unicode_whitespace(cp));
    }
    // Zero-width space and the byte-order mark are not White_Space.
    for (char32_t cp : {U'a', U'\u200B', U'\uFEFF', U'\u20B9', U'_'}) {
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_FALSE(is_unicode_whitespace(cp));
    }
}

TEST(Text, TrimRemovesUnicodeSpaceAtBothEnds) {
    struct Case {
        std::string_view in, both, start, end;
    };
    // The columns are the input and the results of trim, trim_start and trim_end. In the last row
    // the lone \xC2 also protects the blank before it, which is no longer at the end.
    const Case cases[] = {
        {"  abc  ", "abc", "abc  ", "  abc"},
        {"\xC2\xA0\t x y \r\n", "x y", "x y \r\n", "\xC2\xA0\t x y"},
        {"\xE3\x80\x80\xE2\x82\xB9 5\xE3\x80\x80", "\xE2\x82\xB9 5", "\xE2\x82\xB9 5\xE3\x80\x80",
         "\xE3\x80\x80\xE2\x82\xB9 5"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        // An invalid byte is not white space and stops the trim.
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
        // A truncated no-break space at the end is kept.
        {"a \xC2", "a \xC2", "a \xC2", "a \xC2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(trim(c.in), c.both);
        EXPECT_EQ(trim_start(c.in), c.start);
        EXPECT_EQ(trim_end(c.in), c.end);
    }
}

// The bytes of a non-ASCII letter must pass through unchanged; altering one could turn it into
// another character.
TEST(Text, AsciiCaseFoldingLeavesOtherLettersAlone) {
    EXPECT_EQ(to_upper_ascii("abc\xC3\xA9z1"), "ABC\xC3\xA9Z1");
    EXPECT_EQ(to_lower_ascii("ABC\xC3\x89Z1"), "abc\xC3\x89z1");
    EXPECT_TRUE(iequals_ascii("Zerodha", "ZERODHA"));
    EXPECT_FALSE(iequals_ascii("ZERODHA ", "ZERODHA"));
    // É and é differ: only ASCII letters fold.
    EXPECT_FALSE(iequals_ascii("\xC3\xA9", "\xC3\x89"));
    EXPECT_TRUE(starts_with_ignore_case("Trade Date", "trade"));
    EXPECT_FALSE(starts_with_ignore_case("Tr", "trade"));
    EXPECT_TRUE(ends_with_ignore_case("file.CSV", ".csv"));
    // The text is shorter than the suffix, so there is no tail of that length to compare.
    EXPECT_FALSE(ends_with_ignore_case("csv", ".csv"));
    EXPECT_TRUE(is_ascii("plain text 123"));
    EXPECT_FALSE(is_ascii("\xE2\x82\xB9 100"));
}

TEST(Text, FindIgnoreCase) {
    struct Case {
        std::string_view text, needle;
        size_t from, want;
    };
    constexpr size_t npos = std::string_view::npos;
    // The result is a byte offset from the start of the text, not from the starting position:
    // "abcABC" searched from 1 gives 3. In the last row the rupee sign takes 3 bytes and " pan "
    // 5, hence 8. An empty needle matches at the starting position, even at the text's end, while
    // a start beyond the end finds nothing.
    const Case cases[] = {
        {"Net Amount", "amount", 0, 4},
        {"abcABC", "abc", 1, 3},
        {"abc", "abcd", 0, npos},
        {"abc", "", 2, 2},
        {"abc", "", 3, 3},
        {"abc", "a", 4, npos},
        {"\xE2\x82\xB9 pan ABCPE1234F", "abcpe1234f", 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.needle));
        EXPECT_EQ(find_ignore_case(c.text, c.needle, c.from), c.want);
    }
    EXPECT_TRUE(contains_ignore_case("Settlement Number: 1", "SETTLEMENT"));
    EXPECT_FALSE(contains_ignore_case("Settle", "settlement"));
}

TEST(Text, Utf8DecodingIsStrict) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::vector<char32_t> points;  // one per step of next_code_point
        std::string lossy;
    };
    // points has one U+FFFD for each bad byte, while lossy has one for a whole truncated sequence:
    // \xE2\x82 gives two points but a single \xEF\xBF\xBD. The surrogate's bytes are no truncated
    // sequence, since \xED cannot be followed by \xA0, so it gives three in both.
    const Case cases[] = {
        {"a\xE2\x82\xB9", true, {U'a', U'\u20B9'}, "a\xE2\x82\xB9"},
        {"\xF0\x9F\x98\x80", true, {U'\U0001F600'}, "\xF0\x9F\x98\x80"},
        // Overlong slash, a surrogate, beyond U+10FFFF, a stray continuation.
        {"\xC0\xAF", false, {0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, {0xFFFD, 0xFFFD, 0xFFFD}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80",
         false,
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A truncated sequence is one replacement in the lossy text.
        {"x\xE2\x82", false, {U'x', 0xFFFD, 0xFFFD}, "x\xEF\xBF\xBD"},
        {"\xE2\x82y", false, {0xFFFD, 0xFFFD, U'y'}, "\xEF\xBF\xBDy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(decode_utf8(c.bytes), c.points);
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(Text, AppendUtf8RoundTripsAndReplacesNonScalars) {
    std::string out;
    for (char32_t cp : {U'A', U'\u00E9', U'\u20B9', U'\U0001F600'}) append_utf8(out, cp);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xB9\xF0\x9F\x98\x80");
    EXPECT_EQ(decode_utf8(out), (std::vector<char32_t>{U'A', U'\u00E9', U'\u20B9', U'\U0001F600'}));
    // A surrogate and a value past U+10FFFF have no UTF-8 form; each is written as U+FFFD, so the
    // output stays valid.
    std::string bad;
    append_utf8(bad, 0xD800);
    append_utf8(bad, 0x110000);
    EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, LinesAndWords) {
    // Lines that are empty after trimming are dropped, including one that holds just a blank and a
    // no-break space.
    EXPECT_EQ(trimmed_lines("  first \r\n\n \xC2\xA0\nsecond\n\nthird  "),
              (Views{"first", "second", "third"}));
    EXPECT_EQ(trimmed_lines(""), Views{});
    EXPECT_EQ(trimmed_lines("\n\n"), Views{});
    // The literal is split after \x83 because a hex escape would otherwise take in the digit that
    // follows.
    EXPECT_EQ(split_words("  Buy\tINFY\xE2\x80\x83"
                          "1,500.00\xC2\xA0\xE2\x82\xB9  "),
              (Views{"Buy", "INFY", "1,500.00", "\xE2\x82\xB9"}));
    EXPECT_EQ(split_words(" \t "), Views{});
    // Invalid bytes belong to words.
    EXPECT_EQ(split_words("a\xFF b"), (Views{"a\xFF", "b"}));
}

}  // namespace
}  // namespace qm
