#include "charges/charge_rate_lookup.h"

#include <limits>

#include "text/text.h"

namespace qm {

namespace {

constexpr bool is_any(std::string_view field) { return field == "*"; }

char to_upper_ascii_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::optional<int> charge_rate_match_score(const ChargeRate& rate, std::string_view broker,
                                           std::optional<Segment> segment,
                                           std::string_view exchange, std::string_view product,
                                           char side) {
    int score = 0;

    if (is_any(rate.product)) {
    } else if (iequals_ascii(rate.product, product)) {
        score += 8;
    } else if (rate.product == "DEL" && product == "ETF") {
        score += 4;
    } else {
        return std::nullopt;
    }

    if (!is_any(rate.broker)) {
        if (!iequals_ascii(rate.broker, broker)) return std::nullopt;
        score += 64;
    }

    if (!is_any(rate.segment)) {
        if (!segment || !iequals_ascii(rate.segment, segment_code(*segment))) return std::nullopt;
        score += 32;
    }

    if (!is_any(rate.exchange)) {
        if (!iequals_ascii(rate.exchange, exchange)) return std::nullopt;
        score += 2;
    }

    if (!is_any(rate.side)) {
        if (rate.side.size() != 1 ||
            to_upper_ascii_char(rate.side[0]) != to_upper_ascii_char(side)) {
            return std::nullopt;
        }
        score += 1;
    }
    return score;
}

const ChargeRate* find_charge_rate(std::span<const ChargeRate> rates, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   std::optional<Segment> segment, std::string_view exchange,
                                   std::string_view product, char side) {
    const ChargeRate* best = nullptr;
    int best_score = -1;
    for (const ChargeRate& rate : rates) {
        if (rate.head != head || rate.effective_from > trade_date) continue;
        auto score = charge_rate_match_score(rate, broker, segment, exchange, product, side);
        if (!score) continue;
        // ">=" on equal score and date lets the later row of the list win.
        if (*score > best_score ||
            (*score == best_score && rate.effective_from >= best->effective_from)) {
            best = &rate;
            best_score = *score;
        }
    }
    return best;
}

Paise trade_value_paise(const Decimal& price, int64_t quantity, std::optional<Segment> segment,
                        char side) {
    auto value = price.checked_mul(Decimal::from_int(quantity));
    if (value && segment == Segment::Mf) value = value->checked_div(Decimal::from_int(1000));
    if (!value) return 0;
    const Paise paise = to_paise(*value);
    if (side != 'B') return paise;
    // The one paise value without a negative counterpart counts as out of range.
    return paise == std::numeric_limits<Paise>::min() ? 0 : -paise;
}

NoteTrade build_trade_value_line(const TradebookTrade& trade, const Decimal& brokerage) {
    NoteTrade line;
    line.symbol = trade.symbol;
    line.isin = trade.isin;
    line.trade_time = trade.exec_time;
    line.qty = trade.qty;
    line.brokerage = brokerage;
    line.net_total = trade_value_paise(trade.price, trade.qty, trade.segment, trade.side);
    line.side = trade.side;
    line.segment = trade.segment;
    return line;
}

std::optional<ChargeRate> next_mf_or_gst_rate(ChargeRateCursor& cursor) {
    while (cursor.next < cursor.rates.size()) {
        const ChargeRate& rate = cursor.rates[cursor.next++];
        if (rate.segment == "MF" || rate.head == "GST") return rate;
    }
    return std::nullopt;
}

}  // namespace qm
