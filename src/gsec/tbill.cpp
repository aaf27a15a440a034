#include "gsec/tbill.h"

#include <fmt/format.h>

#include "text/text.h"

namespace qm {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<TbillSymbol> parse_tbill_symbol(std::string_view symbol) {
    // A symbol that starts with a printable ASCII character other than a
    // digit starts so trimmed too: no bill, and most symbols are told so here.
    if (!symbol.empty()) {
        const auto c = static_cast<unsigned char>(symbol.front());
        if (c > ' ' && c < 0x7f && !is_digit(static_cast<char>(c))) return std::nullopt;
    }
    const std::string text = to_upper_ascii(trim(symbol));
    size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    // Read the tenor with a cap so that a long run of digits cannot overflow.
    int tenor = 0;
    for (size_t i = 0; i < digits; ++i) {
        tenor = tenor * 10 + (text[i] - '0');
        if (tenor > 1000) return std::nullopt;
    }
    if (tenor != 91 && tenor != 182 && tenor != 364) return std::nullopt;

    std::string_view rest = std::string_view(text).substr(digits);
    if (rest.starts_with("TB")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with("T") || rest.starts_with("D")) {
        rest.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    if (rest.size() != 6) return std::nullopt;
    for (char c : rest) {
        if (!is_digit(c)) return std::nullopt;
    }
    const auto maturity = parse_date(rest, "%d%m%y");
    if (!maturity) return std::nullopt;
    return TbillSymbol{tenor, *maturity};
}

std::string format_tbill_symbol(int tenor_days, Date maturity) {
    return fmt::format("{}D{}", tenor_days, format_date(maturity, "%d%m%y"));
}

std::string normalise_gsec_symbol(std::string_view symbol) {
    if (const auto bill = parse_tbill_symbol(symbol)) {
        return format_tbill_symbol(bill->tenor_days, bill->maturity);
    }
    return std::string(symbol);
}

bool is_government_security(std::string_view symbol, std::string_view isin) {
    return parse_tbill_symbol(symbol).has_value() || isin.starts_with("IN00");
}

}  // namespace qm
