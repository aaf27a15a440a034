// Sums of the rebuild that a stored figure near the end of the 64-bit range
// would overflow end the rebuild with its out-of-range message and leave
// the book as it was (under the sanitizers: no report).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_matching.h"
#include "engine/rebuild.h"
#include "engine/tradebook_row_fixture.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

// Two of these add up to 2^63, one more than HIGHEST. Two of their negatives add up to exactly
// LOWEST, which still fits but has no positive counterpart in 64 bits.
constexpr int64_t TWO_TO_62 = int64_t{1} << 62;
constexpr int64_t LOWEST = std::numeric_limits<int64_t>::min();
constexpr int64_t HIGHEST = std::numeric_limits<int64_t>::max();

// Returns the new note's row id, which add_charge and add_sale take as cn_id. A refused insert is
// recorded without stopping the test, so the id returned then would not belong to this note.
int64_t add_note(Book& book, int64_t broker_account_id, std::string_view cn_no,
                 std::string_view trade_date) {
    auto done = book.db.execute(
        "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) VALUES(?1,?2,?3)",
        broker_account_id, cn_no, trade_date);
    EXPECT_TRUE(done) << done.error();
    return book.db.last_insert_rowid();
}

void add_charge(Book& book, int64_t cn_id, std::string_view ctype, Paise amount) {
    auto done = book.db.execute(
        "INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,'CASH',?2,?3)", cn_id, ctype,
        amount);
    EXPECT_TRUE(done) << done.error();
}

// Quantity 1 with a rate and brokerage of zero leaves net_total as the one figure of the trade
// that a test varies.
void add_sale(Book& book, int64_t cn_id, Paise net_total) {
    auto done = book.db.execute(
        "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
        "net_total) VALUES(?1,'CASH','10:00:00','INFY','INE009A01021','S',1,'0','0',?2)",
        cn_id, net_total);
    EXPECT_TRUE(done) << done.error();
}

