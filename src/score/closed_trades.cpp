/*
 * Loads round trips from the database, joins each to its plan by key, derives its profit and money
 * at risk, and narrows scored trades down by the chosen filters. Stops and plans are read into
 * maps before the trips, because each trip is completed in one pass over its row. Money is kept in
 * paise, while prices and risk are worked out in Decimal rupees and converted back at the end.
 * Quantities are integers in steps of 1/qty_scale of a unit, so price and size calculations have
 * to bring the scale in.
 */
#include "score/closed_trades.h"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dates/date.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view RISK_RULES_SQL = "SELECT product, stop_pct FROM risk_rules";
constexpr std::string_view TRADE_PLANS_SQL =
    "SELECT key, stop, target, setup, mistake, note FROM trade_plans";
constexpr std::string_view ROUND_TRIPS_SQL =
    "SELECT key, broker_account_id, broker, segment, product, symbol, side, entry_date, "
    "entry_time, exit_date, exit_time, "
    "max_qty, buy_qty, buy_value, sell_qty, sell_value, charges, excluded, entry_ref, exit_ref, "
    "fills "
    "FROM round_trips ORDER BY exit_date, exit_time, id";

// Text that does not parse gives no value instead of an error, which lets callers skip a stop or
// leave a plan price absent.
std::optional<Decimal> read_decimal(std::string_view text) { return Decimal::parse(trim(text)); }

Date read_trip_date(std::string_view text) {
    return parse_iso_date(text).value_or(make_date(1970, 1, 1));
}

// Leaving off the first letter matches both "Options" and "Commodity options", whose O differs in
// case.
bool is_options_product(std::string_view product) { return product.ends_with("ptions"); }

// The exact product of a and b (both far inside the decimal's range for
// prices and quantities); 0 on the overflow no real trip reaches.
Decimal times(const Decimal& a, const Decimal& b) { return a.checked_mul(b).value_or(Decimal()); }
Decimal divided(const Decimal& a, const Decimal& b) { return a.checked_div(b).value_or(Decimal()); }

// Money at risk by the first rule that applies: the plan's stop, the whole
// premium of a bought option, the product's stop percentage; else none.
void assign_risk(ClosedTrade& trade, const std::map<std::string, Decimal, std::less<>>& stops) {
    // Cleared first, so that both early returns below leave the trade with no risk and no
    // multiple.
    trade.risk.reset();
    trade.r_multiple.reset();
    trade.risk_source = RiskSource::NoRisk;
    const std::optional<Decimal> price = entry_price(trade);
    if (!price) return;
    // max_qty is in scaled steps: 12500 with a scale of 1000 is 12.5 units.
    const Decimal units =
        divided(Decimal::from_int(trade.max_qty), Decimal::from_int(trade.qty_scale));
    Decimal rupees;
    RiskSource source = RiskSource::NoRisk;
    // The distance counts on whichever side of the entry the stop lies: entry 100, stop 95 and 10
    // units put 50 rupees at risk. A planned stop settles the rule even when it equals the entry
    // price; the risk is then 0 and the later rules are not tried.
    if (trade.plan.stop) {
        rupees = times(price->checked_sub(*trade.plan.stop).value_or(Decimal()).abs(), units);
        source = RiskSource::PlanStop;
    } else if (trade.is_long && is_options_product(trade.product)) {
        rupees = times(*price, units);
        source = RiskSource::OptionPremium;
    } else if (auto rule = stops.find(trade.product); rule != stops.end()) {
        // At 200 rupees, 50 units and a stop of 2 percent this is 200 * 50 * 2 / 100 = 200 rupees.
        // Sold options without a planned stop also come here if their product has a rule.
        rupees = divided(times(times(*price, units), rule->second), Decimal::from_int(100));
        source = RiskSource::ProductStop;
    }
    const Paise risk = to_paise(rupees);
    // Also catches the 0 that an overflow yields, and keeps the division below from dividing by
    // zero.
    if (risk <= 0) return;
    trade.risk = risk;
    trade.risk_source = source;
    // A net profit of 7500 paise on a risk of 5000 gives 1.5.
    trade.r_multiple = static_cast<double>(trade.net_pnl) / static_cast<double>(risk);
}

}  // namespace

