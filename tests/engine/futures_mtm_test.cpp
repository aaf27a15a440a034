#include "engine/futures_mtm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "support/must.h"

namespace qm {
namespace {

using Lines = std::vector<std::string>;

Date july(unsigned day) { return make_date(2024, 7, day); }

class FlatDayMtm : public ::testing::Test {
  protected:
    Book& book() { return notes_.book(); }

    std::string flat_ref(Date day) const {
        return fmt::format("flat:{}:{}", account_, iso_date(day));
    }

    // "date | narration | source_ref" of the vouchers the stage posted.
    Lines flat_vouchers() {
        return test::query_rows(book().db,
                                "SELECT date, narration, source_ref FROM vouchers WHERE "
                                "source='MTM' ORDER BY id");
    }

    // A year_end_positions row of kind 'YE' on 31 March 2024, with a
    // settlement price when one is given.
    void add_year_end(std::string_view segment, std::string_view symbol,
                      std::optional<std::string> price) {
        test::must(book().db.execute("INSERT INTO year_end_positions(date,broker_account_id,"
                                     "segment,symbol,qty,carry,kind) VALUES('2024-03-31',?1,?2,?3,"
                                     "50,100000,'YE')",
                                     account_, segment, symbol),
                   "year-end row");
        if (price) {
            test::must(book().db.execute("INSERT INTO deriv_prices(date,symbol,price,source) "
                                         "VALUES('2024-03-31',?1,?2,'NSE')",
                                         symbol, *price),
                       "price");
        }
    }

