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
#include "engine/rebuild_context.h"
#include "money/money.h"

namespace qm::test {

// Every row of a query, each row as its column values joined by " | "
// (NULL written as "NULL").
std::vector<std::string> query_rows(Database& db, std::string_view sql);

// One integer of a query.
int64_t query_int(Database& db, std::string_view sql);

// The tables a rebuild writes, plus the chart of accounts and the round
// trips, each as its rows in id order.
using BookSnapshot = std::map<std::string, std::vector<std::string>>;
BookSnapshot snapshot_books(Book& book);

BrokerAccountIds add_broker_account(Book& book, std::string_view broker,
                                    std::string_view client_code);

void add_opening_lot(Book& book, std::string_view isin, std::string_view symbol, int64_t qty,
                     std::string_view acq_date, Paise cost, std::string_view client_code);

// One broker_ledger row; debit and credit in paise.
void add_ledger_line(Book& book, int64_t broker_account_id, int64_t line_no,
                     std::optional<std::string> date, std::string_view particulars, Paise debit,
                     Paise credit, Paise balance, int is_opening);

// A manual voucher moving the amount from CAPITAL to BANK.
int64_t add_manual_voucher(Book& book, Date date, Paise amount);

// Runs body with a context of the book inside a transaction that is rolled
// back afterwards, so a test can call one stage and look at what it wrote.
void with_rebuild_context(Book& book, const std::function<void(RebuildContext&)>& body);

}  // namespace qm::test
