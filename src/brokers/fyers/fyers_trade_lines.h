// The trade lines of a Fyers equity and derivatives contract note, read from
// its layout text (lines rebuilt from glyph positions). A trade line starts
// with an order number or a time and ends with the side and four or five
// numbers; the security may wrap onto the line before or after it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/contract_note.h"

namespace qm {

// The trades of the layout text, in line order. A trade line whose security
// cannot be named adds "could not read the security on trade line: {}" to
// warnings and gives no trade. Never fails.
std::vector<ContractNoteTrade> parse_fyers_trade_lines(std::string_view layout_text,
                                                       std::vector<std::string>& warnings);

// The order or trade number in front of a time glued to it: a word of ASCII
// digits is returned whole; for a word whose first non-digit is ':' at index
// i, the digits before the hour (index i - 2), empty when i < 2; any other
// word gives the empty text.
std::string cut_glued_time(std::string_view word);

// The lines of a layout text as the trade-line reader sees them: each with
// its words and, for a trade line, where its side and numbers are.
class FyersTradeLineScan {
  public:
    // The layout text's lines, each trimmed, empty ones dropped; the words
    // point into layout_text, which must outlive the scan.
    explicit FyersTradeLineScan(std::string_view layout_text);

    size_t size() const { return lines_.size(); }
    std::string_view text(size_t i) const { return lines_[i].text; }
    const std::vector<std::string_view>& words(size_t i) const { return lines_[i].words; }

    // A trade line: at least six words, a start with a time or an order
    // number (alone or glued to a time), then the side and four or five
    // numbers, the first of them whole, before an optional remark letter.
    bool is_trade_line(size_t i) const { return lines_[i].side_index.has_value(); }
    // For a trade line: the index of its side word and its numbers.
    std::optional<size_t> side_index(size_t i) const { return lines_[i].side_index; }
    const std::vector<std::string_view>& numbers(size_t i) const { return lines_[i].numbers; }

    // A line that may carry the wrapped security of a neighbouring trade
    // line: not a trade line itself, and its first word is none of "NET",
    // "Sub", "Total", "Symbol", "Description" and no section heading.
    bool is_trade_continuation_line(size_t i) const;

  private:
    struct Line {
        std::string_view text;
        std::vector<std::string_view> words;
        std::optional<size_t> side_index;
        std::vector<std::string_view> numbers;  // the 4 or 5 after the side
    };
    std::vector<Line> lines_;
};

}  // namespace qm
