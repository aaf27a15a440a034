// Derivative positions of the trade book that reach their expiry: which
// index options expired open (settled later from the broker ledger), which
// futures and options on shares expired into delivery of the share (closed
// here by a trade of their own), and whether futures were open on a day.
//
// The trade-book note stage builds these once per rebuild over every
// trade-book row, in row order (trade date, execution time, id); a row's
// signed quantity is +quantity for a purchase ('B') and -quantity
// otherwise. Off-market rows never enter a position.
//
// The functions that take an `order` read the rows in the order it gives
// (indexes into the rows, each once), or in their own order when it is
// empty; the indexes they keep (last_row, the delivery rows) are into the
// rows as given.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/segment.h"
#include "engine/rebuild_context.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// --- the position table ------------------------------------------------------

// One derivative contract of a broker account as the trade book leaves it.
struct DerivativePosition {
    int64_t net_qty = 0;         // sum of the rows' signed quantities
    std::optional<Date> expiry;  // the latest expiry among the rows that carry one
    size_t last_row = 0;         // index, in the rows it was built from, of its last row
};

// Keyed by (broker account, segment, symbol), symbols compared byte by byte.
using DerivativePositionTable = std::map<DerivativePositionKey, DerivativePosition>;

// The positions of the FNO, COMM and CDS rows that are not off-market. A
// contract whose net quantity leaves the signed 64-bit range (less its
// lowest value, whose size has no positive counterpart) is left out.
DerivativePositionTable build_derivative_positions(std::span<const TradebookTrade> rows,
                                                   std::span<const size_t> order = {});

// --- index options expired open ------------------------------------------------

// The index options a position symbol names: index name, two year digits,
// three characters of month or weekly code, the strike in digits, CE or PE.
struct IndexOptionSymbol {
    std::string index_name;  // one of INDEX_OPTION_NAMES
    Decimal strike;
    bool is_call = false;  // "CE"
};

// Tried in this order, so that a name that begins another comes after it.
inline constexpr std::string_view INDEX_OPTION_NAMES[] = {
    "NIFTYNXT50", "MIDCPNIFTY", "FINNIFTY", "BANKNIFTY", "SENSEX50", "BANKEX", "SENSEX", "NIFTY",
};

// The reading of an index-option symbol, or none when the symbol is none:
// NIFTYNXT5025JAN22000CE is NIFTYNXT50 at 22000, BANKNIFTY24D1851000PE
// (weekly code D18) BANKNIFTY at 51000.
std::optional<IndexOptionSymbol> parse_index_option_symbol(std::string_view symbol);

// An index option still open at its expiry.
struct ExpiringIndexOption {
    std::string symbol;
    std::string broker_label;  // of the position's last row
    std::string broker;        // broker code of that row
    std::string index_name;
    Decimal strike;
    int64_t net_qty = 0;  // signed: long positive, short negative
    int64_t ledger_account_id = 0;
    bool is_call = false;
};

// A broker account's expiry day in one segment.
struct ExpiryDayKey {
    int64_t broker_account_id = 0;
    Date expiry;
    Segment segment = Segment::Fno;
    auto operator<=>(const ExpiryDayKey&) const = default;
};

using ExpiringIndexOptions = std::map<ExpiryDayKey, std::vector<ExpiringIndexOption>>;

// The index-option positions of the table whose expiry is before today and
// whose net quantity is not zero, in table order under their expiry day.
// rows are those the table was built from.
ExpiringIndexOptions collect_expiring_index_options(const DerivativePositionTable& table,
                                                    std::span<const TradebookTrade> rows,
                                                    Date today);

// --- delivery at expiry ---------------------------------------------------------

// Closing trades keyed by (expiry date, broker account).
using ExpiryClosingTrades = std::map<std::pair<Date, int64_t>, std::vector<NoteTrade>>;

// The physical-delivery rows in CASH of each (broker account, trade date),
// as indexes into the rows they were found in, in row order.
using DeliveryRows = std::map<std::pair<int64_t, Date>, std::vector<size_t>>;

DeliveryRows index_delivery_rows(std::span<const TradebookTrade> rows,
                                 std::span<const size_t> order = {});

