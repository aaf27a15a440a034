// Trade scoring: the margin put into overnight margin trades from the
// ledger's margin lines (by account, exchange group and day), the learned
// and default leverages, contract values of options, returns and outcomes.
#include "score/trade_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "score/closed_trades.h"
#include "score/score_book.h"

namespace qm {
namespace {

using test::ScoreBook;
using test::scored_of;
using test::TripRow;

// A long futures trip of one lot of 50 at a contract value of `value`
// paise, with a net P&L of `net`.
TripRow future(std::string key, Paise value, Paise net, std::string entry = "2024-05-02",
               std::string exit = "2024-05-06") {
    // Fields not named here keep the TripRow defaults, so the trip is long and sits in the book's
    // first account. The whole P&L is carried by the sell value: a value of 100'000'000 with a net
    // of 1'000'000 is sold for 101'000'000. The default dates lie nights apart, which makes the
    // trip an overnight one; pass equal dates for an intraday trip.
    return {.key = std::move(key),
            .segment = "FNO",
            .product = "Futures",
            .symbol = "NIFTY24MAYFUT",
            .entry_date = std::move(entry),
            .exit_date = std::move(exit),
            .max_qty = 50,
            .buy_qty = 50,
            .buy_value = value,
            .sell_qty = 50,
            .sell_value = value + net};
}

// The COMM segment is what moves the trip from the NSE margin group to the MCX one. Dates,
// quantities and the way the net enters the sell value stay those of future().
TripRow commodity_future(std::string key, Paise value, Paise net) {
    TripRow row = future(std::move(key), value, net);
    row.segment = "COMM";
    row.product = "Commodity futures";
    row.symbol = "CRUDEOIL24MAYFUT";
    return row;
}

// Runs the margin step alone, without the scoring after it, and returns paise put in by trip key.
// A trip that gets no margin is absent from the map, not present with 0.
std::unordered_map<std::string, double> shares_of(ScoreBook& book) {
    const std::vector<ClosedTrade> trades = book.trades();
    const ScoringAccounts accounts = read_scoring_accounts(*book.app().book);
    return margin_shares(trades, accounts, read_margin_lines(*book.app().book, accounts));
}

// Two of the four debits count: 4'000'000 + 1'000'000 = 5'000'000 paise. The transfer is no margin
// text, and the line of 3 May is not of the entry day. The net of 1'000'000 on that sum gives 20
// percent, which already counts as a big win.
TEST(TradeScoring, AnOvernightFutureAloneTakesItsDaysMargin) {
    ScoreBook book;
    book.add_trip(future("F1", 100'000'000, 1'000'000));
    book.add_ledger_debit(book.first_account(), "2024-05-02", "SPAN Margin Blocked", 4'000'000);
    book.add_ledger_debit(book.first_account(), "2024-05-02", "Exposure margin blocked", 1'000'000);
    book.add_ledger_debit(book.first_account(), "2024-05-02", "Funds transferred", 7'000'000);
    book.add_ledger_debit(book.first_account(), "2024-05-03", "Span margin blocked", 3'000'000);

    // The list is held in a local because scored_of returns a reference, which must not outlive
    // the list it was taken from.
    const std::vector<ScoredTrade> scored = book.scored();
    const ScoredTrade& f1 = scored_of(scored, "F1");
    EXPECT_EQ(f1.basis, MoneyInBasis::Margin);
    EXPECT_STREQ(money_in_basis_word(f1.basis), "margin");
    EXPECT_EQ(shares_of(book).at("F1"), 5'000'000.0);  // 50,000.00 put in
    EXPECT_EQ(f1.return_pct, 20.0);
    EXPECT_EQ(f1.outcome, TradeOutcome::BigWin);
    EXPECT_EQ(f1.exit_date, make_date(2024, 5, 6));
}

// Each case fills a book of its own and compares the whole share map, so a trip that wrongly
// receives margin fails the case just as a wrong amount does.
TEST(TradeScoring, MarginSharesByAccountGroupAndDay) {
    struct Line {
        std::string client;  // of ZERODHA
        std::string particulars;
        Paise debit;
    };
    struct Case {
        const char* what;
        std::vector<TripRow> trips;
        std::vector<Line> lines;  // all on 2 May 2024
        // Paise by trip key. An empty map expects that no trip of the case gets margin.
        std::unordered_map<std::string, double> shares;
    };
    TripRow mcx_elsewhere = commodity_future("M1", 10'000'000, 0);
    // Account ids exist only once a book does, so the table holds -1 and the loop below puts in
    // the real id. 0 could not serve, as it already means the book's first account.
    mcx_elsewhere.broker_account_id = -1;  // AB1234-MCX
    // The usual sum: contract values of 30'000'000 and 10'000'000 make a base of 40'000'000, so a
    // line of 4'000'000 splits into 3'000'000 and 1'000'000. In the case with F0, that trip
    // enlarges the base of 2 May but gets nothing itself, because its own entry day, 1 May, has no
    // line.
    const std::vector<Case> cases = {
        {"two futures of one day, contract values 3:1, share 3:1",
         {future("F1", 30'000'000, 0), future("F2", 10'000'000, 0)},
         {{"AB1234", "Span margin blocked", 4'000'000}},
         {{"F1", 3'000'000.0}, {"F2", 1'000'000.0}}},
        {"a line naming no exchange waits while the trip's own group has one",
         {future("F1", 30'000'000, 0)},
         {{"AB1234", "Span margin blocked NSE F&O", 2'000'000},
          {"AB1234", "Span margin blocked", 9'000'000}},
         {{"F1", 2'000'000.0}}},
        {"a BSE line is of the NSE group",
         {future("F1", 30'000'000, 0)},
         {{"AB1234", "Margin blocked for F&O position (BSE)", 1'500'000}},
         {{"F1", 1'500'000.0}}},
        {"the exchange-less line serves when the trip's group has none",
         {commodity_future("M1", 10'000'000, 0)},
         {{"AB1234", "Span margin blocked NSE", 2'000'000},
          {"AB1234", "Exposure margin blocked", 500'000}},
         {{"M1", 500'000.0}}},
        {"NSE and MCX trips of a day share an exchange-less line by contract value",
         {future("F1", 30'000'000, 0), commodity_future("M1", 10'000'000, 0)},
         {{"AB1234", "Margin blocked for F&O position", 4'000'000}},
         {{"F1", 3'000'000.0}, {"M1", 1'000'000.0}}},
        {"a grouped line's base holds only its group",
         {future("F1", 30'000'000, 0), commodity_future("M1", 10'000'000, 0)},
         {{"AB1234", "Span margin blocked nse", 3'000'000},
          {"AB1234", "SPAN MARGIN BLOCKED MCX", 700'000}},
         {{"F1", 3'000'000.0}, {"M1", 700'000.0}}},
        {"an MCX trip never takes an NSE line",
         {commodity_future("M1", 10'000'000, 0)},
         {{"AB1234", "Span margin blocked NSE", 2'000'000}},
         {}},
        {"AB1234 and AB1234-MCX share their lines",
         {future("F1", 30'000'000, 0), mcx_elsewhere},
         {{"AB1234", "Span margin blocked", 4'000'000},
          {"AB1234-MCX", "Exposure margin blocked MCX", 600'000}},
         {{"F1", 3'000'000.0}, {"M1", 600'000.0}}},
        {"another client's line is not the trip's",
         {future("F1", 30'000'000, 0)},
         {{"CD5678", "Span margin blocked", 4'000'000}},
         {}},
        {"a trip closed the day it opened takes no share",
         {future("F1", 30'000'000, 0, "2024-05-02", "2024-05-02")},
         {{"AB1234", "Span margin blocked", 4'000'000}},
         {}},
        {"a trip opened the day before is in the base while open",
         {future("F0", 10'000'000, 0, "2024-05-01", "2024-05-03"), future("F1", 30'000'000, 0)},
         {{"AB1234", "Span margin blocked", 4'000'000}},
         {{"F1", 3'000'000.0}}},
        {"other texts are not margin lines",
         {future("F1", 30'000'000, 0)},
         {{"AB1234", "Margin released for F&O position", 4'000'000},
          {"AB1234", " span margin blocked", 4'000'000}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScoreBook book;
        const int64_t mcx = book.account("ZERODHA", "AB1234-MCX");
        // The trip is copied because the table is const and the account id differs from book to
        // book.
        for (TripRow trip : c.trips) {
            if (trip.broker_account_id == -1) trip.broker_account_id = mcx;
            book.add_trip(trip);
        }
        for (const Line& line : c.lines) {
            book.add_ledger_debit(book.account("ZERODHA", line.client), "2024-05-02",
                                  line.particulars, line.debit);
        }
        EXPECT_EQ(shares_of(book), c.shares);
    }
}

// The margin base written out as a sum over every margin trade for each
// overnight one, as plainly as it reads.
std::unordered_map<std::string, double> literal_margin_shares(
    const std::vector<ClosedTrade>& trades, const ScoringAccounts& accounts,
    const MarginLines& lines) {
    // Ids without an account row all fall back to the same empty ScoringAccount, so their trades
    // and lines are pooled with one another instead of being dropped.
    const auto account = [&](const ClosedTrade& t) {
        const auto found = accounts.find(t.broker_account_id);
        return found == accounts.end() ? ScoringAccount{} : found->second;
    };
    std::vector<const ClosedTrade*> margin;
    for (const ClosedTrade& t : trades) {
        if (t.excluded.empty() && is_margin_trade(t)) margin.push_back(&t);
    }
    std::unordered_map<std::string, double> shares;
    for (const ClosedTrade* t : margin) {
        // Only trades held past their entry day get a share. A trade closed the same day cannot
        // enter a base either, since no day satisfies entry <= day < exit for it.
        if (!(t->exit_date > t->entry_date)) continue;
        const std::string group = t->segment == "COMM" ? "MCX" : "NSE";
        const Date day = t->entry_date;
        // Stays empty when the exchange-less line is used. That switches off the group filter in
        // the sum below, so NSE and MCX trades then divide the line together.
        std::string used;
        // The trade's own group is tried first, and the exchange-less line is a fallback, never an
        // addition. With an NSE line of 2'000'000 and an unnamed one of 9'000'000, an NSE trade
        // draws on the 2'000'000 alone.
        auto found = lines.find({account(*t), group, day});
        if (found != lines.end()) {
            used = group;
        } else {
            found = lines.find({account(*t), "", day});
        }
        if (found == lines.end()) continue;
        double base = 0;
        for (const ClosedTrade* u : margin) {
            if (!(account(*u) == account(*t))) continue;
            // Open on the day means entered by then and closing later; a trade that closes on the
            // day itself is out. The trade being shared out always passes, as it is overnight and
            // the day is its entry.
            if (!(u->entry_date <= day && day < u->exit_date)) continue;
            if (!used.empty() && (u->segment == "COMM" ? "MCX" : "NSE") != used) continue;
            // The terms are added in list order. Floating-point sums can depend on the order, and
            // the test that uses this function compares the results exactly.
            base += trade_notional(*u);
        }
        // When all contract values in the base are zero there is nothing to divide by, and the
        // trade is left without a share.
        if (base > 0) {
            shares.insert_or_assign(t->key,
                                    trade_notional(*t) * static_cast<double>(found->second) / base);
        }
    }
    return shares;
}

// Compares margin_shares with the plain quadratic sum above on 600 random trades. The seed is
// fixed, so a failure comes back on the next run, though another standard library may draw other
// numbers from the same seed.
TEST(TradeScoring, GroupedBasesEqualTheLiteralSumDoubleForDouble) {
    std::mt19937_64 random(20240502);
    const auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    // Ids 1 and 2 map to the same client, so their trades must share margin lines, while id 3 must
    // stay apart from them.
    const ScoringAccounts accounts = {{1, {"ZERODHA", "AB1234"}},
                                      {2, {"ZERODHA", "AB1234"}},  // AB1234-MCX
                                      {3, {"FYERS", "XY0001"}}};
    const char* products[] = {"Futures",           "Commodity futures", "Options",
                              "Commodity options", "Currency",          "Delivery"};
    std::vector<ClosedTrade> trades;
    for (int i = 0; i < 600; ++i) {
        ClosedTrade t;
        t.key = "K" + std::to_string(i);
        t.broker_account_id = pick(1, 4);  // 4 has no account row
        t.product = products[pick(0, 5)];
        t.segment = t.product.starts_with("Commodity") ? "COMM" : "FNO";
        t.is_long = pick(0, 1) == 0;
        // The ending "ptions" matches both "Options" and "Commodity options", whose first letters
        // differ in case. Those get a symbol with a readable strike, from 15050 to 25050; the
        // others get one without a digit.
        t.symbol = t.product.ends_with("ptions")
                       ? "NIFTY24MAY" + std::to_string(pick(150, 250) * 100 + 50) + "PE"
                       : "SYMBOL";
        t.entry_date = add_days(make_date(2024, 5, 1), static_cast<int>(pick(0, 20)));
        // 0 nights gives trades closed on their entry day, which may neither receive a share nor
        // enlarge a base.
        t.exit_date = add_days(t.entry_date, static_cast<int>(pick(0, 6)));
        t.max_qty = pick(1, 400);
        // Drawn apart from max_qty, so that an entry notional scaled by the two quantities is
        // often no whole number and rounding differences can show.
        t.buy_qty = pick(1, 400);
        t.sell_qty = t.buy_qty;
        t.buy_value = pick(1, 90'000'000);
        t.sell_value = pick(1, 90'000'000);
        if (pick(0, 30) == 0) t.excluded = "opening";
        trades.push_back(t);
    }
    MarginLines lines;
    const char* groups[] = {"NSE", "MCX", ""};
    for (int i = 0; i < 120; ++i) {
        const int64_t id = pick(1, 4);
        const auto found = accounts.find(id);
        MarginLineKey key{found == accounts.end() ? ScoringAccount{} : found->second,
                          groups[pick(0, 2)],
                          add_days(make_date(2024, 5, 1), static_cast<int>(pick(0, 25)))};
        // Draws that hit the same account, group and day add up, as several debits of one day do.
        // The days run to 26 May while the last entry is on 21 May, so a line may find no trade.
        lines[key] += pick(1, 5'000'000);
    }

    const auto expected = literal_margin_shares(trades, accounts, lines);
    const auto shares = margin_shares(trades, accounts, lines);
    ASSERT_GT(expected.size(), 50u) << "the list exercises the shares";
    ASSERT_EQ(shares.size(), expected.size());
    // The sizes are equal already, so finding each expected key also proves that there is no extra
    // one.
    for (const auto& [key, share] : expected) {
        ASSERT_TRUE(shares.contains(key)) << key;
        EXPECT_EQ(shares.at(key), share) << key;  // exact, not nearly
    }
}

// Checks the money put in through the return: the expected percentage is the trip's net P&L over
// money_in, compared exactly. The last trip of a case is the one under test; trips before it only
// supply history to learn from.
TEST(TradeScoring, MoneyPutInByLeverageOrValue) {
    struct Case {
        const char* what;
        std::vector<TripRow> trips;  // the last one is looked at
        std::vector<Paise> margin;   // ledger lines of 2 May 2024
        double money_in;
        MoneyInBasis basis;
    };
    // Entered on 3 May, a day after F1, so that the leverage F1 shows is already known when this
    // trip is scored. Entry and exit on one day keep it from taking margin itself.
    TripRow intraday_future = future("I1", 7'000'000, 70'000, "2024-05-03", "2024-05-03");
    TripRow equity_intraday{.key = "E1",
                            .product = "Intraday",
                            .exit_date = "2024-05-02",
                            .buy_value = 10'000'000,
                            .sell_value = 10'200'000};
    TripRow delivery{.key = "D1", .buy_value = 10'000'000, .sell_value = 10'200'000};
    // The premium plays no part in the money put in. The contract value is 50 x 18000 x 100 =
    // 90'000'000 paise, and a 25th of it is 3'600'000.
    TripRow short_option{.key = "O1",
                         .segment = "FNO",
                         .product = "Options",
                         .symbol = "NIFTY24JAN18000CE",
                         .side = "S",
                         .exit_date = "2024-05-02",
                         .max_qty = 50,
                         .buy_qty = 50,
                         .buy_value = 400'000,
                         .sell_qty = 50,
                         .sell_value = 500'000};
    // Only the side differs from the short option. A buyer pays the premium and blocks no margin,
    // so the basis changes from leverage to value.
    TripRow long_option = short_option;
    long_option.side = "L";
    TripRow commodity_option_sold = short_option;
    commodity_option_sold.segment = "COMM";
    commodity_option_sold.product = "Commodity options";
    commodity_option_sold.symbol = "CRUDEOIL24MAY6500CE";
    TripRow currency = future("C1", 3'000'000, 0, "2024-05-03", "2024-05-03");
    currency.segment = "CDS";
    currency.product = "Currency";
    // F1 teaches 100'000'000 / 5'000'000 = 20, so the later intraday future puts in 7'000'000 / 20
    // = 350'000. Without F1 the default of 7 gives 1'000'000. The equity trip uses 5: 10'000'000 /
    // 5 = 2'000'000.
    const std::vector<Case> cases = {
        {"an intraday future before any overnight one: / 7",
         {intraday_future},
         {},
         1'000'000.0,
         MoneyInBasis::Leverage},
        {"an intraday future after an overnight one taught 20",
         {future("F1", 100'000'000, 0), intraday_future},
         {5'000'000},
         350'000.0,
         MoneyInBasis::Leverage},
        {"an equity intraday trip of 1,00,000.00 puts in 20,000.00",
         {equity_intraday},
         {},
         2'000'000.0,
         MoneyInBasis::Leverage},
        {"a delivery trip puts in its entry value",
         {delivery},
         {},
         10'000'000.0,
         MoneyInBasis::Value},
        {"a short option held intraday: strike x quantity / 25",
         {short_option},
         {},
         50.0 * 18000 * 100 / 25,
         MoneyInBasis::Leverage},
        {"a long option puts in its premium", {long_option}, {}, 400'000.0, MoneyInBasis::Value},
        {"a commodity option sold: / 25",
         {commodity_option_sold},
         {},
         50.0 * 6500 * 100 / 25,
         MoneyInBasis::Leverage},
        {"a currency trip: / 30", {currency}, {}, 100'000.0, MoneyInBasis::Leverage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScoreBook book;
        for (const TripRow& trip : c.trips) book.add_trip(trip);
        for (const Paise debit : c.margin) {
            book.add_ledger_debit(book.first_account(), "2024-05-02", "Span margin blocked", debit);
        }
        const std::vector<ClosedTrade> trades = book.trades();
        const std::vector<ScoredTrade> scored = score_round_trips(*book.app().book, trades);
        const std::string& key = c.trips.back().key;
        const auto trip = std::find_if(trades.begin(), trades.end(),
                                       [&](const ClosedTrade& t) { return t.key == key; });
        // Stops the case before the iterator is read further down for the net P&L.
        ASSERT_NE(trip, trades.end());
        const ScoredTrade& one = scored_of(scored, key);
        EXPECT_EQ(one.basis, c.basis);
        EXPECT_EQ(one.return_pct, static_cast<double>(trip->net_pnl) * 100 / c.money_in);
    }
}

// The trips buy for 1'000'000 paise, so 10'000 paise of net is 1 percent. The cases sit on both
// sides of the 3 percent bound and on the 20 percent one: exactly 3 is medium and exactly 20 is
// big, for wins and losses alike. A net of 0 counts as a small loss.
TEST(TradeScoring, OutcomesByReturnWithTheirPoints) {
    struct Case {
        Paise net;  // on 10,000.00 of delivery
        TradeOutcome outcome;
        int64_t points;
    };
    const std::vector<Case> cases = {
        {0, TradeOutcome::SmallLoss, 1},         {29'999, TradeOutcome::SmallWin, 0},
        {30'000, TradeOutcome::MediumWin, 1},    {199'999, TradeOutcome::MediumWin, 1},
        {200'000, TradeOutcome::BigWin, 3},      {-29'999, TradeOutcome::SmallLoss, 1},
        {-30'000, TradeOutcome::MediumLoss, -2}, {-200'000, TradeOutcome::BigLoss, -6},
    };
    ScoreBook book;
    for (size_t i = 0; i < cases.size(); ++i) {
        book.add_trip({.key = "T" + std::to_string(i), .sell_value = 1'000'000 + cases[i].net});
    }
    const std::vector<ScoredTrade> scored = book.scored();
    ASSERT_EQ(scored.size(), cases.size());
    // Reading by index needs the scored list to come back in the order the trips were added. All
    // of them have the same dates, so the dates do not decide that order.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].net);
        EXPECT_EQ(scored[i].outcome, cases[i].outcome);
        EXPECT_EQ(OUTCOME_POINTS[static_cast<size_t>(scored[i].outcome)], cases[i].points);
    }
    EXPECT_EQ(scored[2].return_pct, 3.0);
    EXPECT_EQ(scored[7].return_pct, -20.0);
    // Wins are cases 1 to 4. The other four, with the zero return among them, form the loss list,
    // where -20 percent appears as 20.0.
    EXPECT_EQ(collect_abs_returns(scored, true),
              (std::vector<double>{scored[1].return_pct, 3.0, scored[3].return_pct, 20.0}));
    EXPECT_EQ(collect_abs_returns(scored, false).size(), 4u);
    EXPECT_EQ(collect_abs_returns(scored, false)[3], 20.0);
}

TEST(TradeScoring, ExcludedTripsAndTripsWithoutMoneyInAreNotScored) {
    ScoreBook book;
    book.add_trip({.key = "kept"});
    book.add_trip({.key = "excluded", .excluded = "opening position"});
    // Nothing was paid, so a percentage would need a division by zero; the trip is left out
    // although it earned 100'000.
    book.add_trip({.key = "free", .buy_value = 0, .sell_value = 100'000});
    EXPECT_EQ(book.scored().size(), 1u);
    EXPECT_EQ(book.scored()[0].key, "kept");
}

// A readable strike gives quantity x strike x 100 paise, for example 50 x 18000 x 100 =
// 90'000'000. Any other symbol falls back to the entry notional, here the full buy value of
// 500'000.
TEST(TradeScoring, OptionContractValuesFromTheSymbol) {
    struct Case {
        const char* symbol;
        double notional;  // of 50 units, entry notional 5,000.00 as the fallback
    };
    // Outer blanks, spaced dates with a four-digit year, decimal strikes and a repeated CE ending
    // are all accepted. The last symbol's literal is split because the digit and letter after \xa9
    // would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"NIFTY24JAN18000CE", 50.0 * 18000 * 100},
        {"  BANKNIFTY24MAY48500.5PE ", 50.0 * 48500.5 * 100},
        {"NIFTY 25 JAN 2024 21000 CE", 50.0 * 21000 * 100},
        {"NIFTY24JAN18000CECE", 50.0 * 18000 * 100},
        {"NIFTY24JAN", 500'000.0},         // nothing after the expiry
        {"NOSTRIKE", 500'000.0},           // no digit
        {"NIFTY24JAN18K00CE", 500'000.0},  // not a number
        {"X24Ja\xc3\xa9"
         "5CE",
         500'000.0},  // inside a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        ClosedTrade trade;
        trade.product = "Options";
        trade.symbol = c.symbol;
        trade.is_long = true;
        trade.max_qty = 50;
        trade.buy_qty = 50;
        trade.buy_value = 500'000;
        EXPECT_EQ(trade_notional(trade), c.notional);
    }
    // The symbol would parse as an option, but the product decides. The entry notional covers the
    // largest quantity held: 1'000'000 x 2 / 4 = 500'000.
    ClosedTrade future;
    future.product = "Futures";
    future.symbol = "NIFTY24JAN18000CE";
    future.is_long = true;
    future.max_qty = 2;
    future.buy_qty = 4;
    future.buy_value = 1'000'000;
    EXPECT_EQ(trade_notional(future), 500'000.0);  // entry notional
}

// Options count as margin trades only when sold, and only those labels get the "sold" ending. A
// short commodity future keeps its plain label, and a short equity intraday trade is no margin
// trade.
TEST(TradeScoring, MarginTradesLabelsAndMedians) {
    struct Case {
        const char* product;
        bool is_long;
        bool margin;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"Futures", true, true, "Futures"},
        {"Commodity futures", false, true, "Commodity futures"},
        {"Currency", true, true, "Currency"},
        {"Options", true, false, "Options"},
        {"Options", false, true, "Options sold"},
        {"Commodity options", false, true, "Commodity options sold"},
        {"Intraday", false, false, "Intraday"},
        {"Delivery", true, false, "Delivery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        ClosedTrade trade;
        trade.product = c.product;
        trade.is_long = c.is_long;
        EXPECT_EQ(is_margin_trade(trade), c.margin);
        EXPECT_EQ(trade_leverage_label(trade), c.label);
    }
    EXPECT_EQ(median_of({}), std::nullopt);
    EXPECT_EQ(median_of({5}), 5.0);
    // Sorted, the values are 1, 4, 7, 9, and index 4 / 2 = 2 holds the 7. The input need not be
    // sorted, and an empty list gives no value.
    EXPECT_EQ(median_of({9, 1, 4, 7}), 7.0);  // the upper middle, no averaging
    EXPECT_EQ(median_of({3, -1, 2}), 2.0);
}

}  // namespace
}  // namespace qm
