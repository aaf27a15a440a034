/*
 * Checks how infer_index_expiry_settlement closes index options at expiry by working back from the
 * day's ledger cash to an index level. Each table row is a Case: settle() runs its options and Day
 * through the inference in a rebuild context and turns the resulting trades and issues into text,
 * and expect_cases() compares both lists with the ones in the row. The ledger date ranges are
 * loaded into the context before the inference runs. Two more tests cover the cash tolerance and a
 * failing issue insert. Amounts are in paise, grouped so that 10'162'50 reads as 10,162.50 rupees.
 */
#include "engine/index_expiry_settlement.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_expiries.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Lies inside the December 2024 ledger range that SetUp creates, so a case that keeps this date
// passes the ledger coverage check.
const Date EXPIRY = make_date(2024, 12, 26);

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Takes index, strike and call or put from the symbol itself, so a case can't contradict its own
// symbol. The sign of qty gives the side: positive is long, negative is short.
ExpiringIndexOption option(std::string symbol, int64_t qty) {
    // Parsed before the symbol is moved into the option below; after the move the parameter no
    // longer holds the text.
    const auto read = parse_index_option_symbol(symbol);
    EXPECT_TRUE(read) << symbol;
    ExpiringIndexOption option;
    option.symbol = std::move(symbol);
    option.broker_label = "ZERODHA AB1234";
    option.broker = "ZERODHA";
    // EXPECT_TRUE records a failure but doesn't stop, so an unreadable symbol must not be
    // dereferenced here.
    if (read) {
        option.index_name = read->index_name;
        option.strike = read->strike;
        option.is_call = read->is_call;
    }
    option.net_qty = qty;
    return option;
}

// What the day's ledger and note say.
struct Day {
    // The defaults describe an ordinary day with no cash, so a case names only what differs.
    // Designated initializers must follow declaration order, so reordering these fields breaks the
    // case tables.
    Date date = EXPIRY;
    Paise net = 0;
    bool ledger_found = true;
    Paise ledger_amount = 0;
    bool futures_open = false;
};

// Options of one expiry day, what the day says, and the closing trades
// and issues they give.
struct Case {
    const char* what;
    std::vector<ExpiringIndexOption> options;
    Day day;
    std::vector<std::string> trades;  // "symbol | isin | time | qty | value | side | segment"
    std::vector<std::string> issues;  // "date | severity | message"
};

// A book whose broker account has ledger lines from 1 to 31 December 2024.
class IndexExpirySettlement : public ::testing::Test {
  protected:
    // The two lines set the ends of the ledger's date range. Without them the expiry day would
    // count as outside the ledger and the options would stay open.
    void SetUp() override {
        book_.emplace(test::make_book(test::book_request("Trader", true)));
        account_ = test::add_broker_account(*book_, "ZERODHA", "AB1234").broker_account_id;
        test::add_ledger_line(*book_, account_, 1, "2024-12-01", "Funds added", 0, 100'000'00,
                              100'000'00, 0);
        test::add_ledger_line(*book_, account_, 2, "2024-12-31", "Funds withdrawn", 100'000'00, 0,
                              0, 0);
    }

    // Settles each case in a context of its own, so that its issues are
    // the only ones.
    void expect_cases(std::span<const Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Case outcome = settle(c.options, c.day);
            EXPECT_EQ(outcome.trades, c.trades);
            EXPECT_EQ(outcome.issues, c.issues);
        }
    }

    // Returns a Case with only trades and issues filled in. A failed ASSERT leaves just the
    // lambda, so the caller then gets whatever was collected up to that point, with the failure
    // already recorded.
    Case settle(const std::vector<ExpiringIndexOption>& options, const Day& day) {
        Case outcome{};
        test::with_rebuild_context(*book_, [&](RebuildContext& context) {
            ASSERT_TRUE(load_ledger_date_ranges(context));
            auto trades = infer_index_expiry_settlement(context, account_, Segment::Fno, day.date,
                                                        options, day.net, day.ledger_found,
                                                        day.ledger_amount, day.futures_open);
            ASSERT_TRUE(trades) << trades.error();
            for (const NoteTrade& t : *trades) {
                // Checked on each trade because the text form below has no brokerage column.
                EXPECT_TRUE(t.brokerage.is_zero());
                outcome.trades.push_back(fmt::format("{} | {} | {} | {} | {} | {} | {}", t.symbol,
                                                     t.isin, t.trade_time, t.qty, t.net_total,
                                                     t.side, segment_code(t.segment)));
            }
            // Read inside the callback, while the context that wrote the issues still exists.
            // Ordering by id makes the list comparison depend on the order in which they were
            // stored.
            outcome.issues = test::query_rows(
                book_->db, "SELECT date, severity, message FROM issues ORDER BY id");
        });
        return outcome;
    }

    test::TempDataFolder data_;
    std::optional<Book> book_;
    int64_t account_ = 0;
};

