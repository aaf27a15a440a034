// The chart of accounts, the saved brokers and the broker accounts of an
// open book: the one place their SQL lives. None of these opens a
// transaction; a caller that needs several writes to stand or fall together
// wraps them in its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/book.h"
#include "result.h"

namespace qm {

// One account of the chart with its group.
struct ChartAccountRow {
    int64_t account_id = 0;
    std::string account_name;
    std::string group_name;
    std::string group_nature;  // "A", "L", "I" or "E"
    std::string account_code;  // empty for an account without code
    bool operator==(const ChartAccountRow&) const = default;
};

// One saved_brokers row.
struct SavedBrokerRow {
    int64_t id = 0;
    std::string broker;
    std::string client_code;
    bool operator==(const SavedBrokerRow&) const = default;
};

// One broker_accounts row.
struct BrokerAccountRow {
    int64_t id = 0;
    std::string broker;
    std::string client_code;
    int64_t account_id = 0;
    bool operator==(const BrokerAccountRow&) const = default;
};

// The two ids find_or_create_broker_account gives.
struct BrokerAccountIds {
    int64_t broker_account_id = 0;  // broker_accounts.id
    int64_t account_id = 0;         // its ledger account, accounts.id
    bool operator==(const BrokerAccountIds&) const = default;
};

// Adds an account without code to a group; the name is trimmed. Fails with
// "account name is empty", or "could not add account: {}" with the
// database's message (a name already used in any ASCII case, no such group).
Result<int64_t> create_account(Book& book, std::string_view name, int64_t group_id);

// The id of the account with a system code; fails with
// "system account {} missing".
Result<int64_t> find_account_id_by_code(Book& book, std::string_view code);

// Every account with its group, by group nature (A, E, I, L), group sort
// and account name.
Result<std::vector<ChartAccountRow>> list_chart_of_accounts(Book& book);

// Saves a broker and client code (trimmed, upper case; the broker code as
// given). Fails with "this broker and client ID is already saved".
Status add_saved_broker(Book& book, std::string_view broker, std::string_view client_code);

// The saved brokers by broker and client code.
Result<std::vector<SavedBrokerRow>> list_saved_brokers(Book& book);

// Forgets a saved broker; an unknown id is no error. The broker account and
// everything imported for it stay.
Status delete_saved_broker(Book& book, int64_t id);

// The broker account for a broker and client code (both used as given),
// created on first use together with its ledger account "Zerodha - AB1234"
// in group Broker Accounts. Fails on an empty or non-ASCII broker code.
// Without a transaction of the caller's, a failure after the ledger account
// was made leaves that account in place.
Result<BrokerAccountIds> find_or_create_broker_account(Book& book, std::string_view broker,
                                                       std::string_view client_code);

// The broker accounts by broker and client code.
Result<std::vector<BrokerAccountRow>> list_broker_accounts(Book& book);

}  // namespace qm
