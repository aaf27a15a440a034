/*
 * Creates accounts, saved brokers, broker accounts and issues in a freshly seeded trader's book,
 * then reads the tables back with plain SQL to see what was really stored. The tests share one
 * fixture, which holds a temporary data folder and a book opened inside it, so each test starts
 * from the seeded chart and sees no other test's rows. Refused calls are checked by their error
 * text, and in places by row counts, so that a refusal which still wrote something would show.
 */
#include "db/accounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "db/issues.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

class BookAccounts : public ::testing::Test {
  protected:
    // The book is made here and not in a constructor, because data_ must already be in place when
    // make_book writes its file. The request asks for a trader's book, which decides the seeded
    // accounts that the counts below rely on.
    void SetUp() override {
        book_.emplace(
            test::make_book(test::book_request("Accounts", true, "", year{2023} / 4 / 1)));
    }

    Book& book() { return *book_; }

    // The query result has two layers: the outer one tells whether the query ran, the inner one
    // whether it gave a row. On failure -1 is returned, a value no COUNT can give, so a later
    // comparison fails instead of reading an empty result. The table name is joined into the SQL
    // because SQLite cannot bind identifiers as parameters.
    int64_t count(const std::string& table) {
        auto n = book().db.query_one<int64_t>("SELECT COUNT(*) FROM " + table);
        EXPECT_TRUE(n && *n);
        return n && *n ? **n : -1;
    }

    // Group ids are looked up by name so that the tests do not depend on the order of seeding. A
    // missing group records a failure and gives -1, and the test runs on, since EXPECT does not
    // stop it.
    int64_t group_id(const std::string& name) {
        auto id = book().db.query_one<int64_t>("SELECT id FROM groups WHERE name=?1", name);
        EXPECT_TRUE(id && *id) << name;
        return id && *id ? **id : -1;
    }

    // Declared before book_, so it is destroyed after it: the database is closed before its folder
    // object goes away. Swapping the two fields would reverse that.
    test::TempDataFolder data_;
    std::optional<Book> book_;
};

TEST_F(BookAccounts, CreateAccountTrimsTheNameAndRefusesBlankOrTakenNames) {
    int64_t banks = group_id("Bank Accounts");
    auto made = create_account(book(), "  Savings Bank \t", banks);
    ASSERT_TRUE(made) << made.error();
    // The code column is read as an optional because an account made by hand has NULL there, not
    // an empty text.
    auto stored = book().db.query_one<std::tuple<std::string, int64_t, std::optional<std::string>>>(
        "SELECT name, group_id, code FROM accounts WHERE id=?1", *made);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, std::make_tuple(std::string("Savings Bank"), banks, std::nullopt));

    auto blank = create_account(book(), "   ", banks);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "account name is empty");

    // The first three names are taken: "Cash" is seeded, "CASH" differs from it only in case, and
    // "savings bank" matches the account created above. "Orphan" is a free name and fails only
    // because no group has id 9999.
    struct Case {
        const char* name;
        int64_t group;
    } refused[] = {{"Cash", banks}, {"CASH", banks}, {"savings bank", banks}, {"Orphan", 9999}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto added = create_account(book(), c.name, c.group);
        ASSERT_FALSE(added);
        EXPECT_TRUE(added.error().starts_with("could not add account: ")) << added.error();
        // The prefix alone would not tell the user what went wrong, so some reason must follow it.
        EXPECT_GT(added.error().size(), std::string("could not add account: ").size());
    }
}

TEST_F(BookAccounts, SystemAccountsAreFoundByCode) {
    // CASH is the code here, not the name; the name is read back separately to show that the id
    // belongs to the right account.
    auto cash = find_account_id_by_code(book(), "CASH");
    ASSERT_TRUE(cash) << cash.error();
    auto name = book().db.query_one<std::string>("SELECT name FROM accounts WHERE id=?1", *cash);
    ASSERT_TRUE(name && *name);
    EXPECT_EQ(**name, "Cash");

    auto missing = find_account_id_by_code(book(), "GAIN_LT");  // only an investor's book has it
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "system account GAIN_LT missing");
}

