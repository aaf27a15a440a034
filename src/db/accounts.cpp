/*
 * Reads and writes the accounts, saved_brokers and broker_accounts tables through the book's one
 * database connection. Writers check or normalise their text first, then turn a database error or
 * an unexpected row count into a failure message; the list functions copy rows into the header's
 * structs in the order the SQL gives. Saved brokers and broker accounts are separate tables, and
 * nothing here carries a row from one to the other. The longest path is finding or creating a
 * broker account, which goes through create_account for its ledger account.
 */
#include "db/accounts.h"

#include <fmt/format.h>

#include <tuple>

#include "db/row_collectors.h"
#include "text/text.h"

namespace qm {

Result<int64_t> create_account(Book& book, std::string_view name, int64_t group_id) {
    std::string_view trimmed = trim(name);
    if (trimmed.empty()) return fail("account name is empty");
    auto inserted =
        book.db.execute("INSERT INTO accounts(name,group_id) VALUES(?1,?2)", trimmed, group_id);
    if (!inserted) return fail(fmt::format("could not add account: {}", inserted.error()));
    // Holds the new id only until the next insert on this connection, so it is read straight after
    // the insert.
    return book.db.last_insert_rowid();
}

Result<int64_t> find_account_id_by_code(Book& book, std::string_view code) {
    auto id = book.db.query_one<int64_t>("SELECT id FROM accounts WHERE code=?1", code);
    // A failed query and an absent row end in the same message, so the database's own error text
    // is lost here.
    if (!id || !*id) return fail(fmt::format("system account {} missing", code));
    return **id;
}

Result<std::vector<ChartAccountRow>> list_chart_of_accounts(Book& book) {
    // The inner join leaves out an account whose group_id matches no group. IFNULL is needed
    // because the code is read into a plain string.
    auto rows =
        book.db.query_all<std::tuple<int64_t, std::string, std::string, std::string, std::string>>(
            "SELECT a.id, a.name, g.name, g.nature, IFNULL(a.code,'') FROM accounts a\n"
            "                 JOIN groups g ON g.id=a.group_id ORDER BY g.nature, g.sort, a.name");
    if (!rows) return fail(std::move(rows).error());
    std::vector<ChartAccountRow> chart;
    chart.reserve(rows->size());
    for (auto& [id, name, group, nature, code] : *rows) {
        chart.push_back(
            {id, std::move(name), std::move(group), std::move(nature), std::move(code)});
    }
    return chart;
}

Status add_saved_broker(Book& book, std::string_view broker, std::string_view client_code) {
    // Only the client code is normalised: " ab12 " is stored as "AB12", while the broker is stored
    // untouched.
    std::string client = to_upper_unicode(trim(client_code));
    auto inserted = book.db.execute(
        "INSERT OR IGNORE INTO saved_brokers(broker, client_code) VALUES(?1, ?2)", broker, client);
    if (!inserted) return fail(std::move(inserted).error());
    // OR IGNORE turns a duplicate into zero inserted rows instead of an error, so the count is
    // what reveals it.
    if (*inserted == 0) return fail("this broker and client ID is already saved");
    return {};
}

Result<std::vector<SavedBrokerRow>> list_saved_brokers(Book& book) {
    auto st = book.db.prepare_cached(
        "SELECT id, broker, client_code FROM saved_brokers ORDER BY broker, client_code");
    if (!st) return fail(std::move(st).error());
    auto rows = collect_id_two_text_rows(*st);
    if (!rows) return fail(std::move(rows).error());
    std::vector<SavedBrokerRow> saved;
    saved.reserve(rows->size());
    for (auto& [id, broker, client] : *rows) {
        saved.push_back({id, std::move(broker), std::move(client)});
    }
    return saved;
}

Status delete_saved_broker(Book& book, int64_t id) {
    auto deleted = book.db.execute("DELETE FROM saved_brokers WHERE id=?1", id);
    if (!deleted) return fail(std::move(deleted).error());
    return {};
}

Result<BrokerAccountIds> find_or_create_broker_account(Book& book, std::string_view broker,
                                                       std::string_view client_code) {
    // The ledger account's name is cut from the code byte by byte.
    if (broker.empty()) return fail("broker code is empty");
    if (!is_ascii(broker)) return fail(fmt::format("broker code is not plain ASCII: {}", broker));

    auto found = book.db.query_one<std::tuple<int64_t, int64_t>>(
        "SELECT id, account_id FROM broker_accounts WHERE broker=?1 AND client_code=?2", broker,
        client_code);
    if (!found) return fail(std::move(found).error());
    if (*found) return BrokerAccountIds{std::get<0>(**found), std::get<1>(**found)};

    // Keeps the first byte and lowers the rest: broker "ABCD" with client "X1" gives "Abcd - X1".
    std::string name = fmt::format("{}{} - {}", broker.substr(0, 1),
                                   to_lower_ascii(broker.substr(1)), client_code);
    // The group is looked up by its name, so renaming it in the book would make new broker
    // accounts fail.
    auto group = book.db.query_one<int64_t>("SELECT id FROM groups WHERE name='Broker Accounts'");
    if (!group) return fail(std::move(group).error());
    if (!*group) return fail("account group Broker Accounts missing");

    // The ledger account comes first because the broker_accounts row stores its id.
    auto account_id = create_account(book, name, **group);
    if (!account_id) return fail(std::move(account_id).error());

    auto inserted = book.db.execute(
        "INSERT INTO broker_accounts(broker,client_code,account_id) VALUES(?1,?2,?3)", broker,
        client_code, *account_id);
    if (!inserted) return fail(std::move(inserted).error());
    // By now the last rowid is that of the broker_accounts row; the ledger account's id was kept
    // from before the second insert.
    return BrokerAccountIds{book.db.last_insert_rowid(), *account_id};
}

Result<std::vector<BrokerAccountRow>> list_broker_accounts(Book& book) {
    auto st = book.db.prepare_cached(
        "SELECT id, broker, client_code, account_id FROM broker_accounts ORDER BY broker, "
        "client_code");
    if (!st) return fail(std::move(st).error());
    auto rows = collect_id_two_text_id_rows(*st);
    if (!rows) return fail(std::move(rows).error());
    std::vector<BrokerAccountRow> accounts;
    accounts.reserve(rows->size());
    for (auto& [id, broker, client, account_id] : *rows) {
        accounts.push_back({id, std::move(broker), std::move(client), account_id});
    }
    return accounts;
}

}  // namespace qm
