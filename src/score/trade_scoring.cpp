/*
 * Scores closed round trips by finding the money put into each and taking the net P&L as a
 * percentage of it. Margin lines from the ledger are first split among the overnight margin trades
 * that claim them; the trades that got a share then teach a typical leverage per label; the rest
 * are scored from that leverage, from a default one, or from their plain trade value. The passes
 * must run in this order, since each feeds the next. Accounts are read before the ledger because
 * margin lines are keyed by broker and client, not by account id. A failed query leaves its map
 * empty, and scoring goes on with the fallbacks.
 */
#include "score/trade_scoring.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>

#include "score/closed_trades.h"
#include "text/text.h"

namespace qm {

namespace {

// Leaving out the first letter matches both "Options" and names that end in "options".
bool is_options_product(std::string_view product) { return product.ends_with("ptions"); }

// The strike text of an option symbol, none when it has none.
std::optional<std::string_view> strike_text(std::string_view symbol) {
    // Two layouts are read once the CE or PE ending is gone. With spaces, the last word is the
    // strike: "NIFTY 25 APR 18000 CE" gives "18000". Without, it is what follows five characters
    // from the first digit: in "NIFTY24APR18000CE" that digit is at 5, so the strike starts at 10.
    std::string_view text = trim(symbol);
    while (text.ends_with("CE")) text.remove_suffix(2);
    while (text.ends_with("PE")) text.remove_suffix(2);
    // Dropping the ending can leave a space behind it, which would send a symbol without inner
    // spaces down the word branch.
    text = trim(text);
    if (text.find(' ') != std::string_view::npos) {
        const std::vector<std::string_view> words = split_words(text);
        if (words.empty()) return std::nullopt;
        return words.back();
    }
    const size_t digit = text.find_first_of("0123456789");
    if (digit == std::string_view::npos) return std::nullopt;
    // Past the two-digit year and the three characters of the expiry.
    const size_t start = digit + 5;
    // A start exactly at the end passes and gives an empty text, which parse_double then refuses.
    if (start > text.size()) return std::nullopt;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut here would split one.
    if (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        return std::nullopt;  // inside a character
    }
    return text.substr(start);
}

// The whole text as a floating-point number ("18000", "+52.5", "1e3").
std::optional<double> parse_double(std::string_view text) {
    // std::from_chars takes no leading plus, so it is removed by hand. A second sign is refused at
    // once, or "+-5" would read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "18000X" has to be refused by
    // checking that it reached the end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Totally ordered key of a double: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
int64_t total_order_key(double value) {
    // Read as integers, the bits of positive doubles already ascend, while those of negative ones
    // run backwards. Flipping all but the sign bit turns the negative ones round: -0 becomes -1,
    // just below the 0 of +0.
    auto bits = std::bit_cast<int64_t>(value);
    if (bits < 0) bits ^= INT64_MAX;
    return bits;
}

int day_number(Date date) {
    return static_cast<int>(std::chrono::sys_days(date).time_since_epoch().count());
}

// Exchange groups of a trip or line; ANY_GROUP is the exchange-less one.
constexpr int NSE_GROUP = 0;
constexpr int MCX_GROUP = 1;
// The three values also index the array of bases kept per day in margin_shares, so they must stay
// 0 to 2.
constexpr int ANY_GROUP = 2;

// An unknown id gives a blank account, so all unknown ids count as one account. It is static
// because a reference to it is returned.
const ScoringAccount& account_of(const ScoringAccounts& accounts, int64_t id) {
    static const ScoringAccount none;
    const auto found = accounts.find(id);
    return found == accounts.end() ? none : found->second;
}

// The default leverage of a label no trade has taught.
double default_leverage(std::string_view label) {
    // The labels are those of trade_leverage_label. "Options sold" needs its own test because of
    // its capital letter, and a label not listed gets 1, which takes the full contract value as
    // the money put in.
    if (label == "Futures") return 7;
    if (label == "Commodity futures") return 9;
    if (label == "Intraday") return 5;
    if (label == "Currency") return 30;
    if (label.ends_with("options sold") || label == "Options sold") return 25;
    return 1;
}

// Both bounds belong to the larger class: 20 is a big win and -3 a medium loss, while 2.9 is a
// small win. A return of exactly 0 is a small loss.
TradeOutcome outcome_of(double return_pct) {
    const double a = std::fabs(return_pct);
    if (return_pct > 0) {
        if (a >= 20) return TradeOutcome::BigWin;
        if (a < 3) return TradeOutcome::SmallWin;
        return TradeOutcome::MediumWin;
    }
    if (a >= 20) return TradeOutcome::BigLoss;
    if (a < 3) return TradeOutcome::SmallLoss;
    return TradeOutcome::MediumLoss;
}

}  // namespace

// ---- 1. Per-trip figures ----------------------------------------------------

bool is_margin_trade(const ClosedTrade& trade) {
    // Only sold options count here. Bought ones are scored on their buy value, and "Intraday" is
    // handled apart in score_trades.
    if (trade.product == "Futures" || trade.product == "Commodity futures" ||
        trade.product == "Currency") {
        return true;
    }
    return !trade.is_long && is_options_product(trade.product);
}

std::string trade_leverage_label(const ClosedTrade& trade) {
    if (!trade.is_long && is_options_product(trade.product)) return trade.product + " sold";
    return trade.product;
}

// An option is valued at its strike and not its premium, to be comparable with the margin blocked
// for it. A quantity of 50 at strike 18000 gives 50 x 18000 x 100 = 90,000,000 paise. Other
// products, and options whose strike cannot be read, use the entry value.
double trade_notional(const ClosedTrade& trade) {
    const auto fallback = [&] { return static_cast<double>(entry_notional(trade)); };
    if (!is_options_product(trade.product)) return fallback();
    const std::optional<std::string_view> text = strike_text(trade.symbol);
    if (!text) return fallback();
    const std::optional<double> strike = parse_double(*text);
    if (!strike) return fallback();
    return static_cast<double>(trade.max_qty) * *strike * 100;
}

// ---- 2. Medians and returns ---------------------------------------------------

std::optional<double> median_of(std::vector<double> values) {
    // With an even count this takes the upper of the two middle values and no average: 4, 7, 8, 9
    // gives index 2, so 8.
    if (values.empty()) return std::nullopt;
    // A plain < is not a valid sort order once a NaN is present; the integer keys order every
    // double.
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    return values[values.size() / 2];
}

// Splits at the same point as outcome_of, so a return of 0 goes with the losses. Signs are
// dropped, and the order of the trades is kept.
std::vector<double> collect_abs_returns(std::span<const ScoredTrade> scored, bool wins) {
    std::vector<double> returns;
    for (const ScoredTrade& trade : scored) {
        if ((trade.return_pct > 0) == wins) returns.push_back(std::fabs(trade.return_pct));
    }
    return returns;
}

// ---- 3. Working data ------------------------------------------------------------

size_t MarginLineKeyHash::operator()(const MarginLineKey& key) const {
    // The fields are mixed in one after another, each step depending on the hash so far, because a
    // plain XOR would make keys with broker and client swapped collide.
    size_t h = std::hash<std::string>()(key.account.broker);
    const auto mix = [&h](size_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(key.account.client));
    mix(std::hash<std::string>()(key.group));
    mix(std::hash<int>()(day_number(key.date)));
    return h;
}

ScoringAccounts read_scoring_accounts(Book& book) {
    auto rows = book.db.query_all<std::tuple<int64_t, std::string, std::string>>(
        "SELECT id, broker, client_code FROM broker_accounts");
    ScoringAccounts accounts;
    if (!rows) return accounts;
    for (auto& [id, broker, client] : *rows) {
        // Only the part before the first dash is kept, so "AB12-X" and "AB12-Y" at one broker
        // become the same account and share their margin lines.
        if (const size_t dash = client.find('-'); dash != std::string::npos) client.resize(dash);
        accounts.insert_or_assign(id, ScoringAccount{std::move(broker), std::move(client)});
    }
    return accounts;
}

// The text must already be in lower case. "mcx" is tested first and wins when several exchanges
// are named, and "bse" joins the NSE group because margin_shares knows just two groups.
std::string_view margin_line_group(std::string_view lowered) {
    if (lowered.find("mcx") != std::string_view::npos) return "MCX";
    if (lowered.find("nse") != std::string_view::npos) return "NSE";
    if (lowered.find("bse") != std::string_view::npos) return "NSE";
    return "";
}

MarginLines read_margin_lines(Book& book, const ScoringAccounts& accounts) {
    auto rows = book.db.query_all<std::tuple<int64_t, std::string, std::string, int64_t>>(
        "SELECT broker_account_id, date, particulars, debit FROM broker_ledger "
        "WHERE date IS NOT NULL AND debit > 0");
    MarginLines lines;
    if (!rows) return lines;
    for (const auto& [account_id, date_text, particulars, debit] : *rows) {
        const std::string lowered = to_lower_ascii(particulars);
        // The text has to open with one of these phrases; one that appears further on does not
        // count.
        if (!lowered.starts_with("span margin blocked") &&
            !lowered.starts_with("exposure margin blocked") &&
            !lowered.starts_with("margin blocked for f&o position")) {
            continue;
        }
        const std::optional<Date> date = parse_iso_date(date_text);
        if (!date) continue;
        MarginLineKey key{account_of(accounts, account_id), std::string(margin_line_group(lowered)),
                          *date};
        // Lines with the same account, group and day add up in one entry: span margin of 80,000
        // and exposure margin of 20,000 make 100,000. Ids that resolve to the same broker and
        // client share the entry too.
        Paise& sum = lines[std::move(key)];
        // A sum past the 64-bit range stays at its edge.
        if (__builtin_add_overflow(sum, debit, &sum)) sum = INT64_MAX;
    }
    return lines;
}

// ---- 4. Margin shares and scoring ----------------------------------------------

std::unordered_map<std::string, double> margin_shares(std::span<const ClosedTrade> trades,
                                                      const ScoringAccounts& accounts,
                                                      const MarginLines& lines) {
    // Accounts as small numbers: trips and lines of one (broker, client)
    // share one, whatever their broker account id.
    std::map<std::pair<std::string_view, std::string_view>, int> account_numbers;
    // Remembers the number of each id, so the lookup by text is done once per id.
    std::unordered_map<int64_t, int> number_of_id;
    const auto account_number = [&](int64_t id) {
        if (auto found = number_of_id.find(id); found != number_of_id.end()) return found->second;
        const ScoringAccount& account = account_of(accounts, id);
        // The size is taken before the insert, so new accounts get 0, 1, 2 and so on, which lets
        // the numbers index the vectors below. The keys are views into strings that outlive this
        // call's map.
        const auto [at, added] = account_numbers.try_emplace(
            {account.broker, account.client}, static_cast<int>(account_numbers.size()));
        number_of_id.emplace(id, at->second);
        return at->second;
    };

    struct MarginTrip {
        const ClosedTrade* trade;
        int account;
        int group;
        int entry;
        int exit;
        double notional;
    };
    // Claims point into this vector, so it must be filled completely before the first claim is
    // made; later growth would move the trips.
    std::vector<MarginTrip> margin_trips;
    for (const ClosedTrade& trade : trades) {
        if (!trade.excluded.empty() || !is_margin_trade(trade)) continue;
        margin_trips.push_back({&trade, account_number(trade.broker_account_id),
                                trade.segment == "COMM" ? MCX_GROUP : NSE_GROUP,
                                day_number(trade.entry_date), day_number(trade.exit_date),
                                trade_notional(trade)});
    }

    // The margin M of each overnight trip and the group of the key that
    // supplied it; the days whose bases are wanted, per account.
    struct Claim {
        const MarginTrip* trip;
        Paise margin;
        int group;
    };
    std::vector<Claim> claims;
    // Sized only now because the loop above is what numbers the accounts.
    std::vector<std::vector<int>> wanted_days(account_numbers.size());
    MarginLineKey probe;
    for (const MarginTrip& trip : margin_trips) {
        // A trip closed on its entry day claims no margin, and the same test keeps it out of the
        // bases below.
        if (trip.exit <= trip.entry) continue;
        probe.account = account_of(accounts, trip.trade->broker_account_id);
        probe.date = trip.trade->entry_date;
        probe.group = trip.group == MCX_GROUP ? "MCX" : "NSE";
        int group = trip.group;
        auto found = lines.find(probe);
        // The line of the trip's own exchange comes first, then one that names no exchange. The
        // group is noted with the claim because it decides the base to divide by: margin without
        // an exchange is spread over the trades of both groups.
        if (found == lines.end()) {
            probe.group.clear();
            group = ANY_GROUP;
            found = lines.find(probe);
        }
        if (found == lines.end()) continue;
        claims.push_back({&trip, found->second, group});
        wanted_days[static_cast<size_t>(trip.account)].push_back(trip.entry);
    }
    for (std::vector<int>& days : wanted_days) {
        // Several trips can enter on the same day. Each day must appear once, in order, for the
        // binary searches and so that its position can index the bases.
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
    }

    // Each wanted base once: every margin trade, in list order, adds its
    // contract value to the bases of its account's wanted days it was open
    // on, for its own group and for both groups together. The same values
    // are added in the same order as a sum over all trades per trip would
    // add them, so the bases are the same doubles.
    std::vector<std::vector<std::array<double, 3>>> bases(wanted_days.size());
    for (size_t a = 0; a < wanted_days.size(); ++a) {
        bases[a].assign(wanted_days[a].size(), {0.0, 0.0, 0.0});
    }
    for (const MarginTrip& trip : margin_trips) {
        if (trip.exit <= trip.entry) continue;
        const std::vector<int>& days = wanted_days[static_cast<size_t>(trip.account)];
        // The days run from the entry up to, but not including, the exit. A trip from day 10 to
        // day 13, with days 9, 10, 12 and 13 wanted, adds to 10 and 12.
        const auto first = std::lower_bound(days.begin(), days.end(), trip.entry);
        const auto last = std::lower_bound(first, days.end(), trip.exit);
        auto& account_bases = bases[static_cast<size_t>(trip.account)];
        for (auto day = first; day != last; ++day) {
            std::array<double, 3>& base = account_bases[static_cast<size_t>(day - days.begin())];
            // A trip's group is NSE or MCX and never ANY_GROUP, so the two additions always go to
            // different slots.
            base[static_cast<size_t>(trip.group)] += trip.notional;
            base[ANY_GROUP] += trip.notional;
        }
    }

    std::unordered_map<std::string, double> shares;
    for (const Claim& claim : claims) {
        const MarginTrip& trip = *claim.trip;
        const std::vector<int>& days = wanted_days[static_cast<size_t>(trip.account)];
        // The search always finds the day, as each claim put its entry day on the list, so no end
        // check is needed.
        const auto day = std::lower_bound(days.begin(), days.end(), trip.entry);
        const double base =
            bases[static_cast<size_t>(trip.account)][static_cast<size_t>(day - days.begin())]
                 [static_cast<size_t>(claim.group)];
        // A claiming trip is part of its own base, so the base is 0 only when the contract values
        // add up to nothing; such trips get no share.
        if (base > 0) {
            // The margin is split by contract value: 100,000 over trips of 600,000 and 200,000
            // gives 75,000 and 25,000. A trip still open from an earlier day weighs in the base
            // but draws nothing from this line, since it claims only on its own entry day.
            shares.insert_or_assign(trip.trade->key,
                                    trip.notional * static_cast<double>(claim.margin) / base);
        }
    }
    return shares;
}

// Shares and learned leverages come from the whole list passed in, so the score of one trade can
// change with the others beside it. The result keeps the order of the input.
std::vector<ScoredTrade> score_trades(std::span<const ClosedTrade> trades,
                                      const ScoringAccounts& accounts, const MarginLines& lines) {
    const std::unordered_map<std::string, double> shares = margin_shares(trades, accounts, lines);

    std::map<std::string, std::vector<double>> ratios;
    for (const ClosedTrade& trade : trades) {
        if (!trade.excluded.empty() || !is_margin_trade(trade)) continue;
        const auto share = shares.find(trade.key);
        // Written as "not above 0" so that a NaN is skipped as well as a zero, which could not be
        // divided by.
        if (share == shares.end() || !(share->second > 0)) continue;
        // A contract value of 800,000 on a share of 100,000 teaches a leverage of 8 for the label.
        ratios[trade_leverage_label(trade)].push_back(trade_notional(trade) / share->second);
    }
    std::map<std::string, double, std::less<>> learned;
    for (auto& [label, list] : ratios) {
        // The median keeps a single odd ratio from setting the leverage: 6, 8 and 40 teach 8.
        if (auto median = median_of(std::move(list))) learned.emplace(label, *median);
    }

    std::vector<ScoredTrade> scored;
    for (const ClosedTrade& trade : trades) {
        if (!trade.excluded.empty()) continue;
        double money_in = 0;
        MoneyInBasis basis = MoneyInBasis::Value;
        // The bases are tried from the most direct down: the trade's own margin share, then
        // leverage, then plain value.
        if (const auto share = shares.find(trade.key); share != shares.end()) {
            money_in = share->second;
            basis = MoneyInBasis::Margin;
        } else if (is_margin_trade(trade) || trade.product == "Intraday") {
            // "Intraday" trades never enter the ratios above, so they always use the default of 5:
            // a value of 500,000 counts as 100,000 put in.
            const std::string label = trade_leverage_label(trade);
            const auto taught = learned.find(label);
            const double leverage =
                taught != learned.end() ? taught->second : default_leverage(label);
            money_in = trade_notional(trade) / leverage;
            basis = MoneyInBasis::Leverage;
        } else {
            // The opening side of the trade, so what a long paid or a short received. The basis
            // keeps its initial Value.
            money_in = static_cast<double>(trade.is_long ? trade.buy_value : trade.sell_value);
        }
        // Without money put in there is no percentage, so the trade is left out and the result can
        // be shorter than the input. The test also catches NaN.
        if (!(money_in > 0)) continue;
        // Both amounts are in paise, so the unit cancels out: 5,000 net on 100,000 is 5%, a medium
        // win. The cast comes before the multiplication, which keeps it out of 64-bit integer
        // range limits.
        const double return_pct = static_cast<double>(trade.net_pnl) * 100 / money_in;
        scored.push_back(
            {trade.key, trade.symbol, basis, return_pct, trade.exit_date, outcome_of(return_pct)});
    }
    return scored;
}

std::vector<ScoredTrade> score_round_trips(Book& book, std::span<const ClosedTrade> trades) {
    // The same account map must serve both calls below, since margin lines are found again by the
    // broker and client it gives.
    const ScoringAccounts accounts = read_scoring_accounts(book);
    const MarginLines lines = read_margin_lines(book, accounts);
    return score_trades(trades, accounts, lines);
}

}  // namespace qm
