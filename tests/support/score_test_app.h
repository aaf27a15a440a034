// An App holding closed trips and their scores as if loaded from a book at
// one stamp, for the headless frames of the performance pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "dates/date.h"
#include "score/score_types.h"

namespace qm::test {

struct TripPlan {
    std::string key;
    Date exit{};
    double return_pct = 0;
    std::string product = "Delivery";
    std::string symbol = "INFY";
};

// The outcome of a return by the scoring bounds: 20 and 3 per cent.
inline TradeOutcome outcome_of(double pct) {
    if (pct >= 20) return TradeOutcome::BigWin;
    if (pct >= 3) return TradeOutcome::MediumWin;
    if (pct > 0) return TradeOutcome::SmallWin;
    if (pct > -3) return TradeOutcome::SmallLoss;
    if (pct > -20) return TradeOutcome::MediumLoss;
    return TradeOutcome::BigLoss;
}

// Long trips of 10 units bought for 10,000.00, sold for the return.
inline void set_score_trips(App& app, const std::vector<TripPlan>& plans) {
    std::vector<ClosedTrade> closed;
    std::vector<ScoredTrade> scored;
    for (const TripPlan& s : plans) {
        ClosedTrade t;
        t.key = s.key;
        t.broker = "ZERODHA AB1234";
        t.segment = "CASH";
        t.product = s.product;
        t.symbol = s.symbol;
        t.is_long = true;
        t.entry_date = add_days(s.exit, -3);
        t.exit_date = s.exit;
        t.max_qty = t.buy_qty = t.sell_qty = 10;
        t.buy_value = 1'000'000;
        t.sell_value = 1'000'000 + static_cast<Paise>(s.return_pct * 10'000);
        t.gross_pnl = t.net_pnl = t.sell_value - t.buy_value;
        closed.push_back(t);
        ScoredTrade st;
        st.key = s.key;
        st.symbol = s.symbol;
        st.return_pct = s.return_pct;
        st.exit_date = s.exit;
        st.outcome = outcome_of(s.return_pct);
        scored.push_back(st);
    }
    const VoucherLinesStamp stamp{static_cast<int64_t>(plans.size()), 1, 2};
    app.closed_trades = std::make_shared<const std::vector<ClosedTrade>>(std::move(closed));
    app.closed_trades_stamp = stamp;
    app.scored_trades =
        ScoredTradeList{stamp, std::make_shared<const std::vector<ScoredTrade>>(std::move(scored))};
}

// n trips closing every `step` days from first, returns cycling through pcts.
inline std::vector<TripPlan> trip_run(const std::string& prefix, Date first, int n, int step,
                                      const std::vector<double>& pcts,
                                      const std::string& product = "Delivery") {
    std::vector<TripPlan> plans;
    for (int i = 0; i < n; ++i) {
        plans.push_back({prefix + std::to_string(i), add_days(first, i * step),
                         pcts[static_cast<size_t>(i) % pcts.size()], product});
    }
    return plans;
}

}  // namespace qm::test
