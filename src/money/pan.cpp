/*
 * Checks the shape of a PAN and masks it, alone or inside longer text, keeping no state between
 * calls. Masking looks only at length and ASCII content, so a malformed ten-character value is
 * still hidden, and the text search passes each hit to the single-value mask.
 */
#include "money/pan.h"

#include <fmt/format.h>

#include "text/text.h"

namespace qm {

namespace {
constexpr size_t PAN_LENGTH = 10;
constexpr std::string_view HOLDER_KINDS = "PCHFABTLJG";

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_pan_sized(std::string_view text) { return text.size() == PAN_LENGTH && is_ascii(text); }
}  // namespace

bool is_valid_pan(std::string_view text) {
    const std::string_view pan = trim(text);
    // Settled first so that the fixed indexes below stay in bounds.
    if (pan.size() != PAN_LENGTH) return false;
    for (size_t i = 0; i < 5; ++i) {
        if (!is_upper(pan[i])) return false;
    }
    if (HOLDER_KINDS.find(pan[3]) == std::string_view::npos) return false;
    for (size_t i = 5; i < 9; ++i) {
        if (!is_digit(pan[i])) return false;
    }
    return is_upper(pan[9]);
}

std::string mask_pan(std::string_view text) {
    const std::string_view t = trim(text);
    if (!is_pan_sized(t)) return std::string(t);
    return fmt::format("{}XXXX{}", t.substr(0, 5), t[9]);
}

std::string mask_pan_in_text(std::string_view text, std::string_view pan) {
    const std::string_view needle = trim(pan);
    // Past this test a hit spans exactly PAN_LENGTH bytes, so pos moves forward each round.
    if (!is_pan_sized(needle)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = find_ignore_case(text, needle, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out += mask_pan(text.substr(hit, PAN_LENGTH));
        pos = hit + PAN_LENGTH;
    }
    // For "PAN abcpe1234f ok" the hit is at 4, pos becomes 14 and " ok" is added here.
    out.append(text.substr(pos));
    return out;
}

}  // namespace qm
