/*
 * Checks how T-bill bids become purchase notes: bids are put in a rebuild context,
 * build_tbill_bid_notes runs on it, and the returned notes are compared field by field. Money is
 * in paise, so 985000 is 9,850.00 rupees. The fixture opens a new book with one broker account for
 * each test, and the bids refer to that account by its id. Where the trade book also records the
 * purchase, its note builder runs first in the same context. The date sort is tested by itself on
 * notes made in memory.
 */
#include "engine/tbill_bid_notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_notes.h"
#include "engine/tradebook_row_fixture.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

const Date BID_DATE = make_date(2024, 9, 13);
const Date MATURITY = make_date(2025, 9, 11);

// With qty left at nullopt the note has to work out its quantity from bid_amount; a given qty is
// taken as it is, even 0.
TbillBid bid(Paise bid_amount, Paise refunds, std::optional<int64_t> qty = std::nullopt,
             Paise charges = 0, int64_t broker_account_id = 1) {
    // The values are positional and must follow the order of TbillBid's fields. The three amounts
    // share one type, so swapping them would still compile.
    return TbillBid{qty,        "ZERODHA AB1234", MATURITY, 364,     broker_account_id,
                    bid_amount, refunds,          charges,  BID_DATE};
}

class TbillBidNotes : public ::testing::Test {
  protected:
    void SetUp() override {
        book_.emplace(test::make_book());
        account_ = test::add_broker_account(*book_, "ZERODHA", "AB1234");
        // bid() names broker account 1 by default, so the tests would look up the wrong account if
        // the book gave this one another id.
        ASSERT_EQ(account_.broker_account_id, 1);
    }

    // Runs the builder on the given bids alone. The context exists only inside the callback, so
    // the result is assigned to a variable outside it. With isin_known the context also maps the
    // bill's symbol to its ISIN.
    Result<std::vector<TradeNote>> build(const std::vector<TbillBid>& bids,
                                         bool isin_known = false) {
        Result<std::vector<TradeNote>> notes;
        test::with_rebuild_context(*book_, [&](RebuildContext& context) {
            context.tbill_bids = bids;
            if (isin_known) context.tbill_isins["364D110925"] = "IN002024Z123";
            notes = build_tbill_bid_notes(context);
        });
        return notes;
    }

    // Declared before book_ so that it is destroyed after it: the folder must outlive the open
    // book.
    test::TempDataFolder data_;
    std::optional<Book> book_;
    BrokerAccountIds account_;
};

