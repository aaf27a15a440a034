// Estimated charges of a note made from trade-book rows: what its contract
// note would have charged under each head, priced from the charge-rate table,
// and the brokerage of each trade line.
//
// The estimate never fails: a fill that no rate row matches adds nothing, and
// a head whose total is outside the paise range comes to 0 and leaves no line.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charges/charge_rate_lookup.h"
#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/charge_rates.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

// One trade-book fill as the estimate prices it.
struct ChargeFill {
    std::string order_id;
    std::string exchange;  // "NSE", "BSE", ...; "*" in the GST probe
    std::string product;   // "DEL", "INTRA", "ETF", "GSEC", "FUT", "OPT", "EXER" or "*"
    Decimal value;         // turnover in rupees
    char side = 'B';       // 'B' or 'S'; '*' in the GST probe
    Segment segment = Segment::Cash;
};

// A fill as the estimate reads it, its texts viewed where the caller keeps
// them (a trade-book row, a literal): what the trade-book stage prices
// without copying a text per fill.
struct ChargeFillView {
    std::string_view order_id;
    std::string_view exchange;
    std::string_view product;
    Decimal value;
    char side = 'B';
    Segment segment = Segment::Cash;
};

// The view of a fill, good while the fill is.
ChargeFillView view_of(const ChargeFill& fill);

// One estimated charge: a positive amount is a charge the client pays.
struct EstimatedCharge {
    ChargeHead head = ChargeHead::Other;
    Paise amount = 0;

    bool operator==(const EstimatedCharge&) const = default;
};

// find_charge_rate for one fill: its segment, exchange, product and side.
const ChargeRate* find_charge_rate(std::span<const ChargeRate> rates, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   const ChargeFill& fill);
const ChargeRate* find_charge_rate(const ChargeRateIndex& index, std::string_view head,
                                   std::string_view broker, Date trade_date,
                                   const ChargeFill& fill);

// The charges of one note, at most one line per head, in the order BROKERAGE,
// EXCH, CLEARING, SEBI, STT, CTT, STAMP, OTHER, then GST booked as IGST.
//
// For each head but GST the fills are priced by their best row
// (find_charge_rate); value x pct / 100 is summed per order and row; each such
// group adds the row's per_order once and is capped at its max_per_order.
// When any row used for the head rounds to the rupee, the head total is
// rounded to whole rupees (half away from zero); then to the paisa. A head
// that comes to 0 leaves no line. GST, only when there are fills, is the GST
// row's pct of the rounded BROKERAGE, EXCH, CLEARING and SEBI amounts; the
// row is found for a probe fill whose exchange, product and side are "*", so
// only GST rows that name none of them apply.
std::vector<EstimatedCharge> estimate_note_charges(std::span<const ChargeRate> rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFill> fills);
std::vector<EstimatedCharge> estimate_note_charges(const ChargeRateIndex& rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFill> fills);
std::vector<EstimatedCharge> estimate_note_charges(const ChargeRateIndex& rates,
                                                   std::string_view broker, Date trade_date,
                                                   std::span<const ChargeFillView> fills);

// Half-open range [begin, end) of trade indexes.
struct TradeIndexRange {
    size_t begin = 0;
    size_t end = 0;
};

// The trade line (build_trade_value_line) of each trade index in range, in
// index order, with the trade's brokerage: the sum over its fills
// (fill_groups[k]) of value x pct / 100 of their BROKERAGE row, unrounded,
// without per_order or cap. A range beyond the trades is cut to them; a trade
// without a fill group has no brokerage.
std::vector<NoteTrade> estimate_trade_brokerage(
    std::span<const TradebookTrade> trades, std::span<const std::vector<ChargeFill>> fill_groups,
    TradeIndexRange range, std::span<const ChargeRate> rates, std::string_view broker,
    Date trade_date);
std::vector<NoteTrade> estimate_trade_brokerage(
    std::span<const TradebookTrade> trades, std::span<const std::vector<ChargeFill>> fill_groups,
    TradeIndexRange range, const ChargeRateIndex& rates, std::string_view broker, Date trade_date);

// The same for the whole of `trades`, whose fills lie in one list: those of
// trade k are fills[fill_starts[k]] up to fills[fill_starts[k + 1]]
// (fill_starts holds one more entry than there are trades).
std::vector<NoteTrade> estimate_trade_brokerage(std::span<const TradebookTrade> trades,
                                                std::span<const ChargeFillView> fills,
                                                std::span<const size_t> fill_starts,
                                                const ChargeRateIndex& rates,
                                                std::string_view broker, Date trade_date);

// Copies of the rows whose segment is exactly "MF" or whose head is exactly
// "GST", in list order: the only rows that price a mutual-fund note.
std::vector<ChargeRate> collect_mf_gst_rates(std::span<const ChargeRate> rates);

}  // namespace qm