TEST_F(IndexExpirySettlement, ClosesOptionsAtTheLevelTheLedgerImplies) {
    // The cash to explain is the ledger amount less the note's net: 10,112.50 - (-50.00) =
    // 10,162.50, and over 75 units that is 135.5, so the level is 24000 + 135.5 = 24135.5. For
    // 10,000.00 the unit value is rounded to 133.33 in the message only; the trade keeps the full
    // amount. The straddle's 7,500.00 is 100 a unit, which fits both 23900 and 24100; at the lower
    // level the put has the value and the call none.
    const Case cases[] = {
        {"a long call solved above its strike; the note's own cash is taken out",
         {option("NIFTY24DEC24000CE", 75)},
         {.net = -50'00, .ledger_amount = 10'112'50},
         {"NIFTY24DEC24000CE |  |  | 75 | 1016250 | S | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE long 75 settled at 135.5 a "
          "unit, NIFTY at 24135.5 per the ledger: received 10,162.50."}},
        {"a short call pays",
         {option("NIFTY24DEC24000CE", -75)},
         {.ledger_amount = -10'162'50},
         {"NIFTY24DEC24000CE |  |  | 75 | -1016250 | B | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE short 75 settled at 135.5 a "
          "unit, NIFTY at 24135.5 per the ledger: paid 10,162.50."}},
        {"the unit value and level are shown to two places",
         {option("NIFTY24DEC24000CE", 75)},
         {.ledger_amount = 10'000'00},
         {"NIFTY24DEC24000CE |  |  | 75 | 1000000 | S | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE long 75 settled at 133.33 a "
          "unit, NIFTY at 24133.33 per the ledger: received 10,000.00."}},
        {"a straddle fits a level each side: the lower one is used",
         {option("NIFTY24DEC24000CE", 75), option("NIFTY24DEC24000PE", 75)},
         {.ledger_amount = 7'500'00},
         {"NIFTY24DEC24000CE |  |  | 75 | 0 | S | FNO",
          "NIFTY24DEC24000PE |  |  | 75 | 750000 | S | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE long 75 expired worthless.",
          "2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000PE long 75 settled at 100 a "
          "unit (several NIFTY levels fit the ledger; the lowest values are used): received "
          "7,500.00."}},
        {"cash within the tolerance of nothing: the flat stretch wins over a nearby slope",
         {option("NIFTY24DEC26000CE", 75), option("NIFTY24DEC22000PE", 50)},
         {.ledger_amount = 30'00},
         {"NIFTY24DEC26000CE |  |  | 75 | 0 | S | FNO",
          "NIFTY24DEC22000PE |  |  | 50 | 0 | S | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC26000CE long 75 expired worthless.",
          "2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC22000PE long 50 expired worthless."}},
        {"no obligation in the ledger counts as none",
         {option("NIFTY24DEC26000CE", 75)},
         {.ledger_found = false, .ledger_amount = 9'999'00},
         {"NIFTY24DEC26000CE |  |  | 75 | 0 | S | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC26000CE long 75 expired worthless."}},
        {"two indices and cash at the tolerance: all worthless",
         {option("NIFTY24DEC24000CE", 75), option("BANKNIFTY24DEC51000PE", -30)},
         {.ledger_amount = 50'00},
         {"NIFTY24DEC24000CE |  |  | 75 | 0 | S | FNO",
          "BANKNIFTY24DEC51000PE |  |  | 30 | 0 | B | FNO"},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE long 75 expired worthless.",
          "2024-12-26 | INFO | Expiry 26-12-2024: BANKNIFTY24DEC51000PE short 30 expired "
          "worthless."}},
    };
    // In the flat stretch case 26000.4 would explain the 30.00 exactly (0.4 x 75), yet any level
    // from 22000 to 26000 leaves both options worthless and is within tolerance, so that result is
    // expected.
    expect_cases(cases);
}

// Each case expects no trades and a single issue that lists every option with its signed quantity
// and the reason.
TEST_F(IndexExpirySettlement, LeavesOptionsOpenAndSaysWhy) {
    // The first case carries cash that would solve to 24135.5 on a covered day, so only the date
    // keeps it open. With two indices, 50.01 is one paisa over the 50.00 that still counts as
    // worthless. In the last case the cash is -8,000.00 - 2,000.00 = -10,000.00, and a long call
    // can't pay out less than zero at any level.
    const Case cases[] = {
        {"a day outside the broker ledger",
         {option("NIFTY25JAN24000CE", 75)},
         {.date = make_date(2025, 1, 15), .ledger_amount = 10'162'50},
         {},
         {"2025-01-15 | INFO | Expiry 15-01-2025: NIFTY25JAN24000CE 75 left open: no broker "
          "ledger for that day."}},
        {"futures open that day",
         {option("NIFTY24DEC24000CE", 75), option("NIFTY24DEC23500PE", -50)},
         {.ledger_amount = 10'162'50, .futures_open = true},
         {},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE 75, NIFTY24DEC23500PE -50 "
          "left open: futures were open that day, and their MTM shares the ledger line."}},
        {"two indices and cash beyond the tolerance",
         {option("NIFTY24DEC24000CE", 75), option("BANKNIFTY24DEC51000PE", -30)},
         {.ledger_amount = 50'01},
         {},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE 75, BANKNIFTY24DEC51000PE "
          "-30 left open: several indices expired that day (settlement cash 50.01)."}},
        {"no level gives a long call a loss",
         {option("NIFTY24DEC24000CE", 75)},
         {.net = 2'000'00, .ledger_amount = -8'000'00},
         {},
         {"2024-12-26 | INFO | Expiry 26-12-2024: NIFTY24DEC24000CE 75 left open: no index "
          "level gives the ledger's settlement (settlement cash -10,000.00)."}},
    };
    expect_cases(cases);
}

TEST_F(IndexExpirySettlement, ToleranceIsFiftyRupeesOrTwoPerThousand) {
    // The two rules meet at 25,000, where 0.2 percent is exactly 50. Just above it 25000.5 x 0.002
    // gives 50.001, which also shows that the result isn't rounded to paise. The sign of the cash
    // is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "50"},           {"10000", "50"},   {"25000", "50"},
        {"25000.5", "50.001"}, {"100000", "200"}, {"-100000", "200"},
    };
    for (const auto& [cash, tolerance] : cases) {
        SCOPED_TRACE(cash);
        EXPECT_EQ(index_settlement_tolerance(dec(cash)), dec(tolerance));
    }
}

// An issue that can't be stored has to fail the whole inference; returning trades without their
// explanation would hide the loss.
TEST_F(IndexExpirySettlement, FailsWithTheIssueInsertError) {
    test::with_rebuild_context(*book_, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_date_ranges(context));
        ASSERT_TRUE(book_->db.execute("DROP TABLE issues"));
        const std::vector<ExpiringIndexOption> options = {option("NIFTY24DEC24000CE", 75)};
        // One amount solves to a level and the other fits none for a long call, so both the
        // settling path and the left-open path meet the missing table.
        for (Paise ledger : {Paise{10'162'50}, Paise{-10'000'00}}) {
            SCOPED_TRACE(ledger);
            auto trades = infer_index_expiry_settlement(context, account_, Segment::Fno, EXPIRY,
                                                        options, 0, true, ledger, false);
            ASSERT_FALSE(trades);
            EXPECT_NE(trades.error().find("issues"), std::string::npos) << trades.error();
        }
    });
}

}  // namespace
}  // namespace qm
