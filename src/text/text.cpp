/*
 * Handles UTF-8 text held as bytes: trimming, case mapping, searching, splitting into lines and
 * words, validation and repair. The strict decoder decode_at underlies the code that needs code
 * points, and each caller picks its own answer to an ill-formed sequence: stop, step over it,
 * reject the text or write U+FFFD. The *_ascii and *_ignore_case functions compare or map single
 * bytes without decoding, while Unicode case mapping goes through ICU after repairing its input.
 * Trimming and splitting return views into the caller's bytes, so those bytes must outlive the
 * results. No state is shared between calls.
 */
#include "text/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstring>
#include <optional>

namespace qm {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Test length, not cp, to tell success from failure: a well-formed U+FFFD (EF BF BD) also gives
// REPLACEMENT, but with length 3.
struct Decoded {
    char32_t cp = REPLACEMENT;
    // Bytes consumed by a well-formed sequence, or 0 when the sequence at
    // the position is ill-formed.
    size_t length = 0;
    // Length of the maximal subpart of an ill-formed sequence (at least 1):
    // the longest prefix that could have begun a well-formed sequence.
    size_t bad_length = 1;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
Decoded decode_at(std::string_view text, size_t pos) {
    // The defaults already describe a failure of one bad byte, so the early return for an
    // impossible lead byte needs no further setup. pos must be below text.size().
    Decoded out;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        out.cp = b0;
        out.length = 1;
        return out;
    }
    size_t need = 0;
    char32_t cp = 0;
    // Bounds of the second byte, which rule out overlongs and surrogates.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // E0 followed by 80..9F would encode a value below U+0800, which has a shorter form; ED
        // followed by A0..BF would be a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // F0 followed by 80..8F would encode a value below U+10000; F4 followed by 90..BF would
        // pass U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Reached by a stray continuation byte, C0, C1 and F5..FF.
        return out;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= text.size()) break;
        const auto b = static_cast<unsigned char>(text[pos + i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) break;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (i <= need) {
        // i counts the lead byte and the continuation bytes accepted before the failure. For E2 82
        // 41 it is 2, so the 41 is left to be decoded on its own.
        out.bad_length = i;
        return out;
    }
    out.cp = cp;
    out.length = need + 1;
    return out;
}

}  // namespace

namespace {

// The White_Space characters below U+0080: tab, LF, VT, FF, CR and space.
constexpr bool is_ascii_whitespace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The code point of the well-formed sequence that ends text, and its
// length; none when the text ends in an ill-formed byte. Every byte that is
// not a continuation byte starts a sequence when decoding forwards, so the
// last sequence starts at the last such byte.
std::optional<Decoded> last_sequence(std::string_view text) {
    // text must not be empty. Three steps back are enough, since the longest sequence has four
    // bytes.
    size_t start = text.size() - 1;
    for (size_t back = 0;
         back < 3 && start > 0 && is_continuation(static_cast<unsigned char>(text[start]));
         ++back) {
        --start;
    }
    const Decoded d = decode_at(text, start);
    // The sequence must end exactly where the text does. In "A" followed by a stray 80, the walk
    // back lands on the A, whose length of 1 leaves the 80 over, so the result is none.
    if (d.length == 0 || start + d.length != text.size()) return std::nullopt;
    return d;
}

}  // namespace

bool is_unicode_whitespace(char32_t cp) {
    if (cp < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(cp));
    // Covers characters such as U+00A0 and U+3000, but not the zero width space U+200B or the
    // byte-order mark U+FEFF, which therefore survive trimming.
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) break;
            ++pos;
            continue;
        }
        const Decoded d = decode_at(text, pos);
        // An ill-formed byte counts as content: trimming stops there and keeps it.
        if (d.length == 0 || !is_unicode_whitespace(d.cp)) break;
        pos += d.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text.back());
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) break;
            text.remove_suffix(1);
            continue;
        }
        const std::optional<Decoded> d = last_sequence(text);
        if (!d || !is_unicode_whitespace(d->cp)) break;
        text.remove_suffix(d->length);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    // Most texts begin and end with a printable ASCII byte, which is no
    // white space and starts no longer sequence: nothing to trim.
    auto printable = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x80;
    };
    if (text.empty() || (printable(text.front()) && printable(text.back()))) return text;
    return trim_end(trim_start(text));
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

namespace {
// Bytes of multi-byte sequences are 0x80 or above and fall outside both ranges, so mapping byte by
// byte keeps UTF-8 intact, whatever the C locale.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper_ascii(c);
    return out;
}

// Letters outside ASCII must match byte for byte: "É" and "é" are different here.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

