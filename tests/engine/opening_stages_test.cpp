/*
 * Runs the two opening stages, share holdings and broker balances, on small books and compares the
 * vouchers, lots and in-memory queues they leave behind. Most tests follow one path: build a book,
 * add opening lots or ledger lines, call a stage directly inside a rebuild context, then read the
 * result back with SQL while that context is still open. The government-securities test instead
 * runs a whole rebuild, because it needs later sales to use up the opened lots. Amounts are whole
 * paise, and a voucher's credit lines are negative, so its lines add up to zero.
 */
#include "engine/opening_stages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

// Walks the queues in the map's own order and each queue from front to back without sorting, so
// comparing the result also checks the order in which lots will be used up. The lot ids are left
// out because the holdings test checks them separately against the table.
std::vector<std::string> queue_contents(const RebuildContext& context) {
    std::vector<std::string> out;
    for (const auto& [key, queue] : context.lot_queues) {
        for (const Lot& lot : queue) {
            out.push_back(fmt::format("{} {} {} {} {} {}", key, lot.symbol, iso_date(lot.acquired),
                                      lot.qty, lot.cost, lot.stt));
        }
    }
    return out;
}

// Rows come back in posting order, so the expected lists also fix the order of the voucher lines.
// The account code is selected twice: the first column shows NULL when an account has no code, and
// the second then falls back to its name. A broker's ledger account is such a case.
std::vector<std::string> opening_vouchers(Book& book) {
    return test::query_rows(book.db,
                            "SELECT v.date, v.vtype, v.narration, v.source_ref, a.code, "
                            "IFNULL(a.code, a.name), l.amount, l.segment, l.memo "
                            "FROM vouchers v JOIN voucher_lines l ON l.voucher_id=v.id "
                            "JOIN accounts a ON a.id=l.account_id "
                            "WHERE v.source='OPENING' ORDER BY v.id, l.id");
}

// Covers the order of opening, the fallback for an unknown client code or an unreadable date, and
// the single balancing line of the voucher.
TEST(OpeningStages, HoldingsOpenQueuedLotsAndPostOneVoucher) {
    test::TempDataFolder data;
    Book book = test::make_book(test::book_request("Holder", false, "", year{2023} / 4 / 1));
    test::add_broker_account(book, "ZERODHA", "AB1234");
    // Inserted out of date order: the later lot first, to show the sort.
    test::add_opening_lot(book, "INE009A01021", "INFY", 10, "2022-08-01", 1500000, "AB1234");
    // Older than the lot inserted before it, so it must move ahead of that lot in the queue. First
    // in, first out would otherwise use up the 2022 purchase before the 2021 one.
    test::add_opening_lot(book, "INE009A01021", "INFY", 5, "2021-03-15", 600000, "AB1234");
    // Shares its date with the lot of 10 inserted first. The expected results keep the 10 ahead of
    // the 2, so equal dates stay in insertion order.
    test::add_opening_lot(book, "INE009A01021", "INFY", 2, "2022-08-01", 300000, "AB1234");
    // A client code no broker account has, and an unreadable date.
    test::add_opening_lot(book, "INE040A01034", "HDFCBANK", 3, "15/06/2020", 450000, "ZZ9999");
    // A lot without cost is queued but adds no voucher line.
    test::add_opening_lot(book, "INE040A01034", "HDFCBANK", 1, "2020-01-01", 0, "");

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(post_opening_share_holdings(context));
        const int64_t broker_id = test::query_int(book.db, "SELECT id FROM broker_accounts");
        const std::string known = fmt::format("{}|INE009A01021", broker_id);
        // Queue keys are the broker account's id and the ISIN joined by a bar, with a star in
        // place of the id when the lot belongs to no known account. The lot dated 15/06/2020 takes
        // the start of the books, 2023-04-01, as its acquisition date, yet it keeps the place its
        // original text gave it, ahead of the 2020-01-01 lot.
        EXPECT_EQ(queue_contents(context),
                  (std::vector<std::string>{
                      // The unreadable date sorts by its text, before 2020-01-01.
                      "*|INE040A01034 HDFCBANK 2023-04-01 3 450000 0",
                      "*|INE040A01034 HDFCBANK 2020-01-01 1 0 0",
                      known + " INFY 2021-03-15 5 600000 0",
                      known + " INFY 2022-08-01 10 1500000 0",
                      known + " INFY 2022-08-01 2 300000 0",
                  }));
        // Queued lots carry their lots row ids.
        for (const auto& [key, queue] : context.lot_queues) {
            for (const Lot& lot : queue) {
                // The id must lead back to the lot's own row, since later sales are recorded
                // against it. Comparing the quantity is enough here because the five lots all have
                // different quantities.
                EXPECT_EQ(test::query_int(
                              book.db, fmt::format("SELECT qty FROM lots WHERE id={}", lot.lot_id)),
                          lot.qty);
            }
        }
        // Ids follow the sorted order and not the order of insertion: the lots are written by date
        // text across all instruments. The two lots without a known account get an empty broker
        // label.
        EXPECT_EQ(test::query_rows(book.db,
                                   "SELECT symbol, acq_date, qty, cost, stt, source, broker "
                                   "FROM lots ORDER BY id"),
                  (std::vector<std::string>{
                      "HDFCBANK | 2023-04-01 | 3 | 450000 | 0 | OPENING | ",
                      "HDFCBANK | 2020-01-01 | 1 | 0 | 0 | OPENING | ",
                      "INFY | 2021-03-15 | 5 | 600000 | 0 | OPENING | ZERODHA AB1234",
                      "INFY | 2022-08-01 | 10 | 1500000 | 0 | OPENING | ZERODHA AB1234",
                      "INFY | 2022-08-01 | 2 | 300000 | 0 | OPENING | ZERODHA AB1234",
                  }));
        const std::string head = "2023-04-01 | Opening | Opening share holdings |  | ";
        // One debit line per lot with a cost, in the same order as the lots, and one credit for
        // the sum: 450000 + 600000 + 1500000 + 300000 = 2850000. The HDFCBANK lot with no cost has
        // no line.
        EXPECT_EQ(opening_vouchers(book), (std::vector<std::string>{
                                              head + "INV_EQ | INV_EQ | 450000 |  | HDFCBANK",
                                              head + "INV_EQ | INV_EQ | 600000 |  | INFY",
                                              head + "INV_EQ | INV_EQ | 1500000 |  | INFY",
                                              head + "INV_EQ | INV_EQ | 300000 |  | INFY",
                                              head + "CAPITAL | CAPITAL | -2850000 |  | "
                                                     "opening holdings",
                                          }));
        EXPECT_EQ(context.vouchers_posted, 1u);
    });
}