TEST_F(BookAccounts, ChartIsOrderedByNatureGroupSortAndName) {
    // The small first letter is deliberate. In byte order "a" (97) comes after "A" (65) and "F"
    // (70), so this account would land last in its group; it comes first only when case is
    // ignored.
    ASSERT_TRUE(create_account(book(), "aardvark Advances", group_id("Current Assets")));
    auto chart = list_chart_of_accounts(book());
    ASSERT_TRUE(chart) << chart.error();
    ASSERT_EQ(chart->size(), 33u);  // 32 seeded accounts of a trader's book and one more

    // Assets first, and within them Investments (sort 10) before the rest.
    EXPECT_EQ(chart->front().account_name, "Investments - Mutual Funds");
    EXPECT_EQ(chart->front().group_name, "Investments");
    EXPECT_EQ(chart->front().group_nature, "A");
    EXPECT_EQ(chart->front().account_code, "INV_MF");

    // Neighbouring equal natures are folded into one entry. If the chart went back to a nature
    // after leaving it, that nature would appear twice, so the comparison checks grouping as well
    // as order.
    std::vector<std::string> natures;
    for (const ChartAccountRow& row : *chart) {
        if (natures.empty() || natures.back() != row.group_nature)
            natures.push_back(row.group_nature);
    }
    EXPECT_EQ(natures, (std::vector<std::string>{"A", "E", "I", "L"}));

    // Within Current Assets the names sort without regard to case; the
    // hand-made account has no code.
    std::vector<std::string> current;
    for (const ChartAccountRow& row : *chart) {
        if (row.group_name == "Current Assets") current.push_back(row.account_name);
    }
    EXPECT_EQ(current, (std::vector<std::string>{
                           "aardvark Advances", "Application Money - Pending Allotment",
                           "F&O Open Positions", "Futures MTM (Open Positions)"}));
    // The stored code is NULL, and the chart row carries it as an empty string.
    for (const ChartAccountRow& row : *chart) {
        if (row.account_name == "aardvark Advances") {
            EXPECT_EQ(row.account_code, "");
        }
    }
}

TEST_F(BookAccounts, SavedBrokersAreKeptOncePerBrokerAndClient) {
    // Spaces are trimmed and letters raised before storing, so "  ab1234 " becomes "AB1234" and
    // the next call is a duplicate.
    ASSERT_TRUE(add_saved_broker(book(), "ZERODHA", "  ab1234 "));
    auto again = add_saved_broker(book(), "ZERODHA", "AB1234");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "this broker and client ID is already saved");

    // An empty client ID is accepted, but just once per broker: " " trims down to the same empty
    // value and is refused.
    ASSERT_TRUE(add_saved_broker(book(), "ZERODHA", ""));
    auto empty_again = add_saved_broker(book(), "ZERODHA", " ");
    ASSERT_FALSE(empty_again);
    EXPECT_EQ(empty_again.error(), "this broker and client ID is already saved");
    // Upper case in full, not only for ASCII letters.
    ASSERT_TRUE(add_saved_broker(book(), "DHAN", "x\u00e99"));

    auto saved = list_saved_brokers(book());
    ASSERT_TRUE(saved) << saved.error();
    // Three of the five attempts were stored. They come back by broker and then by client code,
    // with the empty code first, although DHAN was added last.
    ASSERT_EQ(saved->size(), 3u);
    EXPECT_EQ((*saved)[0].broker, "DHAN");
    EXPECT_EQ((*saved)[0].client_code, "X\u00c99");
    EXPECT_EQ((*saved)[1].client_code, "");
    EXPECT_EQ((*saved)[2].client_code, "AB1234");

    ASSERT_TRUE(delete_saved_broker(book(), (*saved)[0].id));
    ASSERT_TRUE(delete_saved_broker(book(), 424242));  // unknown ids are no error
    auto left = list_saved_brokers(book());
    ASSERT_TRUE(left);
    // Whole rows are compared, ids included, so the two remaining entries must be untouched by
    // both deletes.
    EXPECT_EQ(*left, (std::vector<SavedBrokerRow>{(*saved)[1], (*saved)[2]}));
}