size_t find_ignore_case(std::string_view text, std::string_view needle, size_t from) {
    // Must come before the next test, whose subtraction would wrap around if from were past the
    // end. Together they also keep last at or above from. An empty needle is found at from itself,
    // even at the end of the text.
    if (from > text.size()) return std::string_view::npos;
    if (needle.size() > text.size() - from) return std::string_view::npos;
    const size_t last = text.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        if (iequals_ascii(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool contains_ignore_case(std::string_view text, std::string_view needle) {
    return find_ignore_case(text, needle) != std::string_view::npos;
}

// At the end of the text this returns U+FFFD and leaves pos alone, so a loop has to test pos
// itself.
char32_t next_code_point(std::string_view text, size_t& pos) {
    if (pos >= text.size()) return REPLACEMENT;
    const Decoded d = decode_at(text, pos);
    // An ill-formed sequence advances one byte, not bad_length. A cut-off E2 82 thus gives two
    // U+FFFD here and in decode_utf8, but one in lossy_utf8.
    pos += d.length == 0 ? 1 : d.length;
    return d.cp;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // An upper bound, as every code point uses up at least one byte.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) out.push_back(next_code_point(text, pos));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them first keeps the
    // appended bytes well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII, eight bytes at a time.
        while (pos + 8 <= text.size()) {
            uint64_t chunk;
            // memcpy allows a read at any alignment. The mask tests the top bit of each of the
            // eight bytes, so byte order does not matter.
            std::memcpy(&chunk, text.data() + pos, sizeof chunk);
            if ((chunk & 0x8080808080808080ULL) != 0) break;
            pos += 8;
        }
        // The run may have used up the text exactly, and text[pos] would then be out of range.
        if (pos == text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Decoded d = decode_at(text, pos);
        if (d.length == 0) return false;
        pos += d.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const Decoded d = decode_at(bytes, pos);
        if (d.length == 0) {
            // One replacement per maximal ill-formed subpart, the usual
            // practice, so a truncated sequence shows as one U+FFFD.
            append_utf8(out, REPLACEMENT);
            pos += d.bad_length;
        } else {
            out.append(bytes.substr(pos, d.length));
            pos += d.length;
        }
    }
    return out;
}

std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // When no LF is left, nl is text.size() and start becomes one past it, which ends the loop.
    // Start may equal the size after a final LF; that empty last piece is dropped like any blank
    // line, so an index in the result is not a line number. Trimming also takes off the CR of a CR
    // LF.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = trim(text.substr(start, nl - start));
        if (!line.empty()) out.push_back(line);
        start = nl + 1;
    }
    return out;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const Decoded d = decode_at(text, pos);
        const size_t step = d.length == 0 ? 1 : d.length;
        // Ill-formed bytes are never space, so they stay inside the word around them.
        const bool space = d.length != 0 && is_unicode_whitespace(d.cp);
        if (space) {
            if (word_start != std::string_view::npos) {
                out.push_back(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += step;
    }
    // A word that runs to the end of the text has no space after it to close it in the loop.
    if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
    return out;
}

namespace {

using Utf8CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                    UErrorCode*);

std::string map_case_unicode(std::string_view text, Utf8CaseMapping mapping,
                             std::string (*ascii_mapping)(std::string_view)) {
    // ASCII is valid UTF-8 and maps byte by byte.
    if (is_ascii(text)) return ascii_mapping(text);
    // ICU gets well-formed input only; ill-formed parts come out as U+FFFD in the result.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    if (is_ascii(valid)) return ascii_mapping(valid);
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", 0, &status);
    // If ICU fails, here or in the mapping, the ASCII letters are still mapped and the rest is
    // left as it is.
    if (U_FAILURE(status)) return ascii_mapping(valid);
    // A case mapping can grow a text (one code point may map to several), so
    // the first call may report the length it needs.
    std::string out(valid.size() + 16, '\0');
    int32_t length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when handed a failing status, so the overflow of the first
        // attempt has to be cleared before the second.
        status = U_ZERO_ERROR;
        length = mapping(map, out.data(), static_cast<int32_t>(out.size()), valid.data(),
                         static_cast<int32_t>(valid.size()), &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        // On overflow, length is the full size needed, so a second attempt is enough; the extra
        // byte leaves room for the terminating NUL.
        out.assign(static_cast<size_t>(length) + 1, '\0');
    }
    ucasemap_close(map);
    if (U_FAILURE(status)) return ascii_mapping(valid);
    // length leaves out the NUL, so this cuts off the unused tail of the buffer.
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
    return map_case_unicode(text, ucasemap_utf8ToLower, to_lower_ascii);
}

std::string to_upper_unicode(std::string_view text) {
    return map_case_unicode(text, ucasemap_utf8ToUpper, to_upper_ascii);
}

bool is_ascii_digits(std::string_view text) {
    // Without this test an empty text would pass as all digits.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again: replacing "aa" by "b" in "aaa" gives "ba".
    for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

std::string join_words(std::span<const std::string_view> words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The space depends on position, not content, so an empty word still gets its separator:
        // "a", "", "b" gives two spaces between a and b.
        if (i > 0) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

}  // namespace qm
