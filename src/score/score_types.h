// What the Trade score and Rating pages read and share: the closed round
// trips with their plans and risk, the scored trades, and the filters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/voucher_lines_stamp.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

// The trader's plan for one round trip (a trade_plans row, by key); a trip
// without a row has no stop, no target and empty texts.
struct TradePlan {
    std::optional<Decimal> stop;  // price; empty or unreadable text gives none
    std::optional<Decimal> target;
    std::string setup;
    std::string mistake;
    std::string note;
};

// Where a trip's money at risk came from.
enum class RiskSource : uint8_t { PlanStop = 0, OptionPremium = 1, ProductStop = 2, NoRisk = 3 };

// One round_trips row as the performance pages read it, with its plan and
// risk. Loaded lists are shared read-only between the App and the pages.
struct ClosedTrade {
    std::string key;  // stable across rebuilds; plans and scores refer to it
    int64_t broker_account_id = 0;
    std::string broker;
    std::string segment;  // CASH, FNO, COMM, CDS or MF
    std::string product;  // Intraday, Delivery, Futures, Options, ...
    std::string symbol;
    bool is_long = false;  // side is exactly "L"
    Date entry_date{};     // 1 January 1970 when the stored text does not read
    Date exit_date{};
    std::string entry_time;
    std::string exit_time;
    int64_t max_qty = 0;
    int64_t buy_qty = 0;
    int64_t sell_qty = 0;
    int64_t qty_scale = 1;  // 1000 for mutual funds (thousandths of a unit)
    Paise buy_value = 0;
    Paise sell_value = 0;
    Paise charges = 0;
    Paise gross_pnl = 0;   // sell_value - buy_value
    Paise net_pnl = 0;     // gross_pnl - charges
    std::string excluded;  // empty when the trip can be scored
    std::string entry_ref;
    std::string exit_ref;
    int64_t fills = 0;
    TradePlan plan;
    std::optional<Paise> risk;  // money at risk, present only when above 0
    RiskSource risk_source = RiskSource::NoRisk;
    std::optional<double> r_multiple;  // net_pnl / risk, present exactly with risk
};

// A scored trip's class by its return on the money put in.
enum class TradeOutcome : uint8_t {
    BigWin = 0,
    MediumWin = 1,
    SmallWin = 2,
    SmallLoss = 3,
    MediumLoss = 4,
    BigLoss = 5,
};

// Points per outcome, indexed by TradeOutcome: a small loss earns more than
// a small win.
inline constexpr std::array<int64_t, 6> OUTCOME_POINTS = {3, 1, 0, 1, -2, -6};

// How the money put in was found.
enum class MoneyInBasis : uint8_t { Margin, Leverage, Value };

// The word of a basis: "margin", "leverage" or "value".
constexpr const char* money_in_basis_word(MoneyInBasis basis) {
    switch (basis) {
        case MoneyInBasis::Margin:
            return "margin";
        case MoneyInBasis::Leverage:
            return "leverage";
        case MoneyInBasis::Value:
            return "value";
    }
    return "";
}

// One scored round trip.
struct ScoredTrade {
    std::string key;
    std::string symbol;
    MoneyInBasis basis = MoneyInBasis::Value;
    double return_pct = 0;  // net P&L as a percentage of the money put in
    Date exit_date{};
    TradeOutcome outcome = TradeOutcome::SmallLoss;
};

// The scoring of a loaded list of trades and the stamp it was loaded at.
struct ScoredTradeList {
    VoucherLinesStamp stamp;
    std::shared_ptr<const std::vector<ScoredTrade>> trades;
};

// How far back the Trade score's progress looks.
enum class ScoreRange : uint8_t { Day, Week, Month, Quarter, Year, Custom };

// The filters the Trade score and Rating pages share.
struct ScoreFilters {
    std::string broker = {};    // empty: all brokers
    std::string product = {};   // empty: all products
    std::string min_size = {};  // rupees as typed; unreadable or zero filters nothing
    // With an empty product, each product on its own (Rating page only).
    bool individual_products = false;
    bool mutual_funds = false;  // include "Mutual funds" trips
    uint8_t side = 0;           // 0 long and short, 1 long, 2 short
};

}  // namespace qm