TEST_F(BookAccounts, BrokerAccountsAreCreatedOnceWithTheirLedgerAccount) {
    // The ledger name is the broker code with its first character kept and the rest in lower case,
    // then " - " and the client code. "5PAISA" gives "5paisa" because a digit has no case, and "ab
    // 7" is not raised to capitals as a saved broker's code would be.
    struct Case {
        const char* broker;
        const char* client;
        const char* ledger_name;
    } cases[] = {
        {"ZERODHA", "AB1234", "Zerodha - AB1234"},
        {"ANGELONE", "X1", "Angelone - X1"},
        {"5PAISA", "ab 7", "5paisa - ab 7"},  // both texts are used as given
    };
    int64_t broker_group = group_id("Broker Accounts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broker);
        auto first = find_or_create_broker_account(book(), c.broker, c.client);
        ASSERT_TRUE(first) << first.error();
        auto ledger = book().db.query_one<std::tuple<std::string, int64_t>>(
            "SELECT name, group_id FROM accounts WHERE id=?1", first->account_id);
        ASSERT_TRUE(ledger && *ledger);
        EXPECT_EQ(**ledger, std::make_tuple(std::string(c.ledger_name), broker_group));

        // Counted between the two calls, so the second call is shown to find the existing pair and
        // not add another ledger account.
        int64_t accounts_before = count("accounts");
        auto second = find_or_create_broker_account(book(), c.broker, c.client);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(count("accounts"), accounts_before);
    }

    auto listed = list_broker_accounts(book());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    // Sorted by broker code and not by creation, which went the other way round; the digit in
    // "5PAISA" sorts before letters.
    EXPECT_EQ((*listed)[0].broker, "5PAISA");
    EXPECT_EQ((*listed)[1].broker, "ANGELONE");
    EXPECT_EQ((*listed)[2].broker, "ZERODHA");
    EXPECT_EQ((*listed)[2].client_code, "AB1234");
}

TEST_F(BookAccounts, BrokerAccountCreationRefusesBadCodesAndTakenNames) {
    int64_t accounts_before = count("accounts");
    auto empty = find_or_create_broker_account(book(), "", "AB1234");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "broker code is empty");
    // "É" takes bytes outside ASCII in UTF-8, and the message repeats the code as it was given.
    auto wide = find_or_create_broker_account(book(), "ÉTOILE", "AB1234");
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "broker code is not plain ASCII: ÉTOILE");

    // A hand-made account already bears the name the broker account needs.
    ASSERT_TRUE(create_account(book(), "fyers - FY1", group_id("Bank Accounts")));
    // The ledger account would be called "Fyers - FY1", which clashes with "fyers - FY1" because
    // account names are unique without regard to case.
    auto taken = find_or_create_broker_account(book(), "FYERS", "FY1");
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().starts_with("could not add account: ")) << taken.error();

    // The one extra row is the hand-made account. With no row in broker_accounts either, the
    // failed calls left no half-made pair behind.
    EXPECT_EQ(count("accounts"), accounts_before + 1);
    EXPECT_EQ(count("broker_accounts"), 0);
}

TEST_F(BookAccounts, IssuesStoreTheirDateOrNull) {
    ASSERT_TRUE(add_issue(book(), std::nullopt, "INFO", "no date"));
    ASSERT_TRUE(add_issue(book(), year{2024} / 5 / 9, "WARN", "dated"));
    // Reading by id gives the rows in the order they were added. The date is stored as text with
    // month and day padded, so 9 May 2024 becomes "2024-05-09", while a missing date stays NULL.
    auto rows =
        book().db.query_all<std::tuple<std::optional<std::string>, std::string, std::string>>(
            "SELECT date, severity, message FROM issues ORDER BY id");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<std::tuple<std::optional<std::string>, std::string, std::string>>{
                         {std::nullopt, "INFO", "no date"}, {"2024-05-09", "WARN", "dated"}}));
}

}  // namespace
}  // namespace qm
