// The sums the rebuild keeps of the lines it posts (engine/account_totals.h)
// against the sums of voucher_lines read back in SQL, at the two stages
// that take them, and whole rebuilds whose true-up and opening checks take
// their balances from them against rebuilds that summed the lines in the
// book. The books: small kit books of three broker accounts whose broker
// ledgers stand off the books at year ends and carry statement openings,
// with vouchers entered by hand on the dates the stages compare on (year
// ends, the days after, an opening's own date), dated by a blob or a text
// that is no date, and of amounts too large to be summed in 64 bits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "engine/account_totals.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_true_up.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::must;

// A line entered by hand on the ledger account of the first or the second
// broker account, or on capital.
enum HandAccount { FIRST, SECOND, CAPITAL };
struct HandLine {
    HandAccount account;
    Paise amount;
};

struct HandVoucher {
    const char* date;  // an SQL expression
    std::vector<HandLine> lines;
    const char* id = "NULL";  // the next one
};

struct TotalsCase {
    const char* name;
    bool kit = true;            // the kit's raw rows, or its broker accounts alone
    bool off_the_books = true;  // ledger balances shifted and statement openings added
    std::vector<HandVoucher> vouchers;
    const char* error = nullptr;  // the rebuild fails with it, either way
};

constexpr Paise HUGE_AMOUNT = 6'000'000'000'000'000'000;

const TotalsCase CASES[] = {
    {"kit book alone", true, false, {}},
    {"off the books", true, true, {}},
    // Year ends, the days after them, an opening's date in mid-year, the
    // day before the books begin; vouchers numbered far apart.
    {"hand vouchers on the compared dates",
     true,
     true,
     {{"'2023-03-31'", {{FIRST, 300}, {SECOND, -120}, {CAPITAL, -180}}},
      {"'2023-04-01'", {{FIRST, -450}, {CAPITAL, 450}}},
      {"'2022-04-01'", {{SECOND, 90}, {CAPITAL, -90}}},
      {"'2023-10-05'", {{FIRST, 75}, {SECOND, -75}}},
      {"'2020-03-31'", {{FIRST, 1'000}, {CAPITAL, -1'000}}},
      {"'2025-03-31'", {{FIRST, -200}, {SECOND, 200}}, "1000000000000"}}},
    {"hand vouchers of odd dates",
     true,
     true,
     {{"CAST('2023-03-31' AS BLOB)", {{FIRST, 5'000}, {CAPITAL, -5'000}}},
      {"'sometime'", {{FIRST, 7'000}, {SECOND, -7'000}}},
      {"'2023-03-31 10:00'", {{SECOND, 11}, {CAPITAL, -11}}}}},
    // Their magnitudes leave 64 bits: those accounts are summed in SQL.
    {"amounts beyond 64 bits that cancel",
     true,
     true,
     {{"'2023-03-31'", {{FIRST, HUGE_AMOUNT}, {SECOND, -HUGE_AMOUNT}}},
      {"'2023-04-01'", {{FIRST, -HUGE_AMOUNT}, {SECOND, HUGE_AMOUNT}}}}},
    {"amounts whose sum overflows",
     true,
     true,
     {{"'2023-03-10'",
       {{FIRST, HUGE_AMOUNT},
        {FIRST, HUGE_AMOUNT},
        {CAPITAL, -HUGE_AMOUNT},
        {CAPITAL, -HUGE_AMOUNT}}},
      {"'2023-03-11'",
       {{FIRST, -HUGE_AMOUNT},
        {FIRST, -HUGE_AMOUNT},
        {CAPITAL, HUGE_AMOUNT},
        {CAPITAL, HUGE_AMOUNT}}}},
     "integer overflow"},
    {"hand vouchers alone",
     false,
     false,
     {{"'2023-03-31'", {{FIRST, 300}, {SECOND, -120}, {CAPITAL, -180}}},
      {"'2024-04-01'", {{FIRST, 50}, {CAPITAL, -50}}}}},
};

