// A test book for the performance pages: installed in an App (so the
// install's rebuild has run), then given round_trips, trade_plans,
// risk_rules and broker-ledger rows by SQL. Helpers throw on a database
// error, which fails the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "money/money.h"
#include "score/score_types.h"
#include "support/temp_data_folder.h"

namespace qm::test {

// One round_trips row; the defaults are a long delivery trip of 10 shares
// bought for 10,000.00 and sold for 11,000.00.
struct TripRow {
    std::string key = "T1";
    int64_t broker_account_id = 0;  // 0: the book's first broker account
    std::string broker = "ZERODHA AB1234";
    std::string segment = "CASH";
    std::string product = "Delivery";
    std::string symbol = "INFY";
    std::string side = "L";
    std::string entry_date = "2024-05-02";
    std::string entry_time = {};
    std::string exit_date = "2024-05-10";
    std::string exit_time = {};
    int64_t max_qty = 10;
    int64_t buy_qty = 10;
    Paise buy_value = 1'000'000;
    int64_t sell_qty = 10;
    Paise sell_value = 1'100'000;
    Paise charges = 0;
    std::string excluded = {};
};

class ScoreBook {
  public:
    // A new book (broker account ZERODHA AB1234) installed in the App.
    ScoreBook();

    App& app() { return app_; }
    Database& db() { return app_.book->db; }

    // The broker account's id, made when missing.
    int64_t account(std::string_view broker, std::string_view client);
    int64_t first_account() const { return first_account_; }

    void add_trip(TripRow row);
    // A broker-ledger debit of the account.
    void add_ledger_debit(int64_t broker_account_id, std::string_view date,
                          std::string_view particulars, Paise debit);
    // A voucher with one line of amount 0: the voucher lines' stamp moves.
    void add_voucher_line();

    // read_closed_trades of the book, throwing on error.
    std::vector<ClosedTrade> trades();
    // score_round_trips over trades().
    std::vector<ScoredTrade> scored();

  private:
    TempDataFolder folder_;
    App app_;
    int64_t first_account_ = 0;
    int64_t line_no_ = 0;
};

// The scored trade of the key; throws when it is not in the list.
const ScoredTrade& scored_of(const std::vector<ScoredTrade>& scored, std::string_view key);
bool has_key(const std::vector<ScoredTrade>& scored, std::string_view key);

}  // namespace qm::test
