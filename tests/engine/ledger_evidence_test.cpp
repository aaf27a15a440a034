/*
 * Checks how the broker ledger serves as evidence for where a commodity note belongs and what an
 * auction or a trading day cost. One reader pairs main accounts with their commodity twins and
 * collects the ledger lines of both; the note rule then weighs those lines, optionally within a
 * window, to pick one of the two. Other readers match auction trades to settlement lines and sum
 * obligations. The database tests write lines into a temporary book, run a reader and compare the
 * whole result map, so an extra entry fails just as a missing one does.
 */
#include "engine/ledger_evidence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::LedgerWriter;

const Date DAY = make_date(2025, 3, 3);

std::string day_plus(int days) { return iso_date(add_days(DAY, days)); }

// The price must be a readable decimal, because the parse result is dereferenced without a check.
TradebookTrade row(int64_t account, Date date, std::string symbol, char side, int64_t qty,
                   std::string_view price = "100", Segment segment = Segment::Comm) {
    TradebookTrade t;
    t.broker_account_id = account;
    t.trade_date = date;
    t.symbol = std::move(symbol);
    t.side = side;
    t.qty = qty;
    t.price = *Decimal::parse(price);
    t.segment = segment;
    return t;
}

TradebookTrade auction_row(int64_t account, Date date, int64_t qty, std::string_view price) {
    TradebookTrade t = row(account, date, "INFY", 'B', qty, price, Segment::Cash);
    t.auction_or_reversal = true;
    return t;
}

// The -COM suffix pairs the two ZERODHA accounts, while the FYERS accounts follow the same naming
// and stay unpaired, as does CD5678, which has no twin. Pairs are keyed by the main account; lines
// are kept under the id of either member.
TEST(LedgerEvidence, ZerodhaAccountsPairWithTheirCommodityTwins) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto main = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto twin = test::add_broker_account(book, "ZERODHA", "AB1234-COM");
    const auto fyers = test::add_broker_account(book, "FYERS", "XY1234");
    const auto fyers_twin = test::add_broker_account(book, "FYERS", "XY1234-COM");
    const auto alone = test::add_broker_account(book, "ZERODHA", "CD5678");

    LedgerWriter(book, main.broker_account_id)
        .line(day_plus(0), "Net obligation", 0, 150, "MCX-COMM");
    LedgerWriter main_more(book, main.broker_account_id);
    // Each of these three lines breaks one condition, and the distinct amounts 1, 2 and 3 show
    // which one slipped through if the comparison fails.
    main_more.line(day_plus(1), "Equity settlement", 0, 1, "NSE-EQ");              // not COMM
    main_more.line(day_plus(1), "Funds added", 0, 2, "MCX-COMM", "Bank Receipt");  // a bank line
    main_more.line("03/03/2025", "date does not read", 0, 3, "MCX-COMM");
    LedgerWriter(book, twin.broker_account_id).line(day_plus(2), "Obligation", 400, 0, "Commodity");
    LedgerWriter(book, fyers.broker_account_id).line(day_plus(0), "Obligation", 0, 9, "MCX");
    LedgerWriter(book, fyers_twin.broker_account_id).line(day_plus(0), "Obligation", 0, 8, "MCX");
    LedgerWriter(book, alone.broker_account_id).line(day_plus(0), "Obligation", 0, 7, "MCX");

    const LinkedLedgers linked = test::must(load_linked_ledger_accounts(book), "reader");
    const std::map<int64_t, LinkedAccount> pairs = {
        {main.broker_account_id,
         LinkedAccount{twin.broker_account_id, twin.account_id, "ZERODHA AB1234-COM"}}};
    EXPECT_EQ(linked.pairs, pairs);
    // Amounts are credit minus debit: the credit of 150 stays 150 and the twin's debit of 400
    // becomes -400.
    const std::map<int64_t, std::vector<std::pair<Date, Paise>>> lines = {
        {main.broker_account_id, {{DAY, 150}}},
        {twin.broker_account_id, {{add_days(DAY, 2), -400}}},
    };
    EXPECT_EQ(linked.lines, lines);

    // Without a pair the ledger is not read at all.
    test::TempDataFolder other_data;
    Book other = test::make_book();
    test::add_broker_account(other, "FYERS", "XY1234");
    test::add_broker_account(other, "FYERS", "XY1234-COM");
    // A reader that steps over this row returns an error, so the success below is what proves that
    // the ledger was left unread.
    test::shadow_ledger(other, std::string(test::FAILING_LEDGER_ROW));
    const LinkedLedgers none = test::must(load_linked_ledger_accounts(other), "reader");
    EXPECT_TRUE(none.pairs.empty());
    EXPECT_TRUE(none.lines.empty());
}