// A sale's contract note and, the day after, a settlement line of the
// given debit and credit.
void ledger_line_against_a_note(Book& book, Paise debit, Paise credit) {
    // The NET charge repeats the sale's net total, so the note agrees with itself and the extreme
    // figure comes from the ledger line alone.
    const auto ids = test::add_broker_account(book, "ZERODHA", "AB1234");
    const int64_t cn = add_note(book, ids.broker_account_id, "CN-1", "2024-12-02");
    add_sale(book, cn, 100'000);
    add_charge(book, cn, "NET", 100'000);
    test::add_ledger_line(book, ids.broker_account_id, 1, "2024-12-03",
                          "Net obligation for settlement", debit, credit, 0, 0);
}

struct Case {
    const char* label;
    // Writes raw rows into a new, empty book before the snapshot is taken.
    std::function<void(Book&)> fill;
    // Looked for as part of the error, so text around it does not matter.
    const char* message;
};

TEST(RebuildOverflow, EachSumEndsTheRebuildWithItsMessageAndTheBookUnchanged) {
    const std::vector<Case> cases = {
        {"two futures buys of 2^62 in a trade book",
         [](Book& book) {
             test::add_broker_account(book, "ZERODHA", "AB1234");
             // The two rows differ in trade id alone. Either quantity fits by itself, but 2^62 +
             // 2^62 = 2^63 does not, and the price of 0 keeps the value of the rows at nothing.
             for (const char* id : {"1", "2"}) {
                 test::add_tradebook_row(book, {.symbol = "NIFTY24DECFUT",
                                                .qty = TWO_TO_62,
                                                .price = "0",
                                                .trade_date = "2024-12-02",
                                                .expiry = "2024-12-26",
                                                .trade_id = id});
             }
         },
         "NIFTY24DECFUT: the futures position is out of range"},
        {"contract-note charges of 46,116,860,184,275,879.04 twice",
         [](Book& book) {
             const auto ids = test::add_broker_account(book, "ZERODHA", "AB1234");
             const int64_t cn = add_note(book, ids.broker_account_id, "CN-1", "2024-12-02");
             add_sale(book, cn, 100'000);
             // The two charges add up to -2^63, which is LOWEST and fits; turned into a positive
             // cost it would be 2^63, one past HIGHEST.
             add_charge(book, cn, "BROKERAGE", -TWO_TO_62);
             add_charge(book, cn, "EXCH", -TWO_TO_62);
             add_charge(book, cn, "NET", 100'000);
         },
         "CN-1: amounts are out of range"},
        {"a stored ledger credit of INT64_MIN against a note",
         [](Book& book) { ledger_line_against_a_note(book, 0, LOWEST); },
         "broker ledger amounts are out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for every case, so one case's huge figures cannot reach the next. The book is
        // declared last and so destroyed first, while the folder still exists.
        test::TempDataFolder data;
        test::FixedToday today{year{2025} / 6 / 30};
        Book book = test::make_book(test::book_request("Overflow", true, "", year{2024} / 4 / 1));
        c.fill(book);
        // Taken after the fill and before the rebuild, so the comparison below covers the raw rows
        // as well as anything a half-done rebuild might leave.
        const test::BookSnapshot before = test::snapshot_books(book);
        const auto rebuilt = rebuild_books(book);
        ASSERT_FALSE(rebuilt);
        EXPECT_NE(rebuilt.error().find(c.message), std::string::npos) << rebuilt.error();
        EXPECT_EQ(test::snapshot_books(book), before);
    }
}

// A settlement line of a debit at either end of the range is compared with
// the note's net in a wide type: no match, and no wrapped difference that
// could make one.
TEST(RebuildOverflow, ALedgerDebitAtTheEndOfTheRangeMatchesNoNote) {
    // Against a net of 100,000, both HIGHEST + 100,000 and LOWEST - 100,000 would pass the end of
    // 64 bits. Unlike the credit of LOWEST above, neither debit ends the rebuild.
    for (const Paise debit : {LOWEST, HIGHEST}) {
        SCOPED_TRACE(debit);
        test::TempDataFolder data;
        test::FixedToday today{year{2025} / 6 / 30};
        Book book = test::make_book(test::book_request("Overflow", true, "", year{2024} / 4 / 1));
        ledger_line_against_a_note(book, debit, 0);
        const auto rebuilt = rebuild_books(book);
        ASSERT_TRUE(rebuilt) << rebuilt.error();
        EXPECT_EQ(test::query_int(book.db,
                                  "SELECT count(*) FROM vouchers WHERE source='LEDGER' AND "
                                  "narration='Net obligation for settlement'"),
                  debit == HIGHEST ? 1 : 0)
            << "a debit of INT64_MIN does not read as an amount at all";
        // The unmatched HIGHEST debit is posted and also warned about; the LOWEST one gives
        // neither a voucher nor a warning.
        EXPECT_EQ(test::query_int(book.db,
                                  "SELECT count(*) FROM issues WHERE message LIKE 'Ledger "
                                  "settlement%has no matching trade%'"),
                  debit == HIGHEST ? 1 : 0);
    }
}

TEST(RebuildOverflow, TheNoteFiguresOfTheMatchAreCheckedSums) {
    TradeNote note;
    note.note_number = "CN-1";
    // Charges are stored negative and the cost is positive: 2^62 + (2^62 - 1) = 2^63 - 1, the
    // highest value that fits. The Stt charge must stay out of the sum, since adding it would
    // overflow.
    note.charges = {{Segment::Cash, ChargeHead::Brokerage, -TWO_TO_62},
                    {Segment::Cash, ChargeHead::Brokerage, -TWO_TO_62 + 1},
                    {Segment::Cash, ChargeHead::Stt, LOWEST}};
    EXPECT_EQ(note_settlement_cost(note, Segment::Cash), std::numeric_limits<int64_t>::max());
    note.charges.push_back({Segment::Cash, ChargeHead::Brokerage, -1});
    EXPECT_EQ(note_settlement_cost(note, Segment::Cash), std::nullopt) << "2^63 does not fit";
    // A segment without charges costs 0, which is distinct from the nullopt of an overflow.
    EXPECT_EQ(note_settlement_cost(note, Segment::Fno), 0);

    const auto trade = [](Paise net_total) {
        NoteTrade made;
        made.net_total = net_total;
        return made;
    };
    // Turnover adds sizes without their signs: LOWEST + 1 counts as HIGHEST, and 5 more overflows.
    // A signed sum, LOWEST + 6, would have fitted.
    note.trades = {trade(LOWEST + 1), trade(5)};
    EXPECT_EQ(note_segment_turnover(note, Segment::Cash), std::nullopt);
    note.trades = {trade(LOWEST + 1)};
    EXPECT_EQ(note_segment_turnover(note, Segment::Cash), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(settlement_tolerance(std::numeric_limits<int64_t>::max(), 0),
              std::numeric_limits<int64_t>::max());
    // 50,000 is a hundredth of 5,000,000, and the 3 is not added to it.
    EXPECT_EQ(settlement_tolerance(3, 5'000'000), 50'000);
}

}  // namespace
}  // namespace qm
