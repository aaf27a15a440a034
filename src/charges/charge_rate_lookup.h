// Choosing the charge-rate row that applies to one trade and head, and the
// small helpers the charge estimation uses around it.
//
// A trade takes part only through its broker code, date, segment, exchange,
// product and side, so callers pass those rather than their own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/charge_rates.h"
#include "db/segment.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

// The score of `rate` for a trade, 0 to 107, or none when the row does not
// apply. "*" (exactly) in a row field applies to anything and adds nothing;
// otherwise the field must equal the trade's (ASCII case ignored) and adds:
// broker 64, segment 32, product 8 (a "DEL" row serves an "ETF" trade for
// 4), exchange 2, side 1. A trade without a segment is rejected by every row
// that names one.
std::optional<int> charge_rate_match_score(const ChargeRate& rate, std::string_view broker,
                                           std::optional<Segment> segment,
                                           std::string_view exchange, std::string_view product,
                                           char side);

// The row of `rates` for one head and trade: among the rows whose head is
// exactly `head` (case kept) and that are effective on or before trade_date,
// the best score wins; then the later effective_from; then the row that
// comes later in the list. Null when no row applies. The pointer points
// into `rates`.
const ChargeRate* find_charge_rate(std::span<const ChargeRate> rates, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   std::optional<Segment> segment, std::string_view exchange,
                                   std::string_view product, char side);

// A rate list split by head, each head's rows kept in list order, so that a
// lookup reads only the rows of its own head. find gives what
// find_charge_rate over the whole list gives, the same row of it. Points
// into the list, which must outlive the index and stay where it is.
//
// find remembers its answers: the same fields on a date with the same rows
// of the head in effect are answered without scoring the rows again. So an
// index is for one thread at a time.
class ChargeRateIndex {
  public:
    explicit ChargeRateIndex(std::span<const ChargeRate> rates);

    std::span<const ChargeRate> rates() const { return rates_; }

    const ChargeRate* find(std::string_view head, std::string_view broker, Date trade_date,
                           std::optional<Segment> segment, std::string_view exchange,
                           std::string_view product, char side) const;

  private:
    // A lookup's fields but the head, and how many of the head's start dates
    // lie on or before its date (which rows are in effect).
    struct Asked {
        uint32_t in_effect = 0;
        char side = 0;
        int segment = -1;  // none
        std::string_view exchange;
        std::string_view product;
        std::string_view broker;
        auto tied() const { return std::tie(in_effect, side, segment, exchange, product, broker); }
    };
    struct Answered {
        uint32_t in_effect = 0;
        char side = 0;
        int segment = -1;
        std::string exchange;
        std::string product;
        std::string broker;
        auto tied() const {
            return std::make_tuple(in_effect, side, segment, std::string_view(exchange),
                                   std::string_view(product), std::string_view(broker));
        }
    };
    struct AnswerOrder {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.tied() < b.tied();
        }
    };
    struct HeadRows {
        std::vector<const ChargeRate*> rows;
        std::vector<Date> starts;  // the rows' distinct effective_from dates, ascending
        // The answers so far.
        mutable std::map<Answered, const ChargeRate*, AnswerOrder> answers;
    };
    std::span<const ChargeRate> rates_;
    std::map<std::string, HeadRows, std::less<>> by_head_;
};

// The signed value of one trade-book trade in paise: price x quantity
// (quantity in thousandths of a unit for MF, so divided by 1000), computed
// exactly and rounded once with to_paise; negative for a purchase ('B'),
// positive otherwise. A product too large for the decimal type gives 0, as
// an amount outside the paise range does.
Paise trade_value_paise(const Decimal& price, int64_t quantity, std::optional<Segment> segment,
                        char side);

// The trade line of a note made from one trade-book trade: symbol, ISIN,
// time, quantity, side and segment copied, the given brokerage (rupees), and
// the trade's signed value (trade_value_paise) as its net total.
NoteTrade build_trade_value_line(const TradebookTrade& trade, const Decimal& brokerage);

// Walks a rate list for the rows that need separate treatment.
struct ChargeRateCursor {
    std::span<const ChargeRate> rates;
    size_t next = 0;
};

// A copy of the next row whose segment is exactly "MF" or whose head is
// exactly "GST", or none at the end of the list.
std::optional<ChargeRate> next_mf_or_gst_rate(ChargeRateCursor& cursor);

}  // namespace qm