// A treasury bill held at the start is opened on the government-securities
// account, which its sale credits: both investment accounts end at nil.
TEST(OpeningStages, GovernmentSecuritiesOpenOnTheirOwnAccount) {
    // The bill is sold for 990000 but its account must be credited with the cost of 980000, or it
    // would not end at nil. INFY is sold at exactly its cost.
    test::NoteBook book;
    book.add_opening_lot("IN002024Z123", "364D110925", 100, "2023-01-10", 980000);
    book.add_opening_lot("INE009A01021", "INFY", 2, "2022-08-01", 300000);
    book.add_note("G001", make_date(2024, 6, 3),
                  {{"364D110925", "IN002024Z123", 'S', 100, 990000}});
    book.add_note("G002", make_date(2024, 6, 4), {{"INFY", "INE009A01021", 'S', 2, 300000}});
    book.rebuild();
    // INFY comes first although it was added second, because its date of 2022-08-01 is the earlier
    // one. Capital takes both costs in a single line: 300000 + 980000 = 1280000.
    EXPECT_EQ(test::query_rows(book.book().db,
                               "SELECT a.code, l.amount, l.memo FROM voucher_lines l JOIN vouchers "
                               "v ON v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id "
                               "WHERE v.source='OPENING' ORDER BY l.id"),
              (std::vector<std::string>{
                  "INV_EQ | 300000 | INFY",
                  "INV_GSEC | 980000 | 364D110925",
                  "CAPITAL | -1280000 | opening holdings",
              }));
    EXPECT_EQ(book.balance_of("INV_GSEC"), 0);
    EXPECT_EQ(book.balance_of("INV_EQ"), 0);
}

TEST(OpeningStages, NoOpeningLotsOrOnlyZeroCostsPostNoVoucher) {
    test::TempDataFolder data;
    Book book = test::make_book(test::book_request("Holder", false, "", year{2023} / 4 / 1));
    // With nothing to open, both stages must succeed and leave the voucher count at zero instead
    // of posting an empty voucher.
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(post_opening_share_holdings(context));
        ASSERT_TRUE(post_opening_broker_balances(context));
        EXPECT_EQ(context.vouchers_posted, 0u);
    });
    test::add_opening_lot(book, "INE040A01034", "HDFCBANK", 1, "2020-01-01", 0, "");
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(post_opening_share_holdings(context));
        EXPECT_EQ(context.vouchers_posted, 0u);
        // The lot is still queued, so a later sale can find its unit even though it has no cost to
        // post.
        EXPECT_EQ(context.lot_queues.size(), 1u);
    });
}

