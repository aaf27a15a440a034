/*
 * Generates a repeatable book of trades, contract notes, ledger lines and settlement prices for
 * April 2020 to March 2025 from one seeded number generator. run walks the weekdays: step_market
 * moves the prices, cash_fills and fno_fills invent each account's trades, and these go to the
 * trade book and, on chosen slots, to a contract note as well. The money is gathered in ledger_
 * and written only after the last day, because balances need date order. Contracts and index
 * closes are kept for the settlements at the end. A failed write throws before the commit.
 */
#include "support/five_year_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "money/money.h"
#include "support/book_builder.h"

namespace qm::test {

namespace {

// A 64-bit linear congruential generator: fixed and the same everywhere.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed * 2 + 1) {}
    // A number in [0, bound).
    int64_t below(int64_t bound) {
        // Unsigned arithmetic wraps modulo 2^64, so the sequence is the same on every platform.
        // The shift drops the low bits, which repeat soonest in such a generator, and leaves 31,
        // so bound must be above zero and at most 2^31. One draw more or fewer changes all that
        // follow, so the order of calls shapes the book.
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int64_t>((state_ >> 33) % static_cast<uint64_t>(bound));
    }

  private:
    uint64_t state_;
};

void check(const Status& status, const char* what) {
    if (!status) throw std::runtime_error(fmt::format("{}: {}", what, status.error()));
}
template <class T>
T check(Result<T> value, const char* what) {
    if (!value) throw std::runtime_error(fmt::format("{}: {}", what, value.error()));
    return std::move(*value);
}

bool is_weekday(Date day) {
    const std::chrono::weekday w{std::chrono::sys_days{day}};
    return w != std::chrono::Saturday && w != std::chrono::Sunday;
}

// Monthly index contracts expire on the month's last Thursday.
Date last_thursday(int year, unsigned month) {
    // Starts from the day before the next month's first, so month lengths and leap years need no
    // table. May 2020 ends on a Sunday, and three steps back give the 28th.
    Date day =
        add_days(month == 12 ? make_date(year + 1, 1, 1) : make_date(year, month + 1, 1), -1);
    while (std::chrono::weekday{std::chrono::sys_days{day}} != std::chrono::Thursday) {
        day = add_days(day, -1);
    }
    return day;
}

// The expiry of the nearest monthly contract still trading on the day, or
// of the one after it when fewer than `min_days` days are left.
Date contract_expiry(Date day, int min_days) {
    int year = static_cast<int>(day.year());
    unsigned month = static_cast<unsigned>(day.month());
    while (true) {
        const Date expiry = last_thursday(year, month);
        // With min_days at 0 the expiry day itself still counts. On 29 April 2020 the expiry of
        // the 30th is one day off, so a min_days of 3 moves on to 28 May.
        if (days_between(day, expiry) >= min_days) return expiry;
        if (++month == 13) {
            month = 1;
            ++year;
        }
    }
}

std::string month_code(Date expiry) {
    std::string code = format_date(expiry, "%y%b");
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

std::string price_text(Paise unit) { return fmt::format("{}.{:02}", unit / 100, unit % 100); }

// One trade of a day: a price per unit in paise.
struct Fill {
    std::string symbol;
    std::string isin;
    std::optional<Date> expiry;
    char side = 'B';
    int64_t qty = 0;
    Paise unit = 0;
    Paise value() const { return qty * unit; }
    // Signed as the account sees it, so the flows of a position opened and closed sum to its
    // profit or loss.
    Paise flow() const { return side == 'B' ? -value() : value(); }
};

struct Contract {
    std::string underlying;  // NIFTY or BANKNIFTY
    Date expiry;
    Date first_traded;
    bool future = true;
    bool call = false;
    Paise strike = 0;
};

// A position opened to be closed on a later day (or, for a future, left to
// expire).
struct Swing {
    Fill open;
    Date close_on;
    bool to_expiry = false;
};

struct Stock {
    std::string symbol;
    std::string isin;
    Paise price = 0;
};

struct LedgerRow {
    size_t account = 0;
    Date date;
    // Place in ledger_ when added; it orders rows of the same account and day.
    int64_t order = 0;
    std::string particulars;
    std::string cost_center;
    std::string vtype;
    Paise amount = 0;  // credit - debit
};

enum class KeySegment { Cash, Fno };

class Generator {
  public:
    Generator(Book& book, const FiveYearBookShape& shape)
        : book_(book), shape_(shape), rng_(shape.seed) {}

    FiveYearBook run();

  private:
    void step_market(Date day);
    Paise index_level(const std::string& underlying, Date day) const;
    std::vector<Fill> cash_fills(size_t account, int64_t rows);
    std::vector<Fill> fno_fills(size_t account, Date day, int64_t rows);
    Fill index_fill(Date day, bool future, int min_days, char side, int64_t lots);
    void write_contract_note(size_t account, Date day, KeySegment segment,
                             const std::vector<Fill>& fills);
    void write_tradebook_rows(size_t account, Date day, KeySegment segment,
                              const std::vector<Fill>& fills, bool settle);
    void settle_futures_at_expiry();
    void add_settlement(size_t account, Date day, KeySegment segment, Paise amount);
    void write_filler_lines(const std::vector<Date>& days);
    void write_ledger();
    void write_settlement_prices();

    Book& book_;
    FiveYearBookShape shape_;
    Rng rng_;
    FiveYearBook out_;
    std::vector<std::string> client_codes_;

    Paise nifty_ = 1'000'000;  // ₹10,000.00
    std::map<Date, Paise> nifty_closes_;
    std::vector<Stock> stocks_;
    // account -> stock index -> shares held
    std::vector<std::map<size_t, int64_t>> holdings_;
    std::vector<std::vector<Swing>> swings_;
    std::map<std::string, Contract> contracts_;
    std::vector<LedgerRow> ledger_;
    // Futures left to expire, by broker account.
    std::vector<std::pair<size_t, Fill>> expired_;
    int64_t settlement_no_ = 2020'000;
    int64_t trade_no_ = 0;
};

Paise Generator::index_level(const std::string& underlying, Date day) const {
    // Steps back from the first later close to the latest one on or before the day: Sunday 31
    // March 2024 takes Friday's close. A day before the first close gets the current level, one
    // after the last gets the last close. BANKNIFTY has no path of its own: 1'000'000 for NIFTY
    // gives 2'200'000.
    auto it = nifty_closes_.upper_bound(day);
    const Paise nifty = it == nifty_closes_.begin() ? nifty_ : std::prev(it)->second;
    return underlying == "BANKNIFTY" ? nifty * 22 / 10 : nifty;
}

void Generator::step_market(Date day) {
    // A slow rise with daily moves of up to 1.5% either way.
    nifty_ += nifty_ * (rng_.below(301) - 146) / 10000;
    // The draw spans -146 to +154 ten-thousandths, a mean of +4, so 1'000'000 moves by -14'600 to
    // +15'400. The floor of ₹5,000 also keeps strikes derived from the level positive.
    nifty_ = std::max<Paise>(nifty_, 500'000);
    nifty_closes_[day] = nifty_;
    for (Stock& stock : stocks_) {
        stock.price += stock.price * (rng_.below(401) - 198) / 10000;
        // Keeps prices well above the few paise at which the integer division would round each
        // move to zero.
        stock.price = std::max<Paise>(stock.price, 1'000);
    }
}

// Returns exactly rows fills, since a pair is drawn only when two still fit. Choices 0 to 3 make
// an intraday pair, 4 to 6 a purchase and 7 to 9 a sale; with one row left, 0 to 3 become a
// purchase. Holdings carry over between days, so a delivery sale never exceeds what was bought.
std::vector<Fill> Generator::cash_fills(size_t account, int64_t rows) {
    std::vector<Fill> fills;
    auto& held = holdings_[account];
    while (static_cast<int64_t>(fills.size()) < rows) {
        const size_t s = static_cast<size_t>(rng_.below(static_cast<int64_t>(stocks_.size())));
        const Stock& stock = stocks_[s];
        const int64_t left = rows - static_cast<int64_t>(fills.size());
        const int64_t choice = rng_.below(10);
        if (left >= 2 && choice < 4) {
            // Intraday: bought and sold the same day.
            const int64_t qty = 1 + rng_.below(200);
            const Paise exit = stock.price + stock.price * (rng_.below(201) - 100) / 10000;
            const bool long_first = rng_.below(3) != 0;
            fills.push_back(
                {stock.symbol, stock.isin, std::nullopt, long_first ? 'B' : 'S', qty, stock.price});
            fills.push_back(
                {stock.symbol, stock.isin, std::nullopt, long_first ? 'S' : 'B', qty, exit});
            continue;
        }
        // Delivery: a sale of something held, else a purchase.
        auto sold = held.end();
        if (choice >= 7) {
            // Takes the held stock at or after the drawn index, else the lowest one: holding 3 and
            // 12, a draw of 7 sells 12 and a draw of 15 sells 3. With nothing held, begin() is
            // end() and a purchase follows.
            sold = held.lower_bound(s);
            if (sold == held.end()) sold = held.begin();
        }
        if (sold != held.end()) {
            const Stock& sale = stocks_[sold->first];
            const int64_t qty = std::min<int64_t>(sold->second, 1 + rng_.below(50));
            fills.push_back({sale.symbol, sale.isin, std::nullopt, 'S', qty, sale.price});
            // An emptied holding must leave the map, or a later sale could pick it and write a
            // quantity of zero.
            if ((sold->second -= qty) == 0) held.erase(sold);
            continue;
        }
        const int64_t qty = 1 + rng_.below(50);
        fills.push_back({stock.symbol, stock.isin, std::nullopt, 'B', qty, stock.price});
        held[s] += qty;
    }
    return fills;
}

Fill Generator::index_fill(Date day, bool future, int min_days, char side, int64_t lots) {
    const bool bank = rng_.below(3) == 0;
    const std::string underlying = bank ? "BANKNIFTY" : "NIFTY";
    const Date expiry = contract_expiry(day, min_days);
    const Paise level = index_level(underlying, day);
    Contract contract{underlying, expiry, day, future, false, 0};
    std::string symbol;
    Paise unit = 0;
    if (future) {
        symbol = fmt::format("{}{}FUT", underlying, month_code(expiry));
        unit = level + level * (rng_.below(41) - 20) / 10000;
    } else {
        const Paise step = bank ? 10'000 : 5'000;
        // Rounds the level down to a whole step, then moves up to five steps either way. A NIFTY
        // level of 1'012'300 is 202 steps of 5'000, so strikes run from 985'000 to 1'035'000
        // paise, or 9850 to 10350 in the symbol.
        contract.strike = (level / step + rng_.below(11) - 5) * step;
        contract.call = rng_.below(2) == 0;
        symbol = fmt::format("{}{}{}{}", underlying, month_code(expiry), contract.strike / 100,
                             contract.call ? "CE" : "PE");
        unit = 2'000 + rng_.below(30'000);
    }
    // The symbol fixes underlying, expiry month, strike and kind, so a repeat is the same
    // contract. try_emplace keeps the first entry and thus the earliest first_traded, as days come
    // in order.
    contracts_.try_emplace(symbol, contract);
    return Fill{symbol, "", expiry, side, (bank ? 15 : 50) * lots, unit};
}

// Closes what is due before opening anything, so it can return more than rows fills when several
// closes fall together.
std::vector<Fill> Generator::fno_fills(size_t account, Date day, int64_t rows) {
    std::vector<Fill> fills;
    auto& swings = swings_[account];
    for (auto it = swings.begin(); it != swings.end();) {
        const Date expiry = *it->open.expiry;
        // A close_on at a weekend is served on the next weekday. A future left to expire stays
        // until its expiry has passed, then moves to expired_ without a fill, because its
        // settlement becomes a ledger entry and not a trade.
        if (it->to_expiry ? day > expiry : it->close_on <= day) {
            if (it->to_expiry) {
                expired_.push_back({account, it->open});
            } else {
                Fill close = it->open;
                close.side = close.side == 'B' ? 'S' : 'B';
                close.unit = close.unit + close.unit * (rng_.below(601) - 300) / 10000;
                fills.push_back(std::move(close));
            }
            it = swings.erase(it);
        } else {
            ++it;
        }
    }
    while (static_cast<int64_t>(fills.size()) < rows) {
        const int64_t left = rows - static_cast<int64_t>(fills.size());
        const bool future = rng_.below(10) < 3;
        const char side = rng_.below(2) == 0 ? 'B' : 'S';
        const int64_t lots = 1 + rng_.below(4);
        // One remaining row has no room for a pair, so it opens a swing even when two are open
        // already. Otherwise about 8 in 100 do, and only while fewer than two are open.
        if (left >= 2 && (rng_.below(100) >= 8 || swings.size() >= 2)) {
            // Opened and closed the same day.
            Fill open = index_fill(day, future, 0, side, lots);
            Fill close = open;
            close.side = side == 'B' ? 'S' : 'B';
            close.unit = open.unit + open.unit * (rng_.below(201) - 100) / 10000;
            fills.push_back(std::move(open));
            fills.push_back(std::move(close));
            continue;
        }
        // At least three days to expiry leave an option, closed by the day before expiry, a later
        // day to close on.
        Fill open = index_fill(day, future, 3, side, lots);
        const Date expiry = *open.expiry;
        Date close_on = add_days(day, 1 + static_cast<int>(rng_.below(20)));
        bool to_expiry = false;
        // Opened on 20 April 2020 with a draw of 14, close_on is 5 May, past the expiry of 30
        // April: a future runs to expiry, an option closes on the 29th.
        if (close_on >= expiry) {
            // Options are closed before they expire; futures run to expiry.
            if (future) {
                to_expiry = true;
            } else {
                close_on = add_days(expiry, -1);
            }
        }
        fills.push_back(open);
        swings.push_back(Swing{std::move(open), close_on, to_expiry});
    }
    return fills;
}

void Generator::add_settlement(size_t account, Date day, KeySegment segment, Paise amount) {
    const int64_t number = ++settlement_no_;
    const bool cash = segment == KeySegment::Cash;
    std::string particulars = number % 3 == 0
                                  ? fmt::format("Net obligation for Settlement Number: {}", number)
                                  : fmt::format("Net settlement for {}", number);
    ledger_.push_back(LedgerRow{account, day, static_cast<int64_t>(ledger_.size()),
                                std::move(particulars), cash ? "NSE-EQ" : "NSE-F&O", "Book Voucher",
                                amount});
}

void Generator::write_contract_note(size_t account, Date day, KeySegment segment,
                                    const std::vector<Fill>& fills) {
    const bool cash = segment == KeySegment::Cash;
    const std::string segment_text = cash ? "CASH" : "FNO";
    Database& db = book_.db;
    // The settlement number is the one add_settlement takes at the end of this method, so nothing
    // may settle in between, or note and ledger would disagree. One counter serves both prefixes,
    // so no note number repeats.
    check(db.execute("INSERT INTO contract_notes(broker_account_id,cn_no,trade_date,settlement_no) "
                     "VALUES(?1,?2,?3,?4)",
                     out_.accounts[account].broker_account_id,
                     fmt::format("{}{:05}", cash ? "EQ" : "FO", out_.contract_notes), iso_date(day),
                     std::to_string(settlement_no_ + 1)),
          "contract note");
    const int64_t cn_id = db.last_insert_rowid();
    ++out_.contract_notes;

    Paise turnover = 0;
    Paise flows = 0;
    Paise bought = 0;
    Paise sold = 0;
    for (const Fill& fill : fills) {
        ++trade_no_;
        check(db.execute(
                  "INSERT INTO trades(cn_id,segment,order_no,trade_no,trade_time,symbol,isin,"
                  "expiry,side,exchange,qty,brokerage,rate,net_total) "
                  "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,'0',?12,?13)",
                  cn_id, segment_text, fmt::format("O{}", trade_no_ / 2),
                  fmt::format("T{}", trade_no_),
                  fmt::format("{:02}:{:02}:{:02}", 9 + out_.note_trades % 6, 15 + trade_no_ % 45,
                              trade_no_ % 60),
                  fill.symbol, fill.isin,
                  fill.expiry ? std::optional<std::string>(iso_date(*fill.expiry)) : std::nullopt,
                  std::string(1, fill.side), cash ? "NSE" : "NFO", fill.qty, price_text(fill.unit),
                  fill.flow()),
              "trade");
        ++out_.note_trades;
        turnover += fill.value();
        flows += fill.flow();
        (fill.side == 'B' ? bought : sold) += fill.value();
    }
    const auto orders = static_cast<Paise>(fills.size());
    // ₹20 a fill or 0.03% of turnover, whichever is less. Two cash fills, 5'000'000 paise bought
    // and 5'000'000 sold, give brokerage 3'000, exchange 325, SEBI 10, IGST 600 on those three,
    // STT 5'000 on the sale and stamp 150 on the purchase: 9'085 in all. Each head is rounded
    // toward zero by itself, so net is summed from the rounded amounts.
    const Paise brokerage = std::min<Paise>(2'000 * orders, turnover * 3 / 10'000);
    const Paise exchange = turnover * (cash ? 325 : 500) / 10'000'000;
    const Paise sebi = turnover / 1'000'000;
    const std::array<std::pair<const char*, Paise>, 6> charges = {{
        {"BROKERAGE", -brokerage},
        {"EXCH", -exchange},
        {"SEBI", -sebi},
        {"IGST", -(brokerage + exchange + sebi) * 18 / 100},
        {"STT", -(cash ? sold / 1'000 : sold * 125 / 1'000'000)},
        {"STAMP", -(bought * 3 / 100'000)},
    }};
    Paise net = 0;
    auto charge = [&](const char* head, Paise amount) {
        // A head that rounds to zero gets no row, as SEBI does below a turnover of 1'000'000
        // paise.
        if (amount == 0) return;
        check(db.execute("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,?3,?4)",
                         cn_id, segment_text, head, amount),
              "charge");
    };
    for (const auto& [head, amount] : charges) {
        charge(head, amount);
        net += amount;
    }
    // A cash note has no row for its flows, so its charge rows reach NET only together with the
    // trades' net_total.
    if (cash) {
        net += flows;
    } else {
        // One note in eight keeps a few rupees of the MTM for charges the
        // broker nets there, which the flat day clears.
        const Paise payin =
            out_.contract_notes % 8 == 0 ? flows - (100 + rng_.below(4'900)) : flows;
        // The amount kept back is ₹1.00 to ₹49.99. The reduced figure goes into net too, so the
        // rows still sum to NET.
        charge("PAYIN", payin);
        net += payin;
    }
    charge("NET", net);
    add_settlement(account, day, segment, net);
}

// settle must be false for a slot with a contract note, which adds its own settlement; otherwise
// the day's money would be entered twice. When true, ₹20 plus 0.05% of turnover is taken off:
// 7'000 paise on 10'000'000.
void Generator::write_tradebook_rows(size_t account, Date day, KeySegment segment,
                                     const std::vector<Fill>& fills, bool settle) {
    const bool cash = segment == KeySegment::Cash;
    Paise turnover = 0;
    Paise flows = 0;
    for (const Fill& fill : fills) {
        ++trade_no_;
        check(book_.db.execute(
                  "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
                  "expiry,side,qty,price,trade_id,order_id,exec_time) "
                  "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                  out_.accounts[account].broker_account_id, iso_date(day), cash ? "CASH" : "FNO",
                  cash ? "NSE" : "NFO", fill.symbol, fill.isin,
                  fill.expiry ? std::optional<std::string>(iso_date(*fill.expiry)) : std::nullopt,
                  std::string(1, fill.side), fill.qty, price_text(fill.unit),
                  fmt::format("T{}", trade_no_), fmt::format("O{}", trade_no_ / 2),
                  fmt::format("{:02}:{:02}:{:02}", 9 + trade_no_ % 6, 15 + trade_no_ % 45,
                              trade_no_ % 60)),
              "trade-book row");
        ++out_.tradebook_rows;
        turnover += fill.value();
        flows += fill.flow();
    }
    // Without a contract note the ledger settles the day net of charges
    // close to what the rates give.
    if (settle) add_settlement(account, day, segment, flows - (2'000 + turnover * 5 / 10'000));
}

// The broker settles a future held to expiry at the final settlement price
// on the expiry: a long position is paid its value, a short one pays it.
// Futures still open at the end of the books expire later and are settled
// then too.
void Generator::settle_futures_at_expiry() {
    // Adds the positions still open to those fno_fills has moved to expired_, so a second call
    // would settle them twice. It runs after the last day, when the closes are known; a later
    // expiry uses the final close.
    for (size_t account = 0; account < swings_.size(); ++account) {
        for (const Swing& swing : swings_[account]) {
            if (swing.to_expiry) expired_.push_back({account, swing.open});
        }
    }
    for (const auto& [account, open] : expired_) {
        const Date expiry = *open.expiry;
        const Paise value = open.qty * index_level(contracts_.at(open.symbol).underlying, expiry);
        add_settlement(account, expiry, KeySegment::Fno, open.side == 'B' ? value : -value);
    }
}

void Generator::write_filler_lines(const std::vector<Date>& days) {
    // Counts the settlements already added, so it must follow them. If they reach ledger_lines by
    // themselves, the loop does not run and the ledger may be longer than asked.
    const int64_t wanted = shape_.ledger_lines - static_cast<int64_t>(ledger_.size());
    const auto accounts = static_cast<int64_t>(out_.accounts.size());
    for (int64_t k = 0; k < wanted; ++k) {
        const size_t account = static_cast<size_t>(k % accounts);
        // Spreads the lines evenly over the period; the index stays in range because k is below
        // wanted.
        const Date day = days[static_cast<size_t>(k * static_cast<int64_t>(days.size()) / wanted)];
        LedgerRow row{account, day, static_cast<int64_t>(ledger_.size()), "", "", "Journal", 0};
        // Each account goes through the five kinds in turn: with three accounts, k = 7 is account
        // 1 and kind 7 / 3 % 5 = 2, blocked margin.
        switch (k / accounts % 5) {
            case 0:
                row.particulars = "Funds added using UPI";
                row.vtype = "Bank Receipt";
                row.amount = 2'00'000'00 + rng_.below(3'00'000) * 100;
                break;
            case 1:
                row.particulars =
                    fmt::format("DP Charges for Sale of {}",
                                stocks_[static_cast<size_t>(k) % stocks_.size()].symbol);
                row.cost_center = "NSE-EQ";
                row.amount = -1'580;
                break;
            case 2:
                row.particulars = "Margin blocked for F&O positions";
                row.cost_center = "NSE-F&O";
                row.amount = -(50'000'00 + rng_.below(1'00'000) * 100);
                break;
            case 3:
                row.particulars = "Margin released for F&O positions";
                row.cost_center = "NSE-F&O";
                row.amount = 50'000'00;
                break;
            default:
                row.particulars = "Funds withdrawn";
                row.vtype = "Bank Payment";
                row.amount = -(1'00'000'00 + rng_.below(1'00'000) * 100);
                break;
        }
        ledger_.push_back(std::move(row));
    }
}

void Generator::write_ledger() {
    // Expiries and filler were appended after the daily rows, so balances are right only after
    // this sort. Each account starts at zero and numbers its lines from 1: a credit of 20'000'000
    // and then a charge of 1'580 leave 19'998'420.
    std::stable_sort(ledger_.begin(), ledger_.end(), [](const LedgerRow& a, const LedgerRow& b) {
        return std::tie(a.account, a.date, a.order) < std::tie(b.account, b.date, b.order);
    });
    std::vector<Paise> balances(out_.accounts.size(), 0);
    std::vector<int64_t> line_numbers(out_.accounts.size(), 0);
    for (const LedgerRow& row : ledger_) {
        balances[row.account] += row.amount;
        check(book_.db.execute(
                  "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                  "cost_center,vtype,debit,credit,balance,is_opening,source_file) "
                  "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,0,?10)",
                  out_.accounts[row.account].broker_account_id, ++line_numbers[row.account],
                  iso_date(row.date), row.particulars, row.cost_center, row.vtype,
                  row.amount < 0 ? -row.amount : 0, row.amount > 0 ? row.amount : 0,
                  balances[row.account], fmt::format("ledger-{}.csv", client_codes_[row.account])),
              "ledger line");
        ++out_.ledger_lines;
    }
}

void Generator::write_settlement_prices() {
    for (const auto& [symbol, contract] : contracts_) {
        auto price = [&](Date day) -> Paise {
            const Paise level = index_level(contract.underlying, day);
            // A future takes the index level itself, an option its intrinsic value plus ₹5, so
            // none is priced at zero: at 1'012'300 a call struck at 1'000'000 gives 12'800 and the
            // put 500.
            if (contract.future) return level;
            const Paise intrinsic =
                contract.call ? level - contract.strike : contract.strike - level;
            return std::max<Paise>(intrinsic, 0) + 500;
        };
        auto insert = [&](Date day) {
            auto added = check(book_.db.execute("INSERT OR IGNORE INTO deriv_prices(date,symbol,"
                                                "price,source) VALUES(?1,?2,?3,'NSE')",
                                                iso_date(day), symbol, price_text(price(day))),
                               "settlement price");
            out_.settlement_prices += added;
        };
        for (int year = 2021; year <= 2025; ++year) {
            const Date year_end = make_date(year, 3, 31);
            // Only a contract traded by 31 March and expiring later can be open across the year
            // end. An expiry on the day itself, as on Thursday 31 March 2022, is left out here; a
            // future gets that price below.
            if (contract.first_traded <= year_end && year_end < contract.expiry) insert(year_end);
        }
        if (contract.future) insert(contract.expiry);
    }
}

FiveYearBook Generator::run() {
    out_.first_year_start = make_date(2020, 4, 1);
    out_.last_year_start = make_date(2024, 4, 1);
    // The three accounts, and for each further set three more of the same
    // brokers under client codes of their own.
    std::vector<std::pair<std::string, std::string>> brokers;
    for (int64_t set = 0; set < std::max<int64_t>(shape_.account_sets, 1); ++set) {
        brokers.emplace_back("ZERODHA", fmt::format("AB{}", 1234 + set));
        brokers.emplace_back("FYERS", fmt::format("XY{}", 9876 - set));
        brokers.emplace_back("DHAN", fmt::format("DH{}", 4321 + set));
    }
    auto tx = check(book_.db.begin(), "begin");
    for (const auto& [broker, client] : brokers) {
        out_.accounts.push_back(
            check(find_or_create_broker_account(book_, broker, client), "broker account"));
        client_codes_.emplace_back(client);
    }
    holdings_.resize(brokers.size());
    swings_.resize(brokers.size());
    for (int s = 0; s < 20; ++s) {
        stocks_.push_back(Stock{fmt::format("STOCK{:02}", s),
                                fmt::format("INE{:05}A01{}", 100 + s, s % 10),
                                10'000 + rng_.below(300'000)});
    }

    std::vector<Date> days;
    for (Date day = out_.first_year_start; day < add_days(out_.last_year_start, 365);
         day = add_days(day, 1)) {
        if (is_weekday(day)) days.push_back(day);
    }
    // Every weekday, every account trades shares and index derivatives; the
    // contract notes are spread evenly over those (account, day, segment)
    // slots and the trade book covers the rest.
    const int64_t slots = static_cast<int64_t>(days.size() * brokers.size() * 2);
    // One account set gives 1'304 weekdays, 3 accounts and 2 segments, or 7'824 slots; more notes
    // than slots are cut to one each.
    const int64_t notes = std::min(shape_.contract_notes, slots);
    int64_t slot = 0;
    for (const Date day : days) {
        step_market(day);
        for (size_t account = 0; account < brokers.size(); ++account) {
            for (const KeySegment segment : {KeySegment::Cash, KeySegment::Fno}) {
                // True when the scaled count passes a whole number, which happens exactly notes
                // times: 3 notes over 10 slots fall on slots 3, 6 and 9.
                const bool note = (slot + 1) * notes / slots > slot * notes / slots;
                const bool last = slot + 1 == slots;
                // The trade book lists every trade, also those of the days a
                // contract note covers; the other days get as many rows as
                // keep the total on course, and the last one what is left.
                // With a note on every day (more notes asked for than there
                // are slots) the notes' days keep it on course themselves,
                // rather than leaving the whole rest to the last note.
                const int64_t behind =
                    (slot + 1) * shape_.tradebook_rows / slots - out_.tradebook_rows;
                ++slot;
                // No slot goes without trades, even when behind is zero or negative, so a low
                // tradebook_rows can be exceeded.
                const int64_t rows =
                    last   ? std::max<int64_t>(behind, 2)
                    : note ? std::max<int64_t>(notes == slots ? behind : 0, 2 + rng_.below(5))
                           : std::max<int64_t>(behind, 1);
                const std::vector<Fill> fills = segment == KeySegment::Cash
                                                    ? cash_fills(account, rows)
                                                    : fno_fills(account, day, rows);
                write_tradebook_rows(account, day, segment, fills, !note);
                if (note) write_contract_note(account, day, segment, fills);
            }
        }
    }
    // The order matters: expiries add ledger rows, the filler tops up what is then missing, and
    // only after that is the ledger sorted and written.
    settle_futures_at_expiry();
    write_filler_lines(days);
    write_ledger();
    write_settlement_prices();
    check(commit_book_transaction(std::move(tx)), "commit");
    return out_;
}

}  // namespace

// The start date equals first_year_start in run; change both together.
NewAccountRequest five_year_book_request() {
    return book_request("Five years", false, "ABCDE1234F", make_date(2020, 4, 1));
}

FiveYearBook write_five_year_book(Book& book, const FiveYearBookShape& shape) {
    // The generator's counters, holdings and ledger are never reset, so each call needs a fresh
    // one.
    return Generator(book, shape).run();
}

Book make_five_year_kit_book(std::string_view name, int64_t tradebook_rows, int64_t contract_notes,
                             int64_t ledger_lines) {
    NewAccountRequest request = five_year_book_request();
    request.name = std::string(name);
    Book book = make_book(request);
    // Without trade rows nothing is generated, and contract_notes and ledger_lines are ignored.
    if (tradebook_rows > 0) {
        FiveYearBookShape kit;
        kit.tradebook_rows = tradebook_rows;
        kit.contract_notes = contract_notes;
        kit.ledger_lines = ledger_lines;
        write_five_year_book(book, kit);
    }
    return book;
}

}  // namespace qm::test