// Runs the rules on ledgers built in memory. Rule 1 applies when just one ledger has the note's
// own day, rule 2 compares the number of distinct ledger days inside the window, and rule 3 looks
// for a line within 4 days, the main ledger first. A note that no rule moves stays with the main
// account.
TEST(LedgerEvidence, CommodityNoteGoesToTheLedgerThatShowsIt) {
    constexpr int64_t A = 1;  // main
    constexpr int64_t B = 2;  // twin
    struct Case {
        const char* name;
        std::vector<std::pair<int, Paise>> main_lines;  // (days from the note, amount)
        std::vector<std::pair<int, Paise>> twin_lines;
        std::optional<int> window_days;  // the window's end, days from the note
        // Set for options, where a line counts only if its amount is close to the note's. The
        // other cases hold lines of 5 or 6 paise against a note of -100000, so those that move to
        // the twin would fail if amounts were compared.
        bool compare;
        Paise amount;
        bool to_twin;
    };
    // In the case where a day counts once, the main ledger has three lines on two days and the
    // twin three lines on three days. Counting lines would tie at 3 to 3 and leave the note with
    // the main account through rule 3; counting days gives 2 to 3 and moves it. For options, 2 %
    // of 1,000.00 is just 20.00, so it is the 50.00 allowance that accepts 950.00 and 1,050.00.
    const Case cases[] = {
        {"rule 1: only the twin's ledger has the day",
         {{1, 5}},
         {{0, 5}},
         std::nullopt,
         false,
         -100000,
         true},
        {"rule 1: only the main ledger has the day",
         {{0, 5}},
         {{2, 5}},
         std::nullopt,
         false,
         -100000,
         false},
        {"rule 2: the twin has more days inside the window",
         {{0, 5}, {3, 5}},
         {{0, 5}, {2, 5}, {4, 5}, {9, 5}},
         9,
         false,
         -100000,
         true},
        {"rule 2: the main ledger has more days inside the window",
         {{0, 5}, {2, 5}, {5, 5}},
         {{0, 5}, {3, 5}},
         9,
         false,
         -100000,
         false},
        {"rule 2: a day counts once",
         {{0, 5}, {2, 5}, {2, 6}},
         {{0, 5}, {3, 5}, {4, 5}},
         9,
         false,
         -100000,
         true},
        {"rule 3: equal days, the main ledger within 4 days",
         {{0, 5}},
         {{0, 5}},
         9,
         false,
         -100000,
         false},
        {"rule 3: only the twin within 4 days",
         {{5, 5}},
         {{-4, 5}},
         std::nullopt,
         false,
         -100000,
         true},
        {"rule 3: neither within 4 days stays",
         {{5, 5}},
         {{-5, 5}},
         std::nullopt,
         false,
         -100000,
         false},
        // Options only: net 10,000.00 matches 10,150.00 (within 2 %), not
        // 10,250.00; net 1,000.00 is allowed 50.00.
        {"options: 10,150.00 against 10,000.00",
         {},
         {{0, 1015000}},
         std::nullopt,
         true,
         1000000,
         true},
        {"options: 10,250.00 against 10,000.00",
         {},
         {{0, 1025000}},
         std::nullopt,
         true,
         1000000,
         false},
        {"options: both within 50.00 of 1,000.00",
         {{0, 95000}},
         {{0, 105000}},
         std::nullopt,
         true,
         100000,
         false},
        {"options: both 50.01 off 1,000.00",
         {{0, 94999}},
         {{0, 105001}},
         std::nullopt,
         true,
         100000,
         false},
        {"options: 949.99 main, 1,050.00 twin",
         {{0, 94999}},
         {{0, 105000}},
         std::nullopt,
         true,
         100000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case so that no line carries over. An empty list leaves that
        // account without a key in the map, which the rule must also cope with.
        LinkedLedgers ledgers;
        ledgers.pairs[A] = LinkedAccount{B, 20, "ZERODHA AB1234-COM"};
        for (const auto& [days, amount] : c.main_lines) {
            ledgers.lines[A].emplace_back(add_days(DAY, days), amount);
        }
        for (const auto& [days, amount] : c.twin_lines) {
            ledgers.lines[B].emplace_back(add_days(DAY, days), amount);
        }
        std::optional<Date> window;
        if (c.window_days) window = add_days(DAY, *c.window_days);
        EXPECT_EQ(note_belongs_to_twin(ledgers, A, B, DAY, c.compare, c.amount, window), c.to_twin);
    }
}

TEST(LedgerEvidence, CommodityWindowsRunToTheFlatDayOrFortyFiveDays) {
    const std::map<int64_t, LinkedAccount> pairs = {
        {1, LinkedAccount{2, 20, "ZERODHA AB1234-COM"}}};
    const Date mar1 = make_date(2025, 3, 1);
    const Date mar5 = make_date(2025, 3, 5);
    const Date mar10 = make_date(2025, 3, 10);
    const Date mar20 = make_date(2025, 3, 20);
    // CRUDEOIL runs 2, 1, 0 over 1, 5 and 10 March, so the first two days get a window to 10 March
    // and the closing day gets none. GOLD stays at 1, so its window runs 45 days, to 4 May. SILVER
    // goes from -1 back to 0 on 20 March and does not alter that day's entry.
    const std::vector<TradebookTrade> rows = {
        row(1, mar1, "CRUDEOIL25MARFUT", 'B', 2),
        row(1, mar5, "CRUDEOIL25MARFUT", 'S', 1),
        row(1, mar10, "CRUDEOIL25MARFUT", 'S', 1),  // flat again on 10 March
        row(1, mar20, "GOLD25APRFUT", 'B', 1),      // still open 45 days on
        row(1, mar20, "SILVER25APRFUT", 'S', 1),
        row(1, mar20, "SILVER25APRFUT", 'B', 1),  // flat within the day
        // Left out: an option, another segment, the twin and an unpaired
        // account.
        row(1, mar10, "CRUDEOIL25MAR6000CE", 'B', 1),
        row(1, mar10, "NIFTY25MARFUT", 'B', 1, "100", Segment::Fno),
        row(2, mar10, "CRUDEOIL25MARFUT", 'B', 1),
        row(3, mar10, "CRUDEOIL25MARFUT", 'B', 1),
    };
    // The missing 10 March key matters: the option and the NIFTY future bought that day would open
    // one if they were let in. The twin is a value in pairs and not a key, so its own trades open
    // no window.
    const CommodityWindows expected = {
        {{1, mar1}, mar10},
        {{1, mar5}, mar10},
        {{1, mar20}, add_days(mar20, 45)},
    };
    EXPECT_EQ(commodity_position_windows(rows, pairs), expected);

    // Two symbols opened on one day: the later end wins.
    const std::vector<TradebookTrade> both = {
        row(1, mar1, "CRUDEOIL25MARFUT", 'B', 1),
        row(1, mar1, "GOLD25APRFUT", 'B', 1),
        row(1, mar5, "CRUDEOIL25MARFUT", 'S', 1),
    };
    // The key holds account and day but no symbol, so both positions compete for one entry:
    // CRUDEOIL would end it on 5 March, GOLD on 15 April.
    EXPECT_EQ(commodity_position_windows(both, pairs),
              (CommodityWindows{{{1, mar1}, add_days(mar1, 45)}}));
}

// Trades are added up per account and day, and a line claimed by one day is gone for the next. A
// line naming the settlement is preferred whatever its amount; otherwise the nearest amount wins,
// provided it is close enough in value and date.
TEST(LedgerEvidence, AuctionDaysTakeTheSettlementLineTheLedgerNames) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto b = test::add_broker_account(book, "ZERODHA", "CD5678");
    const int64_t A = a.broker_account_id;
    const int64_t B = b.broker_account_id;
    LedgerWriter la(book, A);
    LedgerWriter lb(book, B);

    // Account A, auction trades of 10 x 100.00 = 1,000.00 on DAY and on
    // DAY + 1, both near the settlement 555.
    la.line(day_plus(1), "Net obligation for Settlement Number: 555", 0, 1);
    // Not named, but the nearer amount: loses to the named line.
    la.line(day_plus(2), "Auction settlement value for 777", 100000, 0);
    // Three times the trade value of 100000 is far beyond what an unnamed line is allowed, so the
    // name alone wins the match. The capitals differ from the line before, so matching must ignore
    // case.
    la.line(day_plus(3), "Auction Settlement Value for 555", 300000, 0);
    // DAY + 1 finds the named line taken and falls back to the unnamed one.
    // Account B: 1,000.00 on DAY; of two unnamed lines equally far off, the
    // earlier by id wins though it is dated later; a line 11 days on is no
    // candidate.
    lb.line(day_plus(5), "Auction settlement value for 1", 110000, 0);
    // 110000 and 90000 are both 10000 away from the traded 100000. The order of writing sets the
    // ids that break the tie, so these two calls must not be swapped.
    lb.line(day_plus(2), "Auction settlement value for 2", 90000, 0);
    lb.line(day_plus(11), "Auction settlement value for 3", 100000, 0);
    // Account B, DAY + 20: only a line 11 days later: no entry. More than a
    // quarter off and not named: no candidate either.
    lb.line(day_plus(31), "Auction settlement value for 4", 100000, 0);
    lb.line(day_plus(22), "Auction settlement value for 5", 125100, 0);

    // Account B's 4 and 6 shares on DAY must be added to reach 1,000.00; 400.00 or 600.00 alone
    // would be too far from either unnamed line.
    std::vector<TradebookTrade> rows = {
        auction_row(A, DAY, 10, "100"),
        auction_row(A, add_days(DAY, 1), 10, "100"),
        auction_row(B, DAY, 4, "100"),
        auction_row(B, DAY, 6, "100"),
        auction_row(B, add_days(DAY, 20), 10, "100"),
        // An ordinary and an off-market row add nothing.
        row(B, add_days(DAY, 20), "INFY", 'B', 99, "100", Segment::Cash),
    };
    rows.push_back(auction_row(B, add_days(DAY, 20), 5, "100"));
    // Counting these 5 shares would raise the day to 1,500.00, and the line of 1,251.00 would then
    // lie within a quarter and yield an entry that the expected map lacks.
    rows.back().off_market = true;

    const AuctionAmounts amounts = test::must(load_auction_lines(book, rows), "reader");
    const AuctionAmounts expected = {
        {{A, DAY}, 300000},
        {{A, add_days(DAY, 1)}, 100000},
        {{B, DAY}, 110000},
    };
    EXPECT_EQ(amounts, expected);

    // No auction trades: the ledger is not read.
    test::shadow_ledger(book, std::string(test::FAILING_LEDGER_ROW));
    EXPECT_TRUE(test::must(load_auction_lines(book, {}), "reader").empty());
}