// The voucher is dated on the 1st of April that starts the line's financial year, or at the start
// of the books if that is later.
TEST(OpeningStages, BrokerBalanceDatedByItsYearAndTheBooksStart) {
    struct Case {
        Date books_from;
        std::optional<std::string> line_date;
        std::string voucher_date;
    };
    // A line of 2024-06-15 belongs to the year from 2024-04-01, but books that start on 2024-10-01
    // move the voucher to that day. A line of 2024-02-10 still belongs to the year from
    // 2023-04-01. A missing or unreadable date falls back to the start of the books.
    const Case cases[] = {
        {year{2023} / 4 / 1, "2024-06-15", "2024-04-01"},
        {year{2024} / 10 / 1, "2024-06-15", "2024-10-01"},
        {year{2023} / 4 / 1, "2024-02-10", "2023-04-01"},
        {year{2023} / 4 / 1, std::nullopt, "2023-04-01"},
        {year{2023} / 4 / 1, "15-06-2024", "2023-04-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_date.value_or("no date") + " from " + iso_date(c.books_from));
        test::TempDataFolder data;
        Book book = test::make_book(test::book_request("Holder", false, "", c.books_from));
        const BrokerAccountIds ids = test::add_broker_account(book, "ZERODHA", "AB1234");
        // The four trailing arguments are debit, credit, running balance and the flag that marks
        // an opening line. The amount to post comes from the balance, as the line itself moves no
        // money.
        test::add_ledger_line(book, ids.broker_account_id, 1, c.line_date, "Opening Balance", 0, 0,
                              1234500, 1);
        test::with_rebuild_context(book, [&](RebuildContext& context) {
            ASSERT_TRUE(post_opening_broker_balances(context));
            const std::string head =
                c.voucher_date + " | Opening | Opening balance with broker AB1234 |  | ";
            EXPECT_EQ(opening_vouchers(book),
                      (std::vector<std::string>{
                          head + "NULL | Zerodha - AB1234 | 1234500 |  | opening balance",
                          head + "CAPITAL | CAPITAL | -1234500 |  | opening balance",
                      }));
        });
    }
}

TEST(OpeningStages, BrokerBalanceAddsTheMarginBlockedBeforeIt) {
    test::TempDataFolder data;
    Book book = test::make_book(test::book_request("Holder", false, "", year{2024} / 4 / 1));
    const BrokerAccountIds ids = test::add_broker_account(book, "ZERODHA", "AB1234");
    // The statement opens while 300.00 is blocked: its release comes later.
    test::add_ledger_line(book, ids.broker_account_id, 1, "2024-04-01", "Opening Balance", 0, 0,
                          1000000, 1);
    test::add_ledger_line(book, ids.broker_account_id, 2, "2024-05-10", "Margin released", 0, 30000,
                          1030000, 0);
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(post_opening_broker_balances(context));
        const std::string head = "2024-04-01 | Opening | Opening balance with broker AB1234 |  | ";
        // The release of 30000 has no earlier block in this ledger, so that money was already the
        // holder's when the statement opened. The account therefore opens at 1000000 + 30000 =
        // 1030000 and not at the balance printed on the line.
        EXPECT_EQ(opening_vouchers(book),
                  (std::vector<std::string>{
                      head + "NULL | Zerodha - AB1234 | 1030000 |  | opening balance",
                      head + "CAPITAL | CAPITAL | -1030000 |  | opening balance",
                  }));
    });
}

// Puts three broker accounts in one book, so that one run also shows that each account is judged
// by its own lines.
TEST(OpeningStages, WhichOpeningLineOpensTheBrokerAccount) {
    test::TempDataFolder data;
    Book book = test::make_book(test::book_request("Holder", false, "", year{2023} / 4 / 1));
    // Two opening lines on the earliest date: the higher line number wins;
    // a later statement's opening line is not an opening of the books.
    const BrokerAccountIds tie = test::add_broker_account(book, "ZERODHA", "AA0001");
    test::add_ledger_line(book, tie.broker_account_id, 1, "2023-05-01", "Opening A", 0, 0, 100, 1);
    test::add_ledger_line(book, tie.broker_account_id, 2, "2023-05-01", "Opening B", 0, 0, 200, 1);
    test::add_ledger_line(book, tie.broker_account_id, 1, "2024-04-01", "Opening C", 0, 0, 900, 1);
    // An ordinary line before the opening line: no opening voucher.
    const BrokerAccountIds late = test::add_broker_account(book, "ZERODHA", "BB0002");
    // The account's first line is an ordinary credit of 5000, so its history starts from nothing.
    // Posting the later opening line as well would count the same 5000 twice.
    test::add_ledger_line(book, late.broker_account_id, 1, "2023-05-01", "Funds added", 0, 5000,
                          5000, 0);
    test::add_ledger_line(book, late.broker_account_id, 1, "2023-06-01", "Opening Balance", 0, 0,
                          5000, 1);
    // An opening balance of zero posts nothing.
    const BrokerAccountIds zero = test::add_broker_account(book, "ZERODHA", "CC0003");
    test::add_ledger_line(book, zero.broker_account_id, 1, "2023-05-01", "Opening Balance", 0, 0, 0,
                          1);

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(post_opening_broker_balances(context));
        EXPECT_EQ(context.vouchers_posted, 1u);
        // Selecting the positive amounts leaves one row per voucher, its debit to the broker
        // account. The single row shows that 200 was chosen over 100 and 900, and that the other
        // two accounts posted nothing.
        EXPECT_EQ(test::query_rows(book.db,
                                   "SELECT v.narration, l.amount FROM vouchers v JOIN "
                                   "voucher_lines l ON l.voucher_id=v.id WHERE v.source='OPENING' "
                                   "AND l.amount>0"),
                  std::vector<std::string>{"Opening balance with broker AA0001 | 200"});
    });
}

}  // namespace
}  // namespace qm