// How a delivery row settles an FNO position.
struct DeliverySettlement {
    size_t row = 0;  // index of the delivery row in the rows
    Decimal price;   // the closing price per unit
    std::string description;
    bool bought = false;  // the share was delivered to the account
};

// The settlement of an FNO position with an expiry and a net quantity by
// the first delivery row of its account on the expiry day that settles it:
// a row whose symbol is the underlying the contract symbol begins with,
// followed by two year digits and three month capitals, then "FUT" (a
// future, closed at the price of the first delivery row of that share on
// the position's side, else the settling row's) or a strike and CE or PE
// (an option, closed at nil). None for any other position. deliveries is
// index_delivery_rows of rows.
std::optional<DeliverySettlement> find_delivery_settlement(std::span<const TradebookTrade> rows,
                                                           const DeliveryRows& deliveries,
                                                           const DerivativePositionKey& key,
                                                           const DerivativePosition& position);

// An INFO issue of a delivery settlement, yet to be written.
struct PlannedIssue {
    Date date;
    std::string text;
};

// The closing trades settle_delivery_expiries gives, with the issues it
// writes in the order it writes them, left unwritten (for working them out
// away from the rebuild's connection). deliveries is index_delivery_rows of
// rows.
struct PlannedSettlements {
    ExpiryClosingTrades closing;
    std::vector<PlannedIssue> issues;
};
PlannedSettlements plan_delivery_settlements(const DerivativePositionTable& table,
                                             std::span<const TradebookTrade> rows,
                                             const DeliveryRows& deliveries);

// For each FNO position with an expiry and a net quantity that a
// physical-delivery row of its share in CASH on the expiry day settles: one
// closing trade (a future at the final settlement price, an option at nil)
// and an INFO issue dated the expiry that says so. rows are those the table
// was built from. Fails with the database's text of the issue insert.
Result<ExpiryClosingTrades> settle_delivery_expiries(RebuildContext& context,
                                                     const DerivativePositionTable& table,
                                                     std::span<const TradebookTrade> rows,
                                                     std::span<const size_t> order = {});

// --- futures open on a day -----------------------------------------------------

// One futures contract of a broker account and segment.
struct FuturesContract {
    std::optional<Date> expiry;  // the latest among its rows; none when no row has one
    std::vector<std::pair<Date, int64_t>> entries;  // (trade date, signed quantity), row order
};

// Keyed by (broker account, segment), then by symbol.
using FuturesPositionBook =
    std::map<std::pair<int64_t, Segment>, std::map<std::string, FuturesContract, std::less<>>>;

// The futures (no option symbol) of the FNO, COMM and CDS rows that are not
// off-market.
FuturesPositionBook build_futures_position_book(std::span<const TradebookTrade> rows,
                                                std::span<const size_t> order = {});

// Whether some future of the broker account and segment not expired before
// the date had a net quantity other than zero from the trades before it.
bool futures_open(const FuturesPositionBook& book, int64_t broker_account_id, Segment segment,
                  Date date);

// futures_open worked out once for a whole book: for each broker account
// and segment, the spans of days on which it is true.
class FuturesOpenDays {
  public:
    explicit FuturesOpenDays(const FuturesPositionBook& book);

    // What futures_open gives for the book this was made from.
    bool open(int64_t broker_account_id, Segment segment, Date date) const;

  private:
    struct Span {
        Date first;
        std::optional<Date> last;  // none: no end
    };
    // Disjoint, in order of their first days.
    std::map<std::pair<int64_t, Segment>, std::vector<Span>> spans_;
};

// --- all of it at once ---------------------------------------------------------

// What the trade-book note stage keeps of the derivative rows.
struct TradebookExpiries {
    ExpiringIndexOptions index_options;
    ExpiryClosingTrades closing_trades;
    FuturesPositionBook futures;
};

// The position table of the rows, its expiring index options (today is
// the given date), its delivery settlements with their INFO issues, and the
// futures position book. Fails with the database's text of an issue
// insert.
Result<TradebookExpiries> collect_tradebook_expiries(RebuildContext& context,
                                                     std::span<const TradebookTrade> rows,
                                                     Date today,
                                                     std::span<const size_t> order = {});

}  // namespace qm