    test::NoteBook notes_;  // ZERODHA AB1234, today 30 June 2025
    int64_t account_ = notes_.broker_account_id();
};

// The residual of one stretch goes by its size against the stretch's
// turnover and estimated charges: rounding, charges, or a difference too
// large to be charges, which is also reported.
TEST_F(FlatDayMtm, ResidualGoesToRoundChargesOrDifferenceBySize) {
    struct Case {
        const char* name;
        Paise residual;
        Paise turnover;
        Paise estimate;
        std::string account;
        std::string memo;
        bool reported = false;
    };
    const std::string round = "futures-day charges per ledger: round-off";
    const std::string charges = "futures-day charges per ledger";
    const std::string left = "futures MTM left with no open position";
    const std::vector<Case> cases = {
        {"eight paise", 8, 120'000'000, 31'000, "ROUND", round},
        {"minus ten paise", -10, 0, 0, "ROUND", round},
        {"eleven paise", 11, 0, 0, "EXP_BROKERAGE", charges},
        {"1% of the turnover rules", 52'340, 120'000'000, 31'000, "EXP_BROKERAGE", charges},
        {"above the floor", 15'000, 500'000, 0, "CHG_DIFF", left, true},
        {"at the truncated 1%", 2'500'000, 250'000'099, 0, "EXP_BROKERAGE", charges},
        {"above the truncated 1%", 2'500'001, 250'000'099, 0, "CHG_DIFF", left, true},
        {"at twice the estimate", 16'000, 0, 8'000, "EXP_BROKERAGE", charges},
        {"above twice the estimate", 16'001, 0, 8'000, "CHG_DIFF", left, true},
        {"credited at the floor", -10'000, 0, 0, "EXP_BROKERAGE", charges},
        {"credited below the floor", -10'001, 120'000'000, 0, "CHG_DIFF", left, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            // The stretch's rows sum up to the day, wherever they fall.
            context.futures_mtm = {{account_, july(1), 500'000},
                                   {account_, july(5), c.residual - 500'000}};
            context.derivative_days = {{account_, july(1), c.turnover}};
            if (c.estimate != 0) context.derivative_day_charges = {{account_, july(5), c.estimate}};
            context.flat_days[account_] = {{july(5), Segment::Fno}};
            ASSERT_TRUE(post_futures_mtm_per_ledger(context));

            EXPECT_EQ(flat_vouchers(),
                      Lines{fmt::format("2024-07-05 | Futures-day charges per ledger: {} | {}",
                                        format_inr(c.residual), flat_ref(july(5)))});
            EXPECT_EQ(notes_.voucher_lines("MTM", flat_ref(july(5))),
                      (Lines{fmt::format("FNO_MTM | {} | FNO | {}", -c.residual, c.memo),
                             fmt::format("{} | {} | FNO | {}", c.account, c.residual, c.memo)}));
            Lines issues;
            if (c.reported) {
                issues.push_back(fmt::format(
                    "2024-07-05 | INFO | ZERODHA AB1234: Futures MTM held {} after 05-07-2024 "
                    "with all MTM settled (turnover {}, rates' estimate {}): too large to be "
                    "charges, so posted to Ledger - Trade Book Difference. Check this period for "
                    "a missing trade or ledger line.",
                    format_inr(c.residual), format_inr(c.turnover), format_inr(c.estimate)));
            }
            EXPECT_EQ(notes_.issues(), issues);
            EXPECT_EQ(context.warnings_raised, 0u);
            EXPECT_EQ(context.vouchers_posted, 1u);
            EXPECT_TRUE(context.futures_mtm.empty() && context.derivative_days.empty() &&
                        context.derivative_day_charges.empty() && context.flat_days.empty());
        });
    }
}

// A year end joins the flat days only when every 'YE' position of the
// account has its settlement price (rows that do not read are ignored);
// otherwise its MTM runs on into the next stretch.
TEST_F(FlatDayMtm, FullyPricedYearEndIsAFlatDay) {
    struct Case {
        const char* name;
        std::optional<std::string> second_price;
        Lines vouchers;
    };
    const std::vector<Case> cases = {
        {"every position priced",
         "48000.5",
         {"2024-03-31 | Futures-day charges per ledger: 50.00 | flat:1:2024-03-31",
          "2024-04-10 | Futures-day charges per ledger: 70.00 | flat:1:2024-04-10"}},
        {"one position unpriced",
         std::nullopt,
         {"2024-04-10 | Futures-day charges per ledger: 120.00 | flat:1:2024-04-10"}},
    };
    ASSERT_EQ(account_, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            add_year_end("FNO", "NIFTY24APRFUT", "22150.75");
            add_year_end("FNO", "BANKNIFTY24APRFUT", c.second_price);
            add_year_end("XX", "UNREADABLE", std::nullopt);
            context.futures_mtm = {{account_, make_date(2024, 3, 20), 5'000},
                                   {account_, make_date(2024, 4, 1), 7'000}};
            context.flat_days[account_] = {{make_date(2024, 4, 10), Segment::Fno}};
            ASSERT_TRUE(post_futures_mtm_per_ledger(context));
            EXPECT_EQ(flat_vouchers(), c.vouchers);
        });
    }
}

// Two flat days of one date, one from the notes and one from a priced year
// end, clear the stretch once, in the segment recorded first.
TEST_F(FlatDayMtm, TwoFlatDaysOfOneDateGiveOneVoucher) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        add_year_end("FNO", "NIFTY24APRFUT", "22150.75");
        context.futures_mtm = {{account_, make_date(2024, 3, 28), 4'000}};
        context.flat_days[account_] = {{make_date(2024, 3, 31), Segment::Cds}};
        ASSERT_TRUE(post_futures_mtm_per_ledger(context));
        EXPECT_EQ(flat_vouchers(),
                  Lines{"2024-03-31 | Futures-day charges per ledger: 40.00 | flat:1:2024-03-31"});
        EXPECT_EQ(notes_.voucher_lines("MTM", "flat:1:2024-03-31"),
                  (Lines{"FNO_MTM | -4000 | CDS | futures-day charges per ledger",
                         "EXP_BROKERAGE | 4000 | CDS | futures-day charges per ledger"}));
    });
}

// Stretches run from flat day to flat day. One that sums to zero posts
// nothing and takes its turnover and estimates with it; what no flat day
// closes (after an account's last one, or of an account without any) stays
// on FNO_MTM.
TEST_F(FlatDayMtm, OnlyFlatDaysCloseAStretch) {
    const int64_t other = test::add_broker_account(book(), "ZERODHA", "CD5678").broker_account_id;
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        context.futures_mtm = {
            {account_, july(1), 80'000}, {account_, july(2), -80'000},  // sums to 0
            {account_, july(9), 15'000},                                // too large alone
            {account_, july(20), 3'000},                                // after the last
            {other, july(9), 5'000},                                    // no flat day
        };
        context.derivative_days = {{account_, july(1), 200'000'000}, {account_, july(9), 500'000}};
        context.derivative_day_charges = {{account_, july(2), 90'000}};
        context.flat_days[account_] = {{july(10), Segment::Fno}, {july(3), Segment::Fno}};
        ASSERT_TRUE(post_futures_mtm_per_ledger(context));
        EXPECT_EQ(flat_vouchers(),
                  Lines{"2024-07-10 | Futures-day charges per ledger: 150.00 | flat:1:2024-07-10"});
        EXPECT_EQ(notes_.voucher_lines("MTM", "flat:1:2024-07-10")[1],
                  "CHG_DIFF | 15000 | FNO | futures MTM left with no open position");
        ASSERT_EQ(notes_.issues().size(), 1u);
        EXPECT_NE(notes_.issues()[0].find("(turnover 5,000.00, rates' estimate 0.00)"),
                  std::string::npos);
    });
}

// Failures end the stage with their text: a broker account without a row
// when its difference is reported, and sums beyond 64 bits.
TEST_F(FlatDayMtm, FailuresEndTheStage) {
    struct Case {
        const char* name;
        int64_t account;
        std::vector<LedgerMtmEntry> mtm;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no broker account row", 99, {{99, july(1), 15'000}}, "no row"},
        {"out of range",
         1,
         {{1, july(1), INT64_MAX}, {1, july(2), INT64_MAX}},
         "Futures MTM of broker account 1 up to 05-07-2024: amounts are out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            context.futures_mtm = c.mtm;
            context.flat_days[c.account] = {{july(5), Segment::Fno}};
            auto done = post_futures_mtm_per_ledger(context);
            ASSERT_FALSE(done);
            EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        });
    }
}

// Whole rebuild: the MTM the pay-in figures leave on FNO_MTM is cleared on
// each flat day, and the round trips closed in each stretch share that
// stretch's charges by their value.
TEST_F(FlatDayMtm, RoundTripsOfAStretchReceiveItsFlatDayCharges) {
    const auto future = [](std::string symbol, char side, int64_t qty, Paise value) {
        return test::TradeSpec{std::move(symbol), "", side, qty, value, "0", Segment::Fno};
    };
    const auto charge = [](ChargeHead head, Paise amount) {
        return test::ChargeSpec{head, amount, Segment::Fno};
    };
    // The broker ledger covers July, so the notes' MTM waits for the ledger.
    test::add_ledger_line(book(), account_, 1, "2024-07-01", "Funds added using UPI", 0, 10'000'000,
                          10'000'000, 0);
    test::add_ledger_line(book(), account_, 2, "2024-07-31", "Funds withdrawn", 100'000, 0,
                          9'900'000, 0);
    // Value sum 400.00, pay-in 370.00: 30.00 of charges on the first day.
    notes_.add_note(
        "F001", july(1),
        {future("NIFTY24JULFUT", 'B', 50, 500'000), future("NIFTY24JULFUT", 'S', 50, 550'000),
         future("BANKNIFTY24JULFUT", 'B', 15, 300'000),
         future("BANKNIFTY24JULFUT", 'S', 15, 290'000)},
        {charge(ChargeHead::Payin, 37'000), charge(ChargeHead::Net, 37'000)});
    // Value sum 100.00, pay-in 85.00: 15.00 on the second.
    notes_.add_note(
        "F002", july(3),
        {future("NIFTY24JULFUT", 'B', 25, 250'000), future("NIFTY24JULFUT", 'S', 25, 260'000)},
        {charge(ChargeHead::Payin, 8'500), charge(ChargeHead::Net, 8'500)});
    // Fills without note charges, so that the trips' charges are the flat
    // days' alone.
    RebuildStages stages = default_rebuild_stages();
    stages.split_note_charges = [](const std::vector<TradeNote>& notes) {
        std::vector<TripFill> fills;
        for (const TradeNote& note : notes) {
            for (const NoteTrade& trade : note.trades) {
                TripFill fill;
                fill.broker = note.broker_label;
                fill.time = trade.trade_time;
                fill.symbol = trade.symbol;
                fill.ref_id = std::to_string(note.source_id);
                fill.ref_source = "CN";
                fill.broker_account_id = note.broker_account_id;
                fill.qty = trade.qty;
                fill.value = trade.net_total < 0 ? -trade.net_total : trade.net_total;
                fill.side = trade.side;
                fill.date = note.trade_date;
                fill.segment = trade.segment;
                fills.push_back(std::move(fill));
            }
        }
        return fills;
    };
    test::must(rebuild_books_with_stages(book(), stages), "rebuild");

    EXPECT_EQ(notes_.voucher_lines("MTM", "flat:1:2024-07-01"),
              (Lines{"FNO_MTM | -3000 | FNO | futures-day charges per ledger",
                     "EXP_BROKERAGE | 3000 | FNO | futures-day charges per ledger"}));
    EXPECT_EQ(notes_.voucher_lines("MTM", "flat:1:2024-07-03")[1],
              "EXP_BROKERAGE | 1500 | FNO | futures-day charges per ledger");
    EXPECT_EQ(notes_.balance_of("FNO_MTM"), 0);
    // 30.00 split 10,50,000 : 5,90,000, the odd paisa to the larger remainder.
    EXPECT_EQ(test::query_rows(book().db,
                               "SELECT symbol, exit_date, charges FROM round_trips ORDER BY "
                               "exit_date, symbol"),
              (Lines{"BANKNIFTY24JULFUT | 2024-07-01 | 1079", "NIFTY24JULFUT | 2024-07-01 | 1921",
                     "NIFTY24JULFUT | 2024-07-03 | 1500"}));
}

}  // namespace
}  // namespace qm