// The kit book of the case, its raw rows those of the first three days of
// each month.
Book case_book(const TotalsCase& c) {
    Book book = test::make_five_year_kit_book(c.name, 1, 40, 300);
    const char* kept = "CAST(substr({0},9,2) AS INTEGER)<=3";
    const auto keep = [&](std::string_view column) {
        return fmt::format(fmt::runtime(kept), column);
    };
    const std::string notes_dropped =
        fmt::format("SELECT id FROM contract_notes WHERE NOT ({})", keep("trade_date"));
    std::vector<std::string> sql = {
        fmt::format("DELETE FROM broker_ledger WHERE NOT ({})", keep("date")),
        fmt::format("DELETE FROM tradebook WHERE NOT ({})", keep("trade_date")),
        fmt::format("DELETE FROM trades WHERE cn_id IN ({})", notes_dropped),
        fmt::format("DELETE FROM cn_charges WHERE cn_id IN ({})", notes_dropped),
        fmt::format("DELETE FROM contract_notes WHERE id IN ({})", notes_dropped),
        "UPDATE broker_ledger SET balance=(SELECT SUM(b.credit-b.debit) FROM broker_ledger b "
        "WHERE b.broker_account_id=broker_ledger.broker_account_id AND b.id<=broker_ledger.id)",
    };
    if (!c.kit) {
        for (const char* table :
             {"trades", "cn_charges", "contract_notes", "tradebook", "broker_ledger"}) {
            sql.push_back(fmt::format("DELETE FROM {}", table));
        }
    }
    if (c.off_the_books) {
        // The first account 7.00 above its lines from 2022-23 on (round-offs),
        // the second 2,500.00 from 2023-24 on (warnings); statement openings
        // of every account at the start of 2022-23 and 2023-24 and in the
        // middle of 2023-24, the third's 4.00 and 900.00 off its balance.
        sql.push_back(
            "UPDATE broker_ledger SET balance=balance+700 WHERE date>='2022-04-01' AND "
            "broker_account_id=(SELECT MIN(id) FROM broker_accounts)");
        sql.push_back(
            "UPDATE broker_ledger SET balance=balance+250000 WHERE date>='2023-04-01' AND "
            "broker_account_id=(SELECT MIN(id)+1 FROM broker_accounts)");
        for (const auto& [date, offset] :
             {std::pair{"2022-04-01", 0}, {"2023-04-01", 400}, {"2023-10-05", 90'000}}) {
            sql.push_back(fmt::format(
                "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                "cost_center,vtype,debit,credit,balance,is_opening) SELECT a.id, 0, '{0}', "
                "'Opening Balance', '', '', 0, 0, IFNULL((SELECT b.balance FROM broker_ledger b "
                "WHERE b.broker_account_id=a.id AND b.date<'{0}' ORDER BY b.date DESC, b.id DESC "
                "LIMIT 1),0) + CASE WHEN a.id=(SELECT MAX(id) FROM broker_accounts) THEN {1} "
                "ELSE 0 END, 1 FROM broker_accounts a",
                date, offset));
        }
    }
    for (const std::string& statement : sql) test::run_sql(book.db, statement);

    for (const HandVoucher& voucher : c.vouchers) {
        test::run_sql(book.db, fmt::format("INSERT INTO vouchers(id,date,vtype,narration,source) "
                                           "VALUES({},{},'Journal','entered by hand','MANUAL')",
                                           voucher.id, voucher.date));
        for (const HandLine& line : voucher.lines) {
            const char* account[] = {
                "(SELECT account_id FROM broker_accounts ORDER BY id LIMIT 1)",
                "(SELECT account_id FROM broker_accounts ORDER BY id LIMIT 1 OFFSET 1)",
                "(SELECT id FROM accounts WHERE code='CAPITAL')",
            };
            test::run_sql(book.db,
                          fmt::format("INSERT INTO voucher_lines(voucher_id,account_id,amount) "
                                      "VALUES((SELECT MAX(id) FROM vouchers),{},{})",
                                      account[line.account], line.amount));
        }
    }
    return book;
}

// The sums of every account SQL can sum, read back from voucher_lines: all
// lines by the index on account, those of each date through the join.
std::map<int64_t, AccountDateSums> summed_in_sql(Book& book, const std::vector<int64_t>& ids) {
    std::map<int64_t, AccountDateSums> out;
    for (int64_t id : ids) {
        // Odd: an amount that is no integer, or magnitudes beyond 64 bits.
        auto odd = book.db.query_one<bool>(
            "SELECT EXISTS(SELECT 1 FROM voucher_lines WHERE account_id=?1 AND "
            "typeof(amount)<>'integer')",
            id);
        auto magnitude = book.db.query_one<int64_t>(
            "SELECT IFNULL(SUM(ABS(amount)),0) FROM voucher_lines WHERE account_id=?1", id);
        if (must(std::move(odd), "odd").value_or(false) || !magnitude) continue;
        AccountDateSums sums;
        sums.undated =
            must(book.db.query_one<int64_t>(
                     "SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1", id),
                 "all")
                .value_or(0);
        auto st = must(book.db.prepare("SELECT v.date, SUM(l.amount) FROM vouchers v JOIN "
                                       "voucher_lines l ON l.voucher_id=v.id AND l.account_id=?1 "
                                       "GROUP BY v.date"),
                       "by date");
        st.bind(1, id);
        while (st.step()) {
            const Int128 amount = st.column_int64(1);
            // A date that is a number sorts before every text.
            const ColumnType type = st.column_type(0);
            if (type == ColumnType::Text) sums.by_date[st.column_text(0)] += amount;
            if (type == ColumnType::Text || type == ColumnType::Blob) sums.undated -= amount;
        }
        if (auto done = st.status(); !done) throw std::runtime_error(done.error());
        out.emplace(id, std::move(sums));
    }
    return out;
}

// Every account of the chart, and a few ids of none.
std::vector<int64_t> chart_ids(Book& book) {
    std::vector<int64_t> ids = {-1, 0, 1'000'000};
    auto st = must(book.db.prepare("SELECT id FROM accounts ORDER BY id"), "chart");
    while (st.step()) ids.push_back(st.column_int64(0));
    if (auto done = st.status(); !done) throw std::runtime_error(done.error());
    return ids;
}

// The kept totals against SQL's sums; how many accounts with lines they
// held.
int expect_totals_as_summed(RebuildContext& context) {
    const std::vector<int64_t> ids = chart_ids(context.book);
    const auto got = must(context.posting_rows.totals().sums(context.book, ids), "totals");
    const auto want = summed_in_sql(context.book, ids);
    EXPECT_EQ(got.size(), want.size());
    int with_lines = 0;
    for (const auto& [id, sums] : want) {
        SCOPED_TRACE(fmt::format("account {}", id));
        const auto it = got.find(id);
        if (it == got.end()) {
            ADD_FAILURE() << "left out";
            continue;
        }
        EXPECT_EQ(it->second, sums);
        with_lines += sums.by_date.empty() ? 0 : 1;
    }
    return with_lines;
}

TEST(FastPathsEqual, PostedLineTotalsEqualTheLinesSummedInSql) {
    test::FixedToday today(make_date(2025, 6, 30));
    for (const TotalsCase& c : CASES) {
        SCOPED_TRACE(c.name);
        test::TempDataFolder folder;
        Book book = case_book(c);
        RebuildStages stages = default_rebuild_stages();
        int checked = 0;
        stages.true_up_to_broker_ledger = [&](RebuildContext& context) {
            checked += expect_totals_as_summed(context) > 0 ? 1 : 0;
            return true_up_to_broker_ledger(context);
        };
        stages.warn_ledger_opening_mismatches = [&](RebuildContext& context) {
            checked += expect_totals_as_summed(context) > 0 ? 1 : 0;
            return warn_ledger_opening_mismatches(context);
        };
        auto rebuilt = rebuild_books_with_stages(book, stages);
        if (c.error) {
            ASSERT_FALSE(rebuilt);
            EXPECT_EQ(rebuilt.error(), c.error);
            continue;
        }
        ASSERT_TRUE(rebuilt) << rebuilt.error();
        EXPECT_EQ(checked, 2);
    }
}

// Lines numbered up to the top of the id range leave the rebuild's own
// lines numbered where SQLite finds room: every account is left to SQL.
TEST(FastPathsEqual, PostedLineTotalsLeaveEveryAccountToSqlAtTheTopOfTheLineIds) {
    test::TempDataFolder folder;
    Book book = case_book(CASES[std::size(CASES) - 1]);
    const std::vector<int64_t> ids = chart_ids(book);
    AccountTotals fresh;
    EXPECT_EQ(must(fresh.sums(book, ids), "fresh"), summed_in_sql(book, ids));
    test::run_sql(book.db, fmt::format("UPDATE voucher_lines SET id={} WHERE id=(SELECT MAX(id) "
                                       "FROM voucher_lines)",
                                       std::numeric_limits<int64_t>::max()));
    AccountTotals told;
    VoucherDraft draft;
    draft.date = make_date(2024, 5, 1);
    draft.lines = {{"", "", ids[3], 100}, {"", "", ids[4], -100}};
    ASSERT_TRUE(told.add(book, draft));
    EXPECT_TRUE(must(told.sums(book, ids), "told").empty());
}

TEST(FastPathsEqual, RebuildsTakingPostedLineTotalsMatchRebuildsSummingTheLines) {
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages old_stages = default_rebuild_stages();
    old_stages.true_up_to_broker_ledger = true_up_to_broker_ledger_from_lines;
    old_stages.warn_ledger_opening_mismatches = warn_ledger_opening_mismatches_from_lines;
    for (const TotalsCase& c : CASES) {
        SCOPED_TRACE(c.name);
        test::TempDataFolder folder;
        Book book = case_book(c);
        if (!test::rebuilds_as_the_old_stages(book, old_stages, c.error ? c.error : "")) continue;
        if (c.off_the_books) {
            // The stages had something to do: round-offs, year-end and
            // opening warnings.
            EXPECT_GT(test::query_int(book.db,
                                      "SELECT COUNT(*) FROM vouchers WHERE source='LEDGER' AND "
                                      "source_ref LIKE 'YE-%'"),
                      0);
            EXPECT_GT(test::query_int(book.db,
                                      "SELECT COUNT(*) FROM issues WHERE message LIKE "
                                      "'%broker ledger opens at%'"),
                      0);
        }
    }
}

}  // namespace
}  // namespace qm
