/*
 * Scores charge-rate rows against the fields of a trade and picks the best one, either by scanning
 * a whole list or through an index by head that keeps its answers. Both ways offer rows in list
 * order to BestRate, which holds the date check and the tie rules, so they choose the same row.
 * The remaining functions turn trade-book trades into signed paise values and note lines, and step
 * a cursor through the MF and GST rows.
 */
#include "charges/charge_rate_lookup.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "text/text.h"

namespace qm {

namespace {

constexpr bool is_any(std::string_view field) { return field == "*"; }

char to_upper_ascii_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

// The weights are powers of two, so a row that names a heavier field beats one that names all the
// lighter ones: broker alone gives 64, while segment, product, exchange and side together give 32
// + 8 + 2 + 1 = 43. Changing one weight can upset this order.
std::optional<int> charge_rate_match_score(const ChargeRate& rate, std::string_view broker,
                                           std::optional<Segment> segment,
                                           std::string_view exchange, std::string_view product,
                                           char side) {
    int score = 0;

    if (is_any(rate.product)) {
    } else if (iequals_ascii(rate.product, product)) {
        score += 8;
    } else if (rate.product == "DEL" && product == "ETF") {
        // This fallback compares both texts in exact case. Its 4 outweighs exchange and side
        // together (3) but loses to the 8 of a row that names ETF itself.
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

namespace {

// The best of the rows offered one by one in list order, all of the head
// asked for.
class BestRate {
  public:
    void offer(const ChargeRate& rate, std::string_view broker, Date trade_date,
               std::optional<Segment> segment, std::string_view exchange, std::string_view product,
               char side) {
        // A row takes effect on its start date itself, so one that starts on the trade date is
        // kept.
        if (rate.effective_from > trade_date) return;
        auto score = charge_rate_match_score(rate, broker, segment, exchange, product, side);
        if (!score) return;
        // ">=" on equal score and date lets the later row of the list win.
        if (*score > best_score_ ||
            (*score == best_score_ && rate.effective_from >= best_->effective_from)) {
            best_ = &rate;
            best_score_ = *score;
        }
    }
    const ChargeRate* best() const { return best_; }

  private:
    const ChargeRate* best_ = nullptr;
    // Below the lowest real score of 0, so the first row that applies is taken, and best_ is set
    // before the tie test reads its date.
    int best_score_ = -1;
};

}  // namespace

const ChargeRate* find_charge_rate(std::span<const ChargeRate> rates, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   std::optional<Segment> segment, std::string_view exchange,
                                   std::string_view product, char side) {
    BestRate best;
    for (const ChargeRate& rate : rates) {
        if (rate.head != head) continue;
        best.offer(rate, broker, trade_date, segment, exchange, product, side);
    }
    return best.best();
}

ChargeRateIndex::ChargeRateIndex(std::span<const ChargeRate> rates) : rates_(rates) {
    for (const ChargeRate& rate : rates_) {
        auto found = by_head_.find(rate.head);
        if (found == by_head_.end()) found = by_head_.try_emplace(rate.head).first;
        found->second.rows.push_back(&rate);
        found->second.starts.push_back(rate.effective_from);
    }
    for (auto& [head, rows] : by_head_) {
        // Only starts is sorted, for the binary search in find. The rows must stay in list order,
        // because BestRate settles a full tie by position.
        std::sort(rows.starts.begin(), rows.starts.end());
        rows.starts.erase(std::unique(rows.starts.begin(), rows.starts.end()), rows.starts.end());
    }
}

const ChargeRate* ChargeRateIndex::find(std::string_view head, std::string_view broker,
                                        Date trade_date, std::optional<Segment> segment,
                                        std::string_view exchange, std::string_view product,
                                        char side) const {
    const auto found = by_head_.find(head);
    if (found == by_head_.end()) return nullptr;
    const HeadRows& rows = found->second;
    // Rows take part only through whether they are in effect on the date,
    // which the number of starts on or before it tells.
    Asked asked;
    // With starts on 1 April and 1 July, a trade on 15 May gives 1 and a trade on 1 July gives 2.
    // The count can stand for the date in the key because the starts are distinct and ascending.
    asked.in_effect = static_cast<uint32_t>(
        std::upper_bound(rows.starts.begin(), rows.starts.end(), trade_date) - rows.starts.begin());
    asked.side = side;
    asked.segment = segment ? static_cast<int>(*segment) : -1;
    asked.exchange = exchange;
    asked.product = product;
    asked.broker = broker;
    // The key looked up only views the caller's texts, so a remembered answer costs no string
    // copies. AnswerOrder can compare it with the stored keys because both types tie their fields
    // in the same order.
    if (auto answer = rows.answers.find(asked); answer != rows.answers.end()) {
        return answer->second;
    }

    BestRate best;
    for (const ChargeRate* rate : rows.rows) {
        best.offer(*rate, broker, trade_date, segment, exchange, product, side);
    }
    // The stored key owns copies of the texts, since the caller's views may end after this call. A
    // null answer is stored as well, so a trade without a matching row is not scored again either.
    rows.answers.emplace(Answered{asked.in_effect, side, asked.segment, std::string(exchange),
                                  std::string(product), std::string(broker)},
                         best.best());
    return best.best();
}

Paise trade_value_paise(const Decimal& price, int64_t quantity, std::optional<Segment> segment,
                        char side) {
    auto value = price.checked_mul(Decimal::from_int(quantity));
    // An MF purchase of 2000 at 25.50 gives 51000, then 51 after the division, and is returned as
    // -5100 paise. A failed multiplication skips this step and falls through to the 0 below.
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
        // The cursor moves on before the row is tested, so the next call resumes after the row
        // returned here.
        const ChargeRate& rate = cursor.rates[cursor.next++];
        if (rate.segment == "MF" || rate.head == "GST") return rate;
    }
    return std::nullopt;
}

}  // namespace qm
