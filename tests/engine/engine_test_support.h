// Raw rows and whole-table snapshots for the tests of the rebuild engine.
// Helpers throw std::runtime_error on a database error, which fails the test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/accounts.h"
#include "db/book.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "money/money.h"

namespace qm::test {

// Every row of a query, each row as its column values joined by " | "
// (NULL written as "NULL").
std::vector<std::string> query_rows(Database& db, std::string_view sql);

// One integer of a query.
int64_t query_int(Database& db, std::string_view sql);

// The vouchers whose lines do not sum to zero, each as "id | narration |
// sum of its lines".
std::vector<std::string> unbalanced_vouchers(Book& book);

// The tables a rebuild writes, plus the chart of accounts and the round
// trips, each as its rows in id order.
using BookSnapshot = std::map<std::string, std::vector<std::string>>;
BookSnapshot snapshot_books(Book& book);

// Sets sold_out_on of every lot as its sales give it: the earliest sale
// date by which they took every unit (NULL while any is left), but for
// treasury bills redeemed through the ledger, which the rebuild leaves
// unmarked. For the books of the reference walks, which wrote lots before
// the rebuild kept that date.
void mark_lots_sold_out_by_their_sales(Book& book);

BrokerAccountIds add_broker_account(Book& book, std::string_view broker,
                                    std::string_view client_code);

void add_opening_lot(Book& book, std::string_view isin, std::string_view symbol, int64_t qty,
                     std::string_view acq_date, Paise cost, std::string_view client_code);

// One broker_ledger row; debit and credit in paise.
void add_ledger_line(Book& book, int64_t broker_account_id, int64_t line_no,
                     std::optional<std::string> date, std::string_view particulars, Paise debit,
                     Paise credit, Paise balance, int is_opening);

// Writes broker_ledger rows of one broker account with every column the
// rebuild's readers use. Each line's balance is its line number, so that
// lines alike in everything else pass the ledger's duplicate check.
class LedgerWriter {
  public:
    LedgerWriter(Book& book, int64_t broker_account_id)
        : book_(book), account_(broker_account_id) {}

    // One ordinary line; returns its id. Amounts in paise.
    int64_t line(std::optional<std::string> date, std::string_view particulars, Paise debit,
                 Paise credit, std::string_view cost_center = "",
                 std::string_view vtype = "Journal Entry");

  private:
    Book& book_;
    int64_t account_;
    int64_t line_no_ = 0;
};

// Puts a temporary view named after the table in front of it, adding one
// row given as its column values (in table order), so that a test can hand
// a reader a value that does not read or make the database itself fail
// while stepping.
void shadow_table(Book& book, std::string_view table, std::string_view extra_row);

// Puts a temporary view named broker_ledger in front of the table, adding
// one row given as its 13 column values, so that a test can hand the
// readers a value that does not read or make the database itself fail
// while stepping.
void shadow_ledger(Book& book, const std::string& extra_row);

// A row for shadow_ledger of broker account 1 dated 2025-03-02 whose
// particulars are a BLOB: it does not convert.
inline constexpr std::string_view UNREADABLE_LEDGER_ROW =
    "99, 1, 1, '2025-03-02', X'00', 'STARMF', 'Journal Entry', 5, 0, 0, 0, '', NULL";
// A row for shadow_ledger whose date is computed by abs() of the lowest
// 64-bit integer: stepping onto it fails with "integer overflow".
inline constexpr std::string_view FAILING_LEDGER_ROW =
    "99, 1, 1, CAST(abs(-9223372036854775807 - 1) AS TEXT), 'x', 'STARMF', 'Journal Entry', "
    "5, 0, 0, 0, '', NULL";

// A manual voucher moving the amount from CAPITAL to BANK.
int64_t add_manual_voucher(Book& book, Date date, Paise amount);

// Runs body with a context of the book inside a transaction that is rolled
// back afterwards, so a test can call one stage and look at what it wrote.
void with_rebuild_context(Book& book, const std::function<void(RebuildContext&)>& body);

// Rebuilds the book with the old stages and then as the rebuild does now,
// and checks both end alike: the same summary and every table the same,
// or the same error, which is then `error`. True when both rebuilt.
bool rebuilds_as_the_old_stages(Book& book, const RebuildStages& old_stages,
                                std::string_view error);

}  // namespace qm::test
