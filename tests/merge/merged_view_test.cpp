/*
 * Merges two small books into one read-only view and checks what becomes of their rows, settings
 * and errors. The fixture writes both member files with the same small ids, so a row that is not
 * moved into its member's range would collide or point at the other member's data. Most tests
 * merge with a rebuild that does nothing, which keeps the handwritten derived rows; one runs the
 * real rebuild, and others pass callbacks that fail or count. The order of the paths matters
 * throughout, as it numbers the members and settles which one wins on equal keys.
 */
#include "merge/merged_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book_settings.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using std::chrono::year;
using test::query_int;
using test::query_rows;
using test::run_sql;

constexpr const char* PAN_ASHA = "ABCPA1234F";
constexpr const char* PAN_RAVI = "ABCPR5678K";

// Stands in for the real rebuild, which would wipe the derived rows that fill_member writes and
// the tests look for in the view.
Status keep_member_as_is(Book&) { return {}; }

// Raw and derived rows of one member, all with the same small ids in both
// members: contract note 1 with trade 1, its CN voucher 1, an issue, a round
// trip with its trade plan, prices and the tables copied from one member.
void fill_member(Book& book, std::string_view client, std::string_view isin_a_as_of,
                 std::string_view isin_b_as_of, std::string_view extra_rule) {
    // The broker account comes first, because the note, the voucher line and the round trip below
    // refer to the ids it returns.
    const BrokerAccountIds ids = test::add_broker_account(book, "ZERODHA", client);
    // The client code doubles as a marker: it is stored as plan stop and as price, so a test can
    // read from a value which member a row came from. The loan account differs between members
    // only in letter case, and the NIFTYFUT price has the same date and symbol in both, to provoke
    // the joins and conflicts that the merge has to settle.
    run_sql(book.db, fmt::format(R"sql(
        INSERT INTO contract_notes(id, broker_account_id, cn_no, trade_date)
            VALUES(1, {0}, 'CN-{1}', '2024-06-03');
        INSERT INTO trades(id, cn_id, segment, symbol, side, qty, brokerage, rate, net_total)
            VALUES(1, 1, 'CASH', 'INFY', 'B', 10, '0', '0', -1500000);
        INSERT INTO vouchers(id, date, vtype, source, source_ref) VALUES(1, '2024-06-03', 'Journal', 'CN', '1');
        INSERT INTO voucher_lines(voucher_id, account_id, amount)
            VALUES(1, (SELECT id FROM accounts WHERE code='CAPITAL'), 1500000),
                  (1, {2}, -1500000);
        INSERT INTO accounts(name, group_id) VALUES(
            CASE WHEN '{1}' = 'AB1234' THEN 'Family Loan' ELSE 'family loan' END,
            (SELECT id FROM groups WHERE name='Loans (Liability)'));
        INSERT INTO issues(id, date, severity, message) VALUES(1, '2024-06-03', 'WARN', 'check INFY');
        INSERT INTO round_trips(id, key, broker_account_id, broker, segment, product, symbol, side,
                                entry_date, exit_date, max_qty, buy_qty, buy_value, sell_qty,
                                sell_value, charges, entry_ref, exit_ref)
            VALUES(1, 'K', {0}, 'ZERODHA', 'CASH', 'CNC', 'INFY', 'LONG', '2024-06-03',
                   '2024-06-10', 10, 10, 1500000, 10, 1600000, 0, 'CN:1', 'MANUAL:7');
        INSERT INTO trade_plans(key, stop) VALUES('K', '{1}');
        INSERT INTO prices(isin, price, as_of, source) VALUES
            ('INE009A01021', '{1}', '{3}', 'NSE'), ('INE002A01018', '{1}', '{4}', 'NSE');
        INSERT INTO risk_rules(product, stop_pct) VALUES('{5}', '2');
        INSERT INTO deriv_prices(date, symbol, price, source) VALUES('2024-03-28', 'NIFTYFUT', '{1}', 'NSE');
        INSERT INTO deriv_prices(date, symbol, price, source) VALUES('2024-03-28', 'FUT{1}', '1', 'NSE');
        INSERT OR REPLACE INTO meta(key, value) VALUES('prices_fetched', '{3}');
    )sql",
                                 ids.broker_account_id, client, ids.account_id, isin_a_as_of,
                                 isin_b_as_of, extra_rule));
}

