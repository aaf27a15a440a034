// Trade-book rows for the tests of the trade-book stages: the stored
// columns of one row, read through the stage's own parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "charges/trade_note.h"

namespace qm {
struct Book;
}

namespace qm::test {

// One tradebook row as stored, joined with its broker account.
struct TradebookRowSpec {
    std::string symbol;
    std::string side = "B";
    int64_t qty = 0;
    std::string price = "0";
    std::string trade_date = "2024-12-26";
    std::string segment = "FNO";
    std::optional<std::string> expiry = std::nullopt;
    std::string exchange = "NFO";
    std::string trade_id = "1";
    bool off_market = false;
    int64_t broker_account_id = 1;
    int64_t ledger_account_id = 101;
    std::string client_code = "AB1234";
    std::string isin = "";
};

// The row read by parse_tradebook_row, broker ZERODHA; throws
// std::runtime_error (which fails the test) when the parser rejects it.
TradebookTrade tradebook_trade(const TradebookRowSpec& wanted);

// Stores the row in the book's trade book under its broker account (whose
// own client code and ledger account then apply); its order id is "O" and
// the trade id, its execution time 10:00:00. Throws std::runtime_error on a
// database error.
void add_tradebook_row(Book& book, const TradebookRowSpec& wanted);

}  // namespace qm::test
