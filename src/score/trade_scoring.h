// Trade scoring: each closed trip judged by its return on the money the
// trader put in (the broker's margin blocked for it, else its contract
// value over a leverage, else its entry value) and classed by that return.
//
// The margin comes from the funds ledger's "span margin blocked" and like
// debits: a day's debits of one account (and exchange group) are shared
// among that account's margin trades held overnight from that day, by
// contract value, and the ratios of contract value to margin so found
// teach the leverage of the trips without a ledger line.
//
// Contents:
//   1. per-trip figures: margin trade, leverage label, contract value
//   2. medians and returns
//   3. the working data read from the book: accounts and margin lines
//   4. margin shares and the scoring run
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "score/score_types.h"

namespace qm {

// ---- 1. Per-trip figures ----------------------------------------------------

// Futures, commodity futures, currency, and options sold (short trips of a
// product ending in "ptions").
bool is_margin_trade(const ClosedTrade& trade);

// The product, or "{product} sold" for a short options trip.
std::string trade_leverage_label(const ClosedTrade& trade);

// The contract value in paise: entry_notional, except for options, where it
// is max_qty x strike x 100 with the strike read from the symbol
// (NIFTY24JAN18000CE: 18000; "NIFTY 25 JAN 18000 CE": the last word once
// the CE/PE ending is gone); entry_notional when no strike reads.
double trade_notional(const ClosedTrade& trade);

// ---- 2. Medians and returns ---------------------------------------------------

// The element at n / 2 of the values sorted ascending in total order (the
// upper middle of an even count, no averaging); none for no values.
std::optional<double> median_of(std::vector<double> values);

// |return_pct| of the trades that won (return above 0) or, with wins
// false, of those that did not (0 or below), in order.
std::vector<double> collect_abs_returns(std::span<const ScoredTrade> scored, bool wins);

// ---- 3. Working data ------------------------------------------------------------

// A broker account as scoring groups it: broker text and the client code
// up to its first "-" (AB1234 and AB1234-MCX are one account).
struct ScoringAccount {
    std::string broker;
    std::string client;
    friend bool operator==(const ScoringAccount&, const ScoringAccount&) = default;
};
using ScoringAccounts = std::unordered_map<int64_t, ScoringAccount>;

// Margin debits of one account, exchange group ("MCX", "NSE" or empty when
// the line names none) and day.
struct MarginLineKey {
    ScoringAccount account;
    std::string group;
    Date date{};
    friend bool operator==(const MarginLineKey&, const MarginLineKey&) = default;
};
struct MarginLineKeyHash {
    size_t operator()(const MarginLineKey& key) const;
};
using MarginLines = std::unordered_map<MarginLineKey, Paise, MarginLineKeyHash>;

// "SELECT id, broker, client_code FROM broker_accounts" with the client
// codes cut at "-"; empty when the query fails.
ScoringAccounts read_scoring_accounts(Book& book);

// The exchange group of a margin line's lower-cased particulars: "MCX",
// else "NSE" for NSE or BSE, else empty.
std::string_view margin_line_group(std::string_view lowered_particulars);

// The broker ledger's margin-blocked debits ("span margin blocked",
// "exposure margin blocked", "margin blocked for f&o position" at the start
// of the particulars, any letter case) summed per account, group and day;
// lines without a readable date are left out. Empty when the query fails.
MarginLines read_margin_lines(Book& book, const ScoringAccounts& accounts);

// ---- 4. Margin shares and scoring ----------------------------------------------

// The margin share in paise of each overnight margin trade among the
// eligible (not excluded) trips, by key: its day's margin M for its account
// and group (else the account's lines naming no exchange) times its
// contract value over the base, the contract values of the account's
// margin trades open on that day (of that group, or of both groups when
// the exchange-less lines served). Each base is summed once per account,
// group and day, over the trades in list order.
std::unordered_map<std::string, double> margin_shares(std::span<const ClosedTrade> trades,
                                                      const ScoringAccounts& accounts,
                                                      const MarginLines& lines);

// The scoring of the trips against that working data: one ScoredTrade per
// eligible trip with money put in above 0, in the order of trades.
std::vector<ScoredTrade> score_trades(std::span<const ClosedTrade> trades,
                                      const ScoringAccounts& accounts, const MarginLines& lines);

// score_trades with the accounts and margin lines read from the book.
// Never fails: a failing query leaves its map empty.
std::vector<ScoredTrade> score_round_trips(Book& book, std::span<const ClosedTrade> trades);

}  // namespace qm
