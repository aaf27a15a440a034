/*
 * Gives score tests a book inside an App and writes rows straight into its tables, so a round trip
 * needs no contract note behind it. The constructor installs the book and opens the account that
 * trips fall back on. Trips and ledger lines do not touch the voucher lines, so the App's loaded
 * list notices them only after a voucher line is added, while trades() and scored() read the
 * tables afresh each time.
 */
#include "score/score_book.h"

#include <stdexcept>

#include "db/accounts.h"
#include "score/closed_trades.h"
#include "score/trade_scoring.h"
#include "support/book_builder.h"
#include "support/must.h"

namespace qm::test {

ScoreBook::ScoreBook() {
    // Must come first: account() works on the installed book.
    install_book(app_, make_book());
    first_account_ = account("ZERODHA", "AB1234");
}

int64_t ScoreBook::account(std::string_view broker, std::string_view client) {
    return must(find_or_create_broker_account(*app_.book, broker, client), "broker account")
        .broker_account_id;
}

void ScoreBook::add_trip(TripRow row) {
    // The row is the function's own copy, so filling in the account leaves the caller's as it was.
    if (row.broker_account_id == 0) row.broker_account_id = first_account_;
    must(db().execute(
             "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,side,"
             "entry_date,entry_time,exit_date,exit_time,max_qty,buy_qty,buy_value,sell_qty,"
             "sell_value,charges,excluded) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
             row.key, row.broker_account_id, row.broker, row.segment, row.product, row.symbol,
             row.side, row.entry_date, row.entry_time, row.exit_date, row.exit_time, row.max_qty,
             row.buy_qty, row.buy_value, row.sell_qty, row.sell_value, row.charges, row.excluded),
         "round trip");
}

void ScoreBook::add_ledger_debit(int64_t broker_account_id, std::string_view date,
                                 std::string_view particulars, Paise debit) {
    // One counter for all accounts. Its number is also bound as the balance.
    ++line_no_;
    must(db().execute("INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                      "cost_center,vtype,debit,credit,balance) VALUES(?1,?2,?3,?4,'','',?5,0,?2)",
                      broker_account_id, line_no_, date, particulars, debit),
         "ledger line");
}

void ScoreBook::add_voucher_line() {
    must(db().execute("INSERT INTO vouchers(date,vtype) VALUES('2024-06-01','Journal')"),
         "voucher");
    // Read before the next insert, which would replace it.
    const int64_t voucher = db().last_insert_rowid();
    // An amount of zero keeps the voucher balanced.
    must(db().execute("INSERT INTO voucher_lines(voucher_id,account_id,amount) "
                      "VALUES(?1,(SELECT MIN(id) FROM accounts),0)",
                      voucher),
         "voucher line");
}

std::vector<ClosedTrade> ScoreBook::trades() {
    return must(read_closed_trades(*app_.book), "closed trades");
}

std::vector<ScoredTrade> ScoreBook::scored() {
    const std::vector<ClosedTrade> loaded = trades();
    return score_round_trips(*app_.book, loaded);
}

// The result refers into the given list, which must outlive it. A missing key throws, so no test
// goes on with a wrong trade.
const ScoredTrade& scored_of(const std::vector<ScoredTrade>& scored, std::string_view key) {
    for (const ScoredTrade& trade : scored) {
        if (trade.key == key) return trade;
    }
    throw std::runtime_error("no scored trade " + std::string(key));
}

bool has_key(const std::vector<ScoredTrade>& scored, std::string_view key) {
    for (const ScoredTrade& trade : scored) {
        if (trade.key == key) return true;
    }
    return false;
}

}  // namespace qm::test
