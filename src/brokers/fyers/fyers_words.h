// Word tests shared by the readers of Fyers equity and derivative contract
// notes (the header scan, the trade annexure and the layout-text trade
// lines). A word is a run of non-white-space characters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/text.h"  // is_ascii_digits, join_words

namespace qm {

// 'B' for exactly "BUY" or "B"; 'S' for exactly "SELL", "SALE" or "S"; none
// for anything else (letter case matters).
std::optional<char> parse_trade_side(std::string_view word);

// A contract date as the notes print it, "%d%b%Y": 27JUN2024.
bool is_fyers_date_word(std::string_view word);

// hh:mm:ss: 8 bytes, ':' at offsets 2 and 5, ASCII digits everywhere else.
bool is_fyers_time_word(std::string_view word);

// 12 ASCII letters or digits beginning "IN".
bool is_fyers_isin_word(std::string_view word);

}  // namespace qm