// Holds two member files, Asha as member 0 and Ravi as member 1. SetUp keeps only their paths and
// lets the books go, so the merge opens the files by itself.
class MergedView : public ::testing::Test {
  protected:
    void SetUp() override {
        Book asha = test::make_book(test::book_request("Asha", true, PAN_ASHA, year{2023} / 4 / 1));
        // The two price dates are swapped between the members: Asha has the later one for the
        // second ISIN, Ravi for the first. Neither member can win both, so a merge that simply
        // preferred one member would show.
        fill_member(asha, "AB1234", "2024-03-28", "2024-03-31", "CNC");
        paths_.push_back(asha.path);
        // The name holds a quote and the holder's own PAN: neither may reach
        // the view's issues as typed.
        Book ravi = test::make_book(test::book_request(fmt::format("Ravi D'Souza {}", PAN_RAVI),
                                                       false, PAN_RAVI, year{2024} / 4 / 1));
        fill_member(ravi, "RV5678", "2024-03-31", "2024-03-28", "MIS");
        paths_.push_back(ravi.path);
    }

    // Throws when the merge fails, so that the test ends with the merge's own error text instead
    // of going on with a view that does not exist.
    Book merge() {
        auto view = merge_books_with_rebuild("Family", paths_, keep_member_as_is);
        if (!view) throw std::runtime_error(view.error());
        return std::move(*view);
    }

    // Made before SetUp runs and kept until the test ends, as the member files have to outlive
    // each merge and reopening.
    test::TempDataFolder data_;
    std::vector<fs::path> paths_;
};

// An id becomes id * 1000 + member, so row 1 of each book turns into 1000 and 1001. Columns that
// point at such a row move by the same rule, and so do the numbers inside source_ref and CN
// references; MANUAL:7 names no moved row and stays.
TEST_F(MergedView, IdsMoveIntoEachMembersRangeAndReferencesFollow) {
    Book view = merge();
    EXPECT_EQ(query_rows(view.db, "SELECT id, broker_account_id FROM contract_notes ORDER BY id"),
              (std::vector<std::string>{"1000 | 1000", "1001 | 1001"}));
    EXPECT_EQ(query_rows(view.db, "SELECT id, cn_id FROM trades ORDER BY id"),
              (std::vector<std::string>{"1000 | 1000", "1001 | 1001"}));
    EXPECT_EQ(query_rows(view.db, "SELECT id, source_ref FROM vouchers ORDER BY id"),
              (std::vector<std::string>{"1000 | 1000", "1001 | 1001"}));
    EXPECT_EQ(query_rows(view.db, "SELECT DISTINCT voucher_id FROM voucher_lines ORDER BY 1"),
              (std::vector<std::string>{"1000", "1001"}));
    EXPECT_EQ(query_rows(view.db, "SELECT id, entry_ref, exit_ref FROM round_trips ORDER BY id"),
              (std::vector<std::string>{"1000 | CN:1000 | MANUAL:7", "1001 | CN:1001 | MANUAL:7"}));
}

TEST_F(MergedView, AccountsOfTheSameKindAreJoined) {
    Book view = merge();
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM accounts WHERE code='CAPITAL'"), 1);
    // Joining the accounts must not lose lines: the one CAPITAL account has to carry the vouchers
    // of both members, hence two distinct ids.
    EXPECT_EQ(query_int(view.db,
                        "SELECT COUNT(DISTINCT vl.voucher_id) FROM voucher_lines vl "
                        "JOIN accounts a ON a.id = vl.account_id WHERE a.code='CAPITAL'"),
              2);
    // Uncoded accounts join by name in any letter case; broker ledger
    // accounts of different clients stay apart and keep their owners.
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM accounts WHERE name='family loan'"), 1);
    EXPECT_EQ(query_rows(view.db,
                         "SELECT b.id, a.name FROM broker_accounts b "
                         "JOIN accounts a ON a.id = b.account_id ORDER BY b.id"),
              (std::vector<std::string>{"1000 | Zerodha - AB1234", "1001 | Zerodha - RV5678"}));
    // Each voucher's other line is on its own member's broker account.
    EXPECT_EQ(query_rows(view.db,
                         "SELECT vl.voucher_id, a.name FROM voucher_lines vl JOIN accounts a "
                         "ON a.id = vl.account_id WHERE a.code IS NULL ORDER BY vl.voucher_id"),
              (std::vector<std::string>{"1000 | Zerodha - AB1234", "1001 | Zerodha - RV5678"}));
    // The seeded codes a trader's and an investor's book file differently
    // (INV_EQ under Stock-in-Trade or Investments) stay two accounts.
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM accounts WHERE code='INV_EQ'"), 2);
}

