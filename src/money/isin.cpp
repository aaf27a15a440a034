#include "money/isin.h"

#include <array>

namespace qm {

namespace {

constexpr size_t ISIN_LENGTH = 12;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool has_isin_shape(std::string_view text) {
    if (text.size() != ISIN_LENGTH) return false;
    for (char c : text) {
        if (!is_upper(c) && !is_digit(c)) return false;
    }
    return is_upper(text[0]) && is_upper(text[1]) && is_digit(text[ISIN_LENGTH - 1]);
}

bool is_valid_isin(std::string_view text) {
    if (!has_isin_shape(text)) return false;
    // Every letter becomes two digits, so at most 2 x 11 + 1 of them.
    std::array<int, 2 * ISIN_LENGTH> digits{};
    size_t count = 0;
    for (char c : text) {
        if (is_digit(c)) {
            digits[count++] = c - '0';
        } else {
            const int value = c - 'A' + 10;
            digits[count++] = value / 10;
            digits[count++] = value % 10;
        }
    }
    // Luhn: from the check digit leftwards, every second digit is doubled.
    int sum = 0;
    for (size_t i = 0; i < count; ++i) {
        int digit = digits[count - 1 - i];
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

}  // namespace qm
