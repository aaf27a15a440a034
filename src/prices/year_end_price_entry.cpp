/*
 * Turns year-end positions into editable rows, works out the texts shown beside them and saves the
 * rows that were edited. A row counts as edited when its trimmed text differs from
 * stored_price_text, the same function that filled it, so a freshly loaded row compares as
 * unchanged. Saving goes through set_deriv_price row by row.
 */
#include "prices/year_end_price_entry.h"

#include <fmt/format.h>

#include <algorithm>

#include "money/money.h"
#include "prices/market_apply.h"
#include "text/text.h"

namespace qm {

std::string stored_price_text(const YearEndPosition& position) {
    return position.price ? position.price->normalized().to_string() : std::string();
}

std::vector<YearEndPriceRow> year_end_price_rows(std::vector<YearEndPosition> positions) {
    std::vector<YearEndPriceRow> rows;
    rows.reserve(positions.size());
    for (YearEndPosition& position : positions) {
        // The text is made before the position is moved; inside the braces the move would come
        // first.
        std::string text = stored_price_text(position);
        rows.push_back({std::move(position), std::move(text)});
    }
    return rows;
}

bool price_row_changed(const YearEndPriceRow& row) {
    return trim(row.price_text) != stored_price_text(row.position);
}

bool any_price_row_changed(const std::vector<YearEndPriceRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), price_row_changed);
}

std::string opened_at_text(const YearEndPosition& position) {
    Decimal rate;
    if (position.qty != 0) {
        // The carry is in paise, so scale 2 reads it as rupees: 1234550 becomes 12345.50, and over
        // a qty of 50 gives 246.91. It is widened before negation because the most negative value
        // of a narrower type has no positive counterpart.
        const Decimal carry = *Decimal::from_parts(
            static_cast<UInt128>(position.carry < 0 ? -static_cast<Int128>(position.carry)
                                                    : static_cast<Int128>(position.carry)),
            position.carry < 0, 2);
        if (auto quotient = carry.checked_div(Decimal::from_int(position.qty))) {
            rate = quotient->round_dp(2, RoundingMode::HalfEven);
        }
    }
    // Always two places: 1500 -> "1500.00", 0.5 -> "0.50".
    std::string text = rate.to_string();
    const size_t point = text.find('.');
    const size_t places = point == std::string::npos ? 0 : text.size() - point - 1;
    if (point == std::string::npos) text += '.';
    // The min keeps the unsigned subtraction from wrapping below zero.
    text.append(2 - std::min<size_t>(places, 2), '0');
    return text;
}

ToPnl to_pnl(const YearEndPosition& position, std::string_view typed) {
    const std::string_view text = trim(typed);
    if (text.empty()) return {"needed", ToPnl::Tone::Warn};
    const std::optional<Decimal> price = Decimal::parse(text);
    std::optional<Decimal> value;
    // The value stays empty both for text that does not parse and for a product that checked_mul
    // refuses, so both show "not a number".
    if (price) value = price->checked_mul(Decimal::from_int(position.qty));
    if (!value) return {"not a number", ToPnl::Tone::Bad};
    // For example, 245.5 x 50 is 12275 rupees or 1227500 paise; less a carry of 1200000 that
    // leaves 27500 paise, a gain of 275 rupees.
    const Paise pnl = to_paise(*value) - position.carry;
    return {format_inr(pnl), pnl < 0 ? ToPnl::Tone::Bad : ToPnl::Tone::Good};
}

std::vector<std::string> save_changed_year_end_prices(Book& book,
                                                      const std::vector<YearEndPriceRow>& rows) {
    std::vector<std::string> failures;
    for (const YearEndPriceRow& row : rows) {
        if (!price_row_changed(row)) continue;
        const std::string_view text = trim(row.price_text);
        // Stays empty for an empty text, which makes set_deriv_price delete the stored price.
        std::optional<Decimal> price;
        if (!text.empty()) {
            price = Decimal::parse(text);
            if (!price) {
                failures.push_back(row.position.symbol);
                continue;
            }
        }
        if (auto stored =
                set_deriv_price(book, row.position.date, row.position.symbol, price, "MANUAL");
            !stored) {
            // The loop goes on after a failure, so one bad row does not hold back the others.
            failures.push_back(fmt::format("{}: {}", row.position.symbol, stored.error()));
        }
    }
    return failures;
}

}  // namespace qm