// The cost centre gives the segment. A line qualifies by its text or, like the one reading
// "Anything", by being a Book Voucher, but margin wording keeps it out even then.
TEST(LedgerEvidence, ObligationsAreSummedPerAccountSegmentAndDay) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const int64_t A = a.broker_account_id;
    LedgerWriter la(book, A);
    la.line(day_plus(0), "Net settlement F&O", 100000, 0, "NSE-F&O");
    la.line(day_plus(0), "Bill entry for F&O", 0, 30000, "NSE-F&O");
    la.line(day_plus(0), "Anything", 500, 0, "NSE-F&O", "Book Voucher");
    la.line(day_plus(0), "Net obligation", 0, 7000, "MCX-COMM");
    la.line(day_plus(1), "Net obligation", 2000, 0, "Equity");
    // Not summed: a delivery voucher, a margin movement, a cost centre of
    // no segment, a text that is no obligation, a date that does not read.
    la.line(day_plus(0), "Net settlement delivery", 9, 0, "NSE-F&O", "Delivery Voucher");
    la.line(day_plus(0), "Net settlement margin-blocked", 9, 0, "NSE-F&O", "Book Voucher");
    la.line(day_plus(0), "Net settlement", 9, 0, "BSE Cash");
    la.line(day_plus(0), "DP charges", 9, 0, "NSE-F&O");
    la.line("3 March 2025", "Net settlement", 9, 0, "NSE-F&O");

    // The Fno lines give -100000 + 30000 - 500 = -70500. A 9 paise debit wrongly let in on that
    // segment and day would shift the sum.
    const ObligationSums expected = {
        {{A, Segment::Fno, DAY}, -70500},
        {{A, Segment::Comm, DAY}, 7000},
        {{A, Segment::Cash, add_days(DAY, 1)}, -2000},
    };
    EXPECT_EQ(test::must(sum_ledger_obligations(book), "reader"), expected);
}

