// Trimming with its ASCII fast path and its backward walk from the end,
// and the UTF-8 check that skips ASCII eight bytes at a time, against the
// forms they replaced: every character decoded from the start and looked up
// in ICU.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace qm {
namespace {

namespace forward {

// Asks ICU directly, so the reference does not rest on is_unicode_whitespace, which is itself
// under test.
bool is_whitespace(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

// (code point, bytes) of the well-formed sequence at pos, bytes 0 when
// there is none: a sequence is well-formed when its code point, written
// again, gives its bytes.
std::pair<char32_t, size_t> decode(std::string_view text, size_t pos) {
    // A stray \x80 decodes to U+FFFD, which is written as three bytes and so differs from the one
    // byte read: length 0. A real U+FFFD in the text gives its own bytes back and counts as
    // well-formed.
    size_t next = pos;
    const char32_t cp = next_code_point(text, next);
    std::string again;
    append_utf8(again, cp);
    if (again != text.substr(pos, next - pos)) return {cp, 0};
    return {cp, next - pos};
}

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, length] = decode(text, pos);
        if (length == 0 || !is_whitespace(cp)) break;
        pos += length;
    }
    return text.substr(pos);
}

// Walks the whole text and remembers the end of the last character that is not white space. An
// ill-formed byte counts as content and is stepped over singly. For "a \xC2", end is 1 after the
// "a", stays there over the blank and becomes 3 at the last byte, so nothing is cut.
std::string_view trim_end(std::string_view text) {
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, length] = decode(text, pos);
        const size_t step = length == 0 ? 1 : length;
        if (length == 0 || !is_whitespace(cp)) end = pos + step;
        pos += step;
    }
    return text.substr(0, end);
}

bool is_valid_utf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = decode(text, pos).second;
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

}  // namespace forward

std::vector<char32_t> every_white_space() {
    std::vector<char32_t> out;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (forward::is_whitespace(cp)) out.push_back(cp);
    }
    return out;
}

std::string utf8(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// Unqualified names are the functions under test, those in forward the reference. The expected
// trim is built from the two one-sided walks.
void expect_same_trim(const std::string& text) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(trim_start(text), forward::trim_start(text));
    EXPECT_EQ(trim_end(text), forward::trim_end(text));
    EXPECT_EQ(trim(text), forward::trim_end(forward::trim_start(text)));
    EXPECT_EQ(is_valid_utf8(text), forward::is_valid_utf8(text));
}

TEST(FastPathsEqual, WhiteSpaceIsTheUnicodeProperty) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // ASSERT stops at the first difference; otherwise a broken function could report over a
        // million code points.
        ASSERT_EQ(is_unicode_whitespace(cp), forward::is_whitespace(cp)) << "U+" << std::hex << static_cast<uint32_t>(cp);
    }
}

TEST(FastPathsEqual, TrimCutsWhatTheForwardWalkCut) {
    const std::vector<char32_t> spaces = every_white_space();
    // Guards the loops below, which would pass without testing anything if the list were empty.
    ASSERT_EQ(spaces.size(), 25u);
    const std::string cores[] = {
        "", "x", "a b", "R\xC3\xA9nu", "\xE2\x82\xB9 100", "\xF0\x9F\x93\x88"};
    // Each space is placed around the core, doubled at its end, and next to an ASCII blank and
    // tab, so that trimming has to switch between ASCII and longer characters. The empty core
    // gives texts that are all white space.
    for (char32_t space : spaces) {
        for (const std::string& core : cores) {
            expect_same_trim(utf8(space) + core + utf8(space));
            expect_same_trim(core + utf8(space) + utf8(space));
            expect_same_trim(utf8(space) + " " + core + "\t" + utf8(space));
        }
    }
    // Ill-formed bytes next to white space stop the trimming where they are.
    const std::string awkward[] = {
        "\x80",
        " \xFF ",
        "a\x80\xC2\xA0",
        "\xC2\xA0\x80",
        "\xE2\x80\xA8\xE2\x80",
        "\xE2\xE2\x80\xA8",
        "\xF0\x9F\xE2\x80\xA8",
        "\x80\x80\x80\x80\xE2\x80\xA8",
        "x\xC2\xA0\xA0",
        "\xED\xA0\x80 ",
        "\xC0\xA0 \xC2\xA0",
        "\xE3\x80\x80\xE3\x80\x80",
        "\xE1\x9A\x80",
        "\xC2\x85\xC2",
        std::string("\0 \0", 3),
    };
    // A backward walk has to find where a character starts. In "\xE2\xE2\x80\xA8" the last three
    // bytes are a line separator and are cut, while the stray first byte stays.
    for (const std::string& text : awkward) expect_same_trim(text);
}

TEST(FastPathsEqual, TrimOfGeneratedTextsIsTheForwardWalks) {
    static const std::string PIECES[] = {" ",
                                         "\t",
                                         "\r\n",
                                         "a",
                                         "Z9",
                                         "\xC2\xA0",
                                         "\xC2\x85",
                                         "\xE2\x80\x83",
                                         "\xE2\x80\xA8",
                                         "\xE3\x80\x80",
                                         "\xC3\xA9",
                                         "\x80",
                                         "\xE2\x80",
                                         "\xFF",
                                         "\xF0\x9F\x93\x88",
                                         "\xED\xA0\x80"};
    // The fixed seed makes every run test the same texts.
    uint64_t seed = 0x2545F4914F6CDD1DULL;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        // 0 to 11 pieces. Neighbouring fragments can join into a character: "\xE2\x80" followed by
        // "\x80" is U+2000, which is white space.
        const uint64_t length = next() % 12;
        for (uint64_t i = 0; i < length; ++i) text += PIECES[next() % std::size(PIECES)];
        expect_same_trim(text);
    }
    // Long ASCII runs cross the eight-byte steps of the UTF-8 check.
    for (size_t at = 0; at < 40; ++at) {
        std::string text(40, 'a');
        // A lead byte without its continuation, so the text is invalid at each of the 40 offsets,
        // the last byte included.
        text[at] = '\xC3';
        expect_same_trim(text);
        // The inserted byte completes the letter é, and the same place is now valid. The two
        // checks together show that the position is really looked at.
        text.insert(at + 1, "\xA9");
        expect_same_trim(text);
    }
}

}  // namespace
}  // namespace qm