Result<std::vector<ClosedTrade>> read_closed_trades(Book& book) {
    Database& db = book.db;

    std::map<std::string, Decimal, std::less<>> stops;
    {
        auto st = db.prepare_cached(RISK_RULES_SQL);
        if (!st) return fail(st.error());
        while (st->step()) {
            std::string product = st->column_text(0);
            const std::string pct = st->column_text(1);
            // A column that fails to read ends the loop before the row is stored, and the status
            // check after the loop returns the error.
            if (!st->ok()) break;
            if (auto value = read_decimal(pct)) stops.insert_or_assign(std::move(product), *value);
        }
        if (auto done = st->status(); !done) return fail(done.error());
    }

    std::unordered_map<std::string, TradePlan> plans;
    {
        auto st = db.prepare_cached(TRADE_PLANS_SQL);
        if (!st) return fail(st.error());
        while (st->step()) {
            std::string key = st->column_text(0);
            TradePlan plan;
            plan.stop = read_decimal(st->column_text(1));
            plan.target = read_decimal(st->column_text(2));
            plan.setup = st->column_text(3);
            plan.mistake = st->column_text(4);
            plan.note = st->column_text(5);
            if (!st->ok()) break;
            // If a key occurs twice, the row read last wins.
            plans.insert_or_assign(std::move(key), std::move(plan));
        }
        if (auto done = st->status(); !done) return fail(done.error());
    }

    auto st = db.prepare_cached(ROUND_TRIPS_SQL);
    if (!st) return fail(st.error());
    std::vector<ClosedTrade> trades;
    while (st->step()) {
        ClosedTrade trade;
        trade.key = st->column_text(0);
        trade.broker_account_id = st->column_int64(1);
        trade.broker = st->column_text(2);
        trade.segment = st->column_text(3);
        trade.product = st->column_text(4);
        trade.symbol = st->column_text(5);
        // Any side other than "L" is taken as short.
        trade.is_long = st->column_text(6) == "L";
        trade.entry_date = read_trip_date(st->column_text(7));
        trade.entry_time = st->column_text(8);
        trade.exit_date = read_trip_date(st->column_text(9));
        trade.exit_time = st->column_text(10);
        trade.max_qty = st->column_int64(11);
        trade.buy_qty = st->column_int64(12);
        trade.buy_value = st->column_int64(13);
        trade.sell_qty = st->column_int64(14);
        trade.sell_value = st->column_int64(15);
        trade.charges = st->column_int64(16);
        // A trip with this text set is still returned; nothing here filters on it.
        trade.excluded = st->column_text(17);
        trade.entry_ref = st->column_text(18);
        trade.exit_ref = st->column_text(19);
        trade.fills = st->column_int64(20);
        if (!st->ok()) break;
        // Mutual fund quantities count thousandths of a unit. The scale must be set before
        // assign_risk, which divides by it.
        trade.qty_scale = trade.segment == "MF" ? 1000 : 1;
        // Wrapping arithmetic: a damaged row must not stop the page, and no
        // real trip comes near the 64-bit range.
        trade.gross_pnl = static_cast<Paise>(static_cast<uint64_t>(trade.sell_value) -
                                             static_cast<uint64_t>(trade.buy_value));
        // Sells less buys is the result for long and short trips alike: 120000 - 100000 is 20000
        // gross, and charges of 500 leave 19500 net.
        trade.net_pnl = static_cast<Paise>(static_cast<uint64_t>(trade.gross_pnl) -
                                           static_cast<uint64_t>(trade.charges));
        if (auto plan = plans.find(trade.key); plan != plans.end()) trade.plan = plan->second;
        // Comes last because it reads the plan, the scale, the quantities and net_pnl set above.
        assign_risk(trade, stops);
        trades.push_back(std::move(trade));
    }
    if (auto done = st->status(); !done) return fail(done.error());
    return trades;
}

std::optional<Decimal> entry_price(const ClosedTrade& trade) {
    const int64_t qty = trade.is_long ? trade.buy_qty : trade.sell_qty;
    const Paise value = trade.is_long ? trade.buy_value : trade.sell_value;
    // Also keeps the division below from meeting a zero quantity.
    if (qty < 1) return std::nullopt;
    const Decimal rupees = divided(Decimal::from_int(value), Decimal::from_int(100));
    // 500000 paise for 12500 steps at a scale of 1000 is 5000 * 1000 / 12500 = 400 rupees per
    // unit.
    return divided(times(rupees, Decimal::from_int(trade.qty_scale)), Decimal::from_int(qty));
}

Paise entry_notional(const ClosedTrade& trade) {
    const std::optional<Decimal> price = entry_price(trade);
    if (!price) return 0;
    // Uses the peak position, not the total entered: buying 10, selling 5 and buying 5 more has a
    // peak of 10 against a buy_qty of 15.
    return to_paise(divided(times(*price, Decimal::from_int(trade.max_qty)),
                            Decimal::from_int(trade.qty_scale)));
}

std::vector<ScoredTrade> keep_selected_scored_trades(std::span<const ClosedTrade> trades,
                                                     std::span<const ScoredTrade> scored,
                                                     const ScoreFilters& filters) {
    const std::optional<Paise> min_size = parse_paise(filters.min_size);
    // The views point into the keys held by trades, so they stay valid only while those trades do;
    // the set does not outlive this call.
    std::unordered_set<std::string_view> keys;
    for (const ClosedTrade& trade : trades) {
        if (!filters.broker.empty() && trade.broker != filters.broker) continue;
        if (!filters.product.empty() && trade.product != filters.product) continue;
        // Applies even when the product filter itself asks for "Mutual funds": that choice matches
        // nothing unless mutual_funds is on as well.
        if (!filters.mutual_funds && trade.product == "Mutual funds") continue;
        // 1 keeps long trips and 2 keeps short ones; another value keeps both.
        if (filters.side == 1 && !trade.is_long) continue;
        if (filters.side == 2 && trade.is_long) continue;
        // A trip exactly at the minimum stays. One without an entry price has a notional of 0, so
        // a positive minimum drops it.
        if (min_size && *min_size != 0 && entry_notional(trade) < *min_size) continue;
        keys.insert(trade.key);
    }
    std::vector<ScoredTrade> kept;
    for (const ScoredTrade& one : scored) {
        // A scored trade whose key matches no trip in trades is dropped as well.
        if (keys.contains(one.key)) kept.push_back(one);
    }
    return kept;
}

}  // namespace qm
