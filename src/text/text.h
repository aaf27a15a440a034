// Text helpers shared by the parsers: UTF-8 decoding, Unicode white space,
// ASCII-only case folding, and the "lines and words" view of report text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// True for the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Trims Unicode white space from both ends (invalid UTF-8 is left as is).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view text, std::string_view prefix);
bool ends_with_ignore_case(std::string_view text, std::string_view suffix);
// Byte offset of the first ASCII-case-insensitive match of needle at or
// after `from`, or npos.
size_t find_ignore_case(std::string_view text, std::string_view needle, size_t from = 0);
bool contains_ignore_case(std::string_view text, std::string_view needle);
// Full Unicode lower case (root locale; "İ" becomes "i̇", "ΑΣ" "ας").
// Invalid UTF-8 is first replaced as by lossy_utf8.
std::string to_lower_unicode(std::string_view text);
// Full Unicode upper case (root locale; "ß" becomes "SS"), likewise.
std::string to_upper_unicode(std::string_view text);

// True when text is non-empty and every byte is an ASCII digit.
bool is_ascii_digits(std::string_view text);

// text with every occurrence of `from` (non-empty) replaced by `to`, left to
// right, occurrences not overlapping.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Decodes one code point at text[pos]; advances pos. Invalid sequences give
// U+FFFD and advance one byte.
char32_t next_code_point(std::string_view text, size_t& pos);
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The pieces between "\n", each trimmed, empty ones dropped.
std::vector<std::string_view> trimmed_lines(std::string_view text);
// The words joined by one blank.
std::string join_words(std::span<const std::string_view> words);

// Runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace qm