TEST_F(TbillBidNotes, OneAllotmentPerBidWithMoneyPaid) {
    struct Case {
        const char* what;
        TbillBid bid;
        Rows note;  // "charge amount", "qty | value"; empty: no note
    };
    // A unit is 10000 paise of face value, and part units are dropped: 985000 / 10000 = 98.5 gives
    // 98. In the partial refund the quantity is 1000000 / 10000 = 100, while the value is what
    // stayed paid, 1000000 - 200000 = 800000. Money paid is negative. Charges go on their own line
    // and leave the trade's value alone.
    const Case cases[] = {
        {"a debit of 9,850.00 counts 98 units of 100 rupees",
         bid(985000, 0),
         {"0", "98 | -985000"}},
        {"the trade book's quantity wins", bid(985000, 0, 100), {"0", "100 | -985000"}},
        {"refunded in full: not allotted", bid(1000000, 1000000), {}},
        {"refunded in part: the quantity still comes from the debit",
         bid(1000000, 200000),
         {"0", "100 | -800000"}},
        {"charges are paid", bid(985000, 0, std::nullopt, 2360), {"-2360", "98 | -985000"}},
        {"a matched quantity of 0 stays 0", bid(985000, 0, 0), {"0", "0 | -985000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto notes = build({c.bid});
        ASSERT_TRUE(notes) << notes.error();
        // Stays empty when the bid makes no note, which is what the fully refunded case expects.
        Rows got;
        for (const TradeNote& note : *notes) {
            ASSERT_EQ(note.charges.size(), 1u);
            ASSERT_EQ(note.trades.size(), 1u);
            got.push_back(std::to_string(note.charges[0].amount));
            got.push_back(fmt::format("{} | {}", note.trades[0].qty, note.trades[0].net_total));
        }
        EXPECT_EQ(got, c.note);
    }
}

TEST_F(TbillBidNotes, TheNoteIsAPurchaseOfTheBillOnTheBidsDate) {
    for (bool isin_known : {false, true}) {
        SCOPED_TRACE(isin_known ? "ISIN known" : "no ISIN");
        auto notes = build({bid(985000, 0, std::nullopt, 2360)}, isin_known);
        ASSERT_TRUE(notes) << notes.error();
        ASSERT_EQ(notes->size(), 1u);
        const TradeNote& note = notes->front();
        EXPECT_EQ(note.broker_label, "ZERODHA AB1234");
        EXPECT_EQ(note.note_number, "T-bill bid 364D110925");
        ASSERT_EQ(note.charges.size(), 1u);
        EXPECT_EQ(note.charges[0].segment, Segment::Cash);
        EXPECT_EQ(note.charges[0].head, ChargeHead::Brokerage);
        const NoteTrade& trade = note.trades.at(0);
        EXPECT_EQ(trade.symbol, "364D110925");
        // Without a known ISIN the symbol fills the field, so the trade still has an identifier.
        EXPECT_EQ(trade.isin, isin_known ? "IN002024Z123" : "364D110925");
        EXPECT_EQ(trade.trade_time, "");
        EXPECT_TRUE(trade.brokerage.is_zero());
        EXPECT_EQ(trade.side, 'B');
        EXPECT_EQ(trade.segment, Segment::Cash);
        EXPECT_EQ(note.source_id, 0);
        EXPECT_EQ(note.broker_account_id, 1);
        // The bid carries only the broker account's id; the ledger account is found from it.
        EXPECT_EQ(note.ledger_account_id, account_.account_id);
        EXPECT_EQ(note.trade_date, BID_DATE);
        EXPECT_EQ(note.kind, NoteKind::TbillBid);
    }
}

TEST_F(TbillBidNotes, AnOffMarketPurchaseOfTheBillGivesTheBidItsQuantity) {
    // Allotted 100 three days after the bid of 9,850.00: the trade book's
    // row makes no note of its own, and the bid's note buys 100.
    test::add_tradebook_row(*book_, {.symbol = "364D110925",
                                     .qty = 100,
                                     .price = "98.5",
                                     .trade_date = "2024-09-16",
                                     .segment = "CASH",
                                     .exchange = "NSE",
                                     .off_market = true});
    // Pins today before the bill's maturity of 11 September 2025, so the result does not depend on
    // the day the test runs.
    test::FixedToday today(make_date(2025, 7, 1));
    test::with_rebuild_context(*book_, [&](RebuildContext& context) {
        context.tbill_bids = {bid(985000, 0)};
        // Both builders share one context, with the trade book's first. The bid has no quantity of
        // its own and 9,850.00 alone would give 98, so the 100 below shows that the row's quantity
        // reached the bid's note.
        auto tradebook_notes = build_tradebook_notes(context, {});
        ASSERT_TRUE(tradebook_notes) << tradebook_notes.error();
        EXPECT_TRUE(tradebook_notes->empty());
        auto notes = build_tbill_bid_notes(context);
        ASSERT_TRUE(notes) << notes.error();
        ASSERT_EQ(notes->size(), 1u);
        EXPECT_EQ(notes->front().trades.at(0).qty, 100);
        EXPECT_EQ(notes->front().trades.at(0).net_total, -985000);
    });
}

TEST_F(TbillBidNotes, ABidOfAnUnknownBrokerAccountFails) {
    // The first bid is good, yet the unknown account 99 of the second fails the whole call; no
    // partial list comes back.
    auto notes = build({bid(985000, 0), bid(985000, 0, std::nullopt, 0, 99)});
    EXPECT_FALSE(notes);
    // One refunded in full is never looked up.
    auto refunded = build({bid(985000, 985000, std::nullopt, 0, 99)});
    ASSERT_TRUE(refunded) << refunded.error();
    EXPECT_TRUE(refunded->empty());
}

TEST_F(TbillBidNotes, NotesSortByDateKeepingTheOrderOfEachDay) {
    // Notes numbered in the order appended; for short and long lists alike
    // the sort gives date order with each date's notes as appended.
    for (int count : {5, 21, 60}) {
        SCOPED_TRACE(count);
        std::vector<TradeNote> notes;
        for (int i = 0; i < count; ++i) {
            TradeNote note;
            note.note_number = std::to_string(i);
            // Spreads the notes over 1 to 4 April out of order: i = 0, 1, 2, 3 give offsets 0, 3,
            // 2, 1, and then the pattern repeats. Each day thus gets notes from all along the
            // list, whose order the sort must keep.
            note.trade_date = make_date(2024, 4, 1 + static_cast<unsigned>((i * 7) % 4));
            note.kind = i % 2 == 0 ? NoteKind::ContractNote : NoteKind::TbillBid;
            notes.push_back(note);
        }
        sort_notes_by_date(notes);
        for (size_t i = 1; i < notes.size(); ++i) {
            const TradeNote& a = notes[i - 1];
            const TradeNote& b = notes[i];
            ASSERT_LE(a.trade_date, b.trade_date);
            if (a.trade_date == b.trade_date) {
                // Compared as numbers, because as text "10" would come before "9".
                EXPECT_LT(std::stoi(a.note_number), std::stoi(b.note_number));
            }
        }
    }
}

}  // namespace
}  // namespace qm
