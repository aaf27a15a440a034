// The year-end true-up, which sums each ledger account from its own lines,
// against the true-up that read each year's figures afresh
// (engine/ledger_stage_reference.h), on books whose ledger accounts also
// hold lines entered by hand that a plain sum by date would get wrong: a
// voucher dated by a blob or by a text that is no date, and amounts so
// large that only SQL's own sums (which report an overflow) may add them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_stage_reference.h"
#include "engine/rebuild.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::must;

struct HandLine {
    Paise ledger;   // on the first broker account's ledger account
    Paise capital;  // on the capital account
};

struct HandVoucher {
    const char* date;  // an SQL expression
    std::vector<HandLine> lines;
    const char* id = "NULL";  // the next one
};

struct TrueUpCase {
    const char* name;
    std::vector<HandVoucher> vouchers;
};

constexpr Paise HUGE_AMOUNT = 6'000'000'000'000'000'000;

const TrueUpCase CASES[] = {
    {"dates of every kind",
     {{"'2023-03-10'", {{200, -200}}},
      {"CAST('2023-03-10' AS BLOB)", {{5'000, -5'000}}},
      {"'sometime'", {{7'000, -7'000}}}}},
    // The rebuild numbers its vouchers on from the second, far from the
    // first.
    {"vouchers of far apart ids",
     {{"'2022-06-01'", {{100, -100}}, "5"}, {"'2022-06-01'", {{150, -150}}, "1000000000000"}}},
    {"amounts too large to add as integers",
     {{"'2023-03-10'", {{HUGE_AMOUNT, 0}, {-HUGE_AMOUNT, 0}, {300, -300}}}}},
    // They cancel out, but SQL's sum of the account's lines overflows on
    // the way, in the order of the amounts.
    {"amounts whose sum overflows",
     {{"'2023-03-10'", {{HUGE_AMOUNT, 0}, {HUGE_AMOUNT, 0}}},
      {"'2023-03-11'", {{-HUGE_AMOUNT, 0}, {-HUGE_AMOUNT, 0}}}}},
};

// A small kit book (its raw rows of the first three days of each month)
// whose first account's broker ledger stands 7.00 above its lines from
// 2022-23 on (a round-off at every later year end) and whose second
// account's stands 2,500.00 above from 2023-24 on (a warning), with the
// case's vouchers entered by hand.
Book case_book(const TrueUpCase& c) {
    Book book = test::make_five_year_kit_book(c.name, 1, 40, 300);
    const char* kept = "CAST(substr({0},9,2) AS INTEGER)<=3";
    const auto dropped = [&](std::string_view table, std::string_view column) {
        return fmt::format("DELETE FROM {} WHERE NOT ({})", table,
                           fmt::format(fmt::runtime(kept), column));
    };
    const std::string notes_dropped = fmt::format("SELECT id FROM contract_notes WHERE NOT ({})",
                                                  fmt::format(fmt::runtime(kept), "trade_date"));
    for (const std::string& sql : {
             dropped("broker_ledger", "date"),
             dropped("tradebook", "trade_date"),
             fmt::format("DELETE FROM trades WHERE cn_id IN ({})", notes_dropped),
             fmt::format("DELETE FROM cn_charges WHERE cn_id IN ({})", notes_dropped),
             fmt::format("DELETE FROM contract_notes WHERE id IN ({})", notes_dropped),
             std::string(
                 "UPDATE broker_ledger SET balance=(SELECT SUM(b.credit-b.debit) FROM "
                 "broker_ledger b WHERE b.broker_account_id=broker_ledger.broker_account_id "
                 "AND b.id<=broker_ledger.id)"),
             std::string(
                 "UPDATE broker_ledger SET balance=balance+700 WHERE date>='2022-04-01' AND "
                 "broker_account_id=(SELECT MIN(id) FROM broker_accounts)"),
             std::string(
                 "UPDATE broker_ledger SET balance=balance+250000 WHERE date>='2023-04-01' AND "
                 "broker_account_id=(SELECT MIN(id)+1 FROM broker_accounts)"),
         }) {
        test::run_sql(book.db, sql);
    }
    for (const HandVoucher& voucher : c.vouchers) {
        test::run_sql(book.db, fmt::format("INSERT INTO vouchers(id,date,vtype,narration,source) "
                                           "VALUES({},{},'Journal','entered by hand','MANUAL')",
                                           voucher.id, voucher.date));
        for (const HandLine& line : voucher.lines) {
            for (const auto& [account, amount] :
                 {std::pair<std::string_view, Paise>{
                      "(SELECT account_id FROM broker_accounts ORDER BY id LIMIT 1)", line.ledger},
                  {"(SELECT id FROM accounts WHERE code='CAPITAL')", line.capital}}) {
                if (amount == 0) continue;
                test::run_sql(book.db,
                              fmt::format("INSERT INTO voucher_lines(voucher_id,account_id,amount) "
                                          "VALUES((SELECT MAX(id) FROM vouchers),{},{})",
                                          account, amount));
            }
        }
    }
    return book;
}

TEST(FastPathsEqual, TrueUpFromAccountLinesWritesTheBooksOfTheOldTrueUp) {
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages old_stages = default_rebuild_stages();
    old_stages.true_up_to_broker_ledger = test::old_true_up_to_broker_ledger;
    for (const TrueUpCase& c : CASES) {
        SCOPED_TRACE(c.name);
        test::TempDataFolder folder;
        Book book = case_book(c);
        if (!test::rebuilds_as_the_old_stages(book, old_stages, "integer overflow")) continue;
        EXPECT_GT(test::query_int(book.db,
                                  "SELECT COUNT(*) FROM vouchers WHERE source='LEDGER' AND "
                                  "source_ref LIKE 'YE-%'"),
                  0);
    }
}

}  // namespace
}  // namespace qm