// A missing account is a successful empty answer and not an error, so must unwraps the result and
// the optional inside is compared.
TEST(LedgerEvidence, BrokerAccountInfoOrNoneForAMissingAccount) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto info = test::must(load_broker_account_info(book, a.broker_account_id), "reader");
    EXPECT_EQ(info, (BrokerAccountInfo{a.account_id, "ZERODHA AB1234", "ZERODHA"}));
    EXPECT_EQ(test::must(load_broker_account_info(book, a.broker_account_id + 1), "reader"),
              std::nullopt);
}

// A date of the wrong type costs just its own row, and the good line beside it still counts. An
// error while stepping the query is returned instead, so a partly read ledger is not taken for a
// whole one.
TEST(LedgerEvidence, RowsThatDoNotReadArePassedOverButDatabaseErrorsEndTheReader) {
    struct Reader {
        const char* name;
        // Runs the reader; on success, whether it kept the good line.
        Result<bool> (*run)(Book& book, int64_t account);
    };
    const Reader readers[] = {
        {"twin ledgers",
         [](Book& book, int64_t account) -> Result<bool> {
             auto linked = load_linked_ledger_accounts(book);
             if (!linked) return fail(linked.error());
             return linked->lines.contains(account);
         }},
        {"auction lines",
         [](Book& book, int64_t account) -> Result<bool> {
             const std::vector<TradebookTrade> rows = {auction_row(account, DAY, 10, "100")};
             auto amounts = load_auction_lines(book, rows);
             if (!amounts) return fail(amounts.error());
             return amounts->contains({account, DAY});
         }},
        {"obligation sums",
         [](Book& book, int64_t account) -> Result<bool> {
             auto sums = sum_ledger_obligations(book);
             if (!sums) return fail(sums.error());
             return sums->contains({account, Segment::Comm, DAY});
         }},
    };
    // Of account 1: a date that is a BLOB (the bytes of "2025-03-03"), and
    // a date whose computation fails while stepping.
    const std::string unreadable =
        "99, 1, 1, X'323032352D30332D3033', 'Auction settlement value for 1', 'MCX-COMM', "
        "'Book Voucher', 100000, 0, 0, 0, '', NULL";
    const std::string failing(test::FAILING_LEDGER_ROW);
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        // Addresses are looped over so that the check below can recognise the failing row by
        // identity.
        for (const std::string* extra : {&unreadable, &failing}) {
            test::TempDataFolder data;
            Book book = test::make_book();
            const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
            ASSERT_EQ(a.broker_account_id, 1);
            // Without this twin there would be no pair, and the linked reader would succeed even
            // with the failing row because it would not read the ledger.
            test::add_broker_account(book, "ZERODHA", "AB1234-COM");
            // One line serves all three readers: the cost centre suits the twin ledgers and the
            // Comm sum, the text and the 100000 debit match an auction trade of 10 x 100, and the
            // voucher type admits it to the obligation sums.
            LedgerWriter(book, 1).line(day_plus(0), "Auction settlement value for 1", 100000, 0,
                                       "MCX-COMM", "Book Voucher");
            test::shadow_ledger(book, *extra);
            auto kept = reader.run(book, 1);
            if (extra == &failing) {
                ASSERT_FALSE(kept);
                EXPECT_EQ(kept.error(), "integer overflow");
            } else {
                ASSERT_TRUE(kept) << kept.error();
                EXPECT_TRUE(*kept);
            }
        }
    }
}

}  // namespace
}  // namespace qm