// Covers the tables where moving an id is not enough. Issue messages gain the member's name with
// its PAN masked, and round trip keys gain the member's number, since both books use the key K.
// The trade plans have to get the same prefix, or a plan would lose its trip.
TEST_F(MergedView, IssuesKeysPricesAndTheTablesOfOneMember) {
    Book view = merge();
    EXPECT_EQ(query_rows(view.db, "SELECT id, message FROM issues ORDER BY id"),
              (std::vector<std::string>{"1000 | Asha: check INFY",
                                        "1001 | Ravi D'Souza ABCPRXXXXK: check INFY"}));
    EXPECT_EQ(query_rows(view.db, "SELECT key FROM round_trips ORDER BY id"),
              (std::vector<std::string>{"0:K", "1:K"}));
    EXPECT_EQ(query_rows(view.db, "SELECT key, stop FROM trade_plans ORDER BY key"),
              (std::vector<std::string>{"0:K | AB1234", "1:K | RV5678"}));
    // The later as_of wins, whichever member holds it.
    EXPECT_EQ(query_rows(view.db, "SELECT isin, price, as_of FROM prices ORDER BY isin"),
              (std::vector<std::string>{"INE002A01018 | AB1234 | 2024-03-31",
                                        "INE009A01021 | RV5678 | 2024-03-31"}));
    // Risk rules and charge rates come from the first member only; settlement
    // prices from every member, the first winning on an equal key.
    EXPECT_EQ(query_rows(view.db, "SELECT product FROM risk_rules"),
              std::vector<std::string>{"CNC"});
    Book first = test::reopen(paths_[0]);
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM charge_rates"),
              query_int(first.db, "SELECT COUNT(*) FROM charge_rates"));
    // NIFTYFUT stands in both books under one date and symbol, so the first member's AB1234 stays;
    // the two FUT symbols differ and both come through.
    EXPECT_EQ(query_rows(view.db, "SELECT symbol, price FROM deriv_prices ORDER BY symbol"),
              (std::vector<std::string>{"FUTAB1234 | 1", "FUTRV5678 | 1", "NIFTYFUT | AB1234"}));
}

// The view has no file and no PAN of its own. Its start is the earlier of 2023-04-01 and
// 2024-04-01, and its fetch date the later of 2024-03-28 and 2024-03-31. The source entries keep
// the full name and PAN, unlike the issue messages and errors, where the PAN is masked.
TEST_F(MergedView, SettingsAndMembersOfTheView) {
    Book view = merge();
    EXPECT_EQ(view.name, "Family");
    EXPECT_EQ(view.pan, "");
    EXPECT_TRUE(view.path.empty());
    EXPECT_FALSE(view.trader);  // one member is an investor's book
    EXPECT_EQ(view.books_from, year{2023} / 4 / 1);
    EXPECT_EQ(view.merged_sources,
              (std::vector<BookListEntry>{
                  {paths_[0], "Asha", PAN_ASHA},
                  {paths_[1], fmt::format("Ravi D'Souza {}", PAN_RAVI), PAN_RAVI}}));
    EXPECT_EQ(query_rows(view.db,
                         "SELECT key, value FROM meta WHERE key IN "
                         "('name','pan','mode','books_from','fys','prices_fetched') ORDER BY key"),
              (std::vector<std::string>{"books_from | 2023-04-01", "fys | 2023-04-01,2024-04-01",
                                        "mode | INVESTOR", "name | Family", "pan | ",
                                        "prices_fetched | 2024-03-31"}));
    EXPECT_EQ(read_financial_years(view),
              (std::vector<Date>{year{2023} / 4 / 1, year{2024} / 4 / 1}));
}

// Covers changes to rows, to the schema and to settings, as well as a full rebuild. The voucher
// count is taken beforehand to show that a refused statement left nothing half done.
TEST_F(MergedView, EveryWriteIsRefused) {
    Book view = merge();
    const int64_t vouchers = query_int(view.db, "SELECT COUNT(*) FROM vouchers");
    for (const char* sql : {
             "INSERT INTO vouchers(date, vtype) VALUES('2024-07-01', 'Journal')",
             "UPDATE vouchers SET narration='x'",
             "DELETE FROM vouchers",
             "CREATE TABLE extra(x)",
             "INSERT INTO meta(key, value) VALUES('other', 'x')",
         }) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(view.db.exec(sql));
    }
    EXPECT_FALSE(rebuild_books(view));
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM vouchers"), vouchers);
    // Temporary tables have a schema list of their own, so this looks there for acc_map, which
    // must not be left behind on the view's connection.
    EXPECT_EQ(query_int(view.db, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name='acc_map'"),
              0);
}

