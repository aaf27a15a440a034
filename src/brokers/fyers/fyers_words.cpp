#include "brokers/fyers/fyers_words.h"

#include <algorithm>

#include "dates/date.h"

namespace qm {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<char> parse_trade_side(std::string_view word) {
    if (word == "BUY" || word == "B") return 'B';
    if (word == "SELL" || word == "SALE" || word == "S") return 'S';
    return std::nullopt;
}

bool is_fyers_date_word(std::string_view word) {
    // Day digits, a month name and four year digits: anything shorter, or not
    // framed by digits, cannot parse, and most words of a note fail here
    // without a parse.
    if (word.size() < 8 || !is_digit(word.front())) return false;
    if (!is_ascii_digits(word.substr(word.size() - 4))) return false;
    return parse_date(word, "%d%b%Y").has_value();
}

bool is_fyers_time_word(std::string_view word) {
    if (word.size() != 8) return false;
    for (size_t i = 0; i < 8; ++i) {
        const bool colon = i == 2 || i == 5;
        if (colon ? word[i] != ':' : !is_digit(word[i])) return false;
    }
    return true;
}

bool is_fyers_isin_word(std::string_view word) {
    return word.size() == 12 && word.starts_with("IN") &&
           std::all_of(word.begin(), word.end(), is_alnum);
}

}  // namespace qm