TEST_F(MergedView, MembersAreRebuiltFirst) {
    // The real rebuild wipes derived rows in the member files themselves:
    // the CN vouchers written above go (the rebuild posts contract note 1
    // afresh), a manual one stays.
    {
        // The inner block closes the book again before the merge opens the same file.
        Book asha = test::reopen(paths_[0]);
        test::add_manual_voucher(asha, year{2024} / 5 / 2, 10000);
    }
    // A fixed day keeps the rebuild's result independent of when the test runs. It is reset before
    // the first assertion that can leave the test, so that it cannot leak into later ones.
    set_today_for_testing(year{2025} / 1 / 15);
    auto view = merge_books("Family", paths_);
    set_today_for_testing(std::nullopt);
    ASSERT_TRUE(view) << view.error();
    // The remainder by 1000 shows the owner: 1 is Ravi, 0 is Asha. Each member has one contract
    // note voucher, now with the rebuild's narration, and Asha's manual one is still there.
    EXPECT_EQ(query_rows(view->db, "SELECT id % 1000, source, narration FROM vouchers ORDER BY id"),
              (std::vector<std::string>{"1 | CN | Contract note CN-RV5678 (CASH)",
                                        "0 | MANUAL | entered by hand",
                                        "0 | CN | Contract note CN-AB1234 (CASH)"}));
    // The file itself is read once more, since the rebuild writes to the member and not just to
    // the view: the manual voucher and the newly posted one make two.
    Book asha = test::reopen(paths_[0]);
    EXPECT_EQ(test::count_rows(asha, "vouchers"), 2);
}

TEST_F(MergedView, FailuresNameTheMember) {
    // Only Ravi's rebuild fails, so the name in the error has to come from the failing member and
    // not from the first. His PAN is part of that name and appears masked.
    auto failed = merge_books_with_rebuild("Family", paths_, [](Book& member) -> Status {
        if (member.pan == PAN_RAVI) return fail("system account ROUND missing");
        return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Ravi D'Souza ABCPRXXXXK: system account ROUND missing");

    // A file that cannot be opened yields no book to take a name from, so this error comes without
    // one.
    std::vector<fs::path> with_missing = {paths_[0], data_.path() / "absent.qmk"};
    EXPECT_EQ(merge_books_with_rebuild("Family", with_missing, keep_member_as_is).error(),
              "not an account file (missing mode)");
}

// Ids keep the member's number in their last three digits, so it has to stay below 1000: with a
// member 1000, its row 1 would get id 2000, the same as row 2 of member 0. The limit of 999 stays
// within that.
TEST_F(MergedView, MoreThan999BooksFailBeforeAnyIsOpened) {
    int opened = 0;
    const MemberRebuild count = [&](Book&) -> Status {
        ++opened;
        return {};
    };
    // The paths all name a file that does not exist. Getting the limit's error instead of the
    // missing file's shows that the count is checked first.
    std::vector<fs::path> paths(1000, data_.path() / "absent.qmk");
    auto too_many = merge_books_with_rebuild("Many", paths, count);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "at most 999 accounts can be merged");
    // 999 pass the limit and only then meet the missing file.
    paths.pop_back();
    EXPECT_EQ(merge_books_with_rebuild("Many", paths, count).error(),
              "not an account file (missing mode)");
    // The counter rises only when a rebuild is called, and neither merge got that far.
    EXPECT_EQ(opened, 0);
    // An empty list is an error too, not an empty view.
    EXPECT_FALSE(merge_books("None", std::span<const fs::path>{}));
}

// The table declares no column types, so the values of b stay integers. The helper returns the
// first column of each row in order, here the column names a and b, and fails on a number instead
// of turning it into text.
TEST_F(MergedView, FirstTextColumnOfEveryRow) {
    auto db = Database::open(":memory:", OPEN_BOOK_FLAGS);
    ASSERT_TRUE(db);
    run_sql(*db, "CREATE TABLE t(a, b); INSERT INTO t VALUES('x', 1), ('y', 2)");
    auto names = db->prepare("SELECT name FROM pragma_table_info(?1, 'main')");
    ASSERT_TRUE(names);
    names->bind(1, "t");
    EXPECT_EQ(collect_first_text_column(*names), (std::vector<std::string>{"a", "b"}));
    auto numbers = db->prepare("SELECT b FROM t");
    ASSERT_TRUE(numbers);
    EXPECT_FALSE(collect_first_text_column(*numbers));
}

}  // namespace
}  // namespace qm
