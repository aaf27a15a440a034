/*
 * Checks how trade-book rows become notes for days that lack a contract note. A test typically
 * seeds the book with rates, trade-book rows and ledger lines, calls build() to run the stage
 * inside a rebuild context that is rolled back, and compares the copied results as text. Because
 * of the rollback, seeded tables persist between builds while the stage's own writes do not, so
 * looping tests clear only what they seeded. Two tests skip the stage and call its fill and
 * charge-text helpers directly. Note and charge amounts are in paise, negative when the client
 * pays.
 */
#include "engine/tradebook_notes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "db/charge_rates.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_row_fixture.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using test::TradebookRowSpec;
using Rows = std::vector<std::string>;

// Falls after the 2020-04-01 start date that rate() gives its rows, so those rates apply to trades
// on this day.
constexpr const char* DAY = "2024-03-05";

// The text must be a valid decimal, because the parse result is dereferenced directly.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// Builds a rate row that matches any broker, exchange and side, so only segment and product narrow
// it. pct is a percentage and per_order is in rupees: "0.03" on 7,500.00 gives 2.25, and "20"
// gives 2000 paise an order.
ChargeRate rate(std::string segment, std::string product, std::string head, std::string pct,
                std::string per_order = "0") {
    ChargeRate r;
    r.broker = "*";
    r.segment = std::move(segment);
    r.product = std::move(product);
    r.exchange = "*";
    r.side = "*";
    r.head = std::move(head);
    r.pct = dec(pct);
    r.per_order = dec(per_order);
    r.effective_from = make_date(2020, 4, 1);
    return r;
}

// A note as lines: "kind | number | label | account | date", then its
// charges "SEGMENT HEAD amount", then its trades "symbol | isin | qty |
// value | side | segment | brokerage".
Rows describe(const TradeNote& note) {
    // The kind prints as its enum number; the expectations below use 1 for trade-book notes, 2 for
    // off-market notes and 3 for mutual fund notes.
    Rows lines{fmt::format("{} | {} | {} | {} | {}", static_cast<int>(note.kind), note.note_number,
                           note.broker_label, note.broker_account_id, iso_date(note.trade_date))};
    // Charges come before trades and both keep the note's order, so a comparison of the lines also
    // checks ordering.
    for (const NoteCharge& c : note.charges) {
        lines.push_back(
            fmt::format("{} {} {}", segment_code(c.segment), charge_head_name(c.head), c.amount));
    }
    for (const NoteTrade& t : note.trades) {
        // Normalizing the brokerage drops trailing zeros, so the text depends on the value and not
        // on the scale it was computed at.
        lines.push_back(fmt::format("{} | {} | {} | {} | {} | {} | {}", t.symbol, t.isin, t.qty,
                                    t.net_total, t.side, segment_code(t.segment),
                                    t.brokerage.normalized().to_string()));
    }
    return lines;
}

// A book with one ZERODHA account and no charge rates, today fixed.
class TradeBookNotes : public ::testing::Test {
  protected:
    void SetUp() override {
        book_.emplace(test::make_book());
        account_ = test::add_broker_account(*book_, "ZERODHA", "AB1234");
        // Expected lines, ledger writers and raw SQL below spell this account as a literal 1, so a
        // different id must stop the test here.
        ASSERT_EQ(account_.broker_account_id, 1);
        // Empties the rate table, so a test that sets no rates expects notes without estimated
        // charges.
        use_rates({});
    }

    Book& book() { return *book_; }

    // Replaces the whole table rather than adding to it: rates from an earlier call do not
    // survive. An empty list leaves no rates at all.
    void use_rates(const std::vector<ChargeRate>& rates) {
        test::run_sql(book().db, "DELETE FROM charge_rates");
        for (const ChargeRate& r : rates) ASSERT_TRUE(insert_charge_rate(book().db, r));
    }

    // Fields left out take the spec's defaults. Tests lean on this for futures and options rows: a
    // row that names no segment or side is expected back as an FNO buy.
    void add(TradebookRowSpec wanted) { test::add_tradebook_row(book(), wanted); }

    // Holds copies of what the stage returned and wrote, since the context and its database
    // changes are gone once build() returns.
    struct Outcome {
        std::vector<TradeNote> notes;
        Rows tb_notes;  // every column but ledger_date, ledger_net and taken
        Rows issues;
        // The context's bids after the stage has run, which shows whether a buy filled in a bid's
        // quantity.
        std::vector<TbillBid> bids;
        // Empty when the stage succeeded; otherwise notes stays empty and this holds the message.
        std::optional<std::string> error;

        std::vector<Rows> described() const {
            std::vector<Rows> out;
            for (const TradeNote& note : notes) out.push_back(describe(note));
            return out;
        }
    };

    // Runs the stage in a rolled-back context; prepare may set the context
    // up first.
    Outcome build(const std::vector<TradeNote>& contract_notes = {},
                  const std::function<void(RebuildContext&)>& prepare = {}) {
        // Every call starts from the seeded tables again, so a test may build twice and compare.
        // The contract notes passed in tell the stage which days are already covered.
        Outcome out;
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            if (prepare) prepare(context);
            auto notes = build_tradebook_notes(context, contract_notes);
            if (notes) {
                out.notes = std::move(*notes);
            } else {
                out.error = notes.error();
            }
            // Has to run inside the callback: the rows are rolled back when it ends. Ordering by
            // rowid keeps insertion order, which lets tests pick a row by its index.
            out.tb_notes = test::query_rows(
                book().db,
                "SELECT broker_account_id, trade_date, segment, trades, net, charges, corrected "
                "FROM tb_notes ORDER BY rowid");
            out.issues = test::query_rows(book().db, "SELECT date, message FROM issues");
            out.bids = context.tbill_bids;
        });
        return out;
    }

    // Declared ahead of book_, so the folder and the fixed date are destroyed after the book.
    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 7, 1)};
    // Optional so that SetUp can create it, once the folder and the fixed date above are in place.
    std::optional<Book> book_;
    BrokerAccountIds account_;
};

// Coverage goes by account, day and segment. The contract note removes the INFY cash row but not
// the FNO row of the same day, and the off-market cash row still gets its note although cash is
// covered.
TEST_F(TradeBookNotes, ContractNoteDaysAreLeftOutButOffMarketRowsAlwaysMakeTheirNote) {
    TradeNote cash_note;
    cash_note.broker_account_id = 1;
    cash_note.trade_date = make_date(2024, 3, 5);
    // The segment is set on the trade alone, so a note needs at least one trade to show which
    // segment it covers.
    cash_note.trades.resize(1);
    cash_note.trades[0].symbol = "INFY";
    cash_note.trades[0].segment = Segment::Cash;

    add({.symbol = "INFY",
         .qty = 10,
         .price = "1500",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .isin = "INE009A01021"});
    add({.symbol = "NIFTY24MAR22000CE",
         .qty = 50,
         .price = "100",
         .trade_date = DAY,
         .trade_id = "2"});
    add({.symbol = "TATAMOTORS",
         .qty = 5,
         .price = "650",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .trade_id = "3",
         .off_market = true,
         .isin = "INE155A01022"});

    const Outcome out = build({cash_note});
    ASSERT_FALSE(out.error) << *out.error;
    // Off-market notes come first, although that row was added last, and carry no pay-in or net
    // lines. The amounts are quantity times price in paise: 5 x 650.00 gives 325000 and 50 x
    // 100.00 gives 500000, negative for buys.
    EXPECT_EQ(
        out.described(),
        (std::vector<Rows>{
            {"2 | Off-market 2024-03-05 | ZERODHA AB1234 | 1 | 2024-03-05",
             "TATAMOTORS | INE155A01022 | 5 | -325000 | B | CASH | 0"},
            {"1 | Trade book 05-03-2024 FNO | ZERODHA AB1234 | 1 | 2024-03-05", "FNO PAYIN -500000",
             "FNO NET -500000", "NIFTY24MAR22000CE |  | 50 | -500000 | B | FNO | 0"},
        }));
    // ledger_account_id is the ledger's account, a different id from the broker account id shown
    // in the text, so it is checked apart.
    for (const TradeNote& note : out.notes) {
        EXPECT_EQ(note.ledger_account_id, account_.account_id);
        EXPECT_EQ(note.source_id, 0);
    }
    // Only the FNO note leaves a tb_notes row; the off-market note leaves none.
    EXPECT_EQ(out.tb_notes, (Rows{"1 | 2024-03-05 | FNO | 1 | -500000 |  | 0"}));

    // Without the contract note the cash rows make their own note.
    EXPECT_EQ(build().notes.size(), 3u);
}

// No rows is a success with an empty list, not an error.
TEST_F(TradeBookNotes, AnEmptyTradeBookGivesNoNotes) {
    const Outcome out = build();
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_TRUE(out.notes.empty());
    EXPECT_EQ(out.tb_notes, Rows{});
}

// The window is seven days on either side of the bid date, and a bid takes one buy only. A buy
// that finds no free bid falls back to an ordinary off-market note.
TEST_F(TradeBookNotes, OffMarketTreasuryBillBuysWithinAWeekOfABidGoToTheBid) {
    struct Case {
        const char* what;
        std::vector<int> days_after_bid;  // one off-market buy of 100 each
        // The bid's quantity after the stage; empty means no buy was matched to it.
        std::optional<int64_t> bid_qty;
        size_t notes;
    };
    // With the bid on 2024-09-13, a buy on 6 September is still inside the window and one on 21
    // September is outside. In the last case the buy of the 14th fills the bid with 100, so the
    // buy of the 15th makes the single note.
    const Case cases[] = {
        {"three days after", {3}, 100, 0},
        {"seven days before", {-7}, 100, 0},
        {"eight days after", {8}, std::nullopt, 1},
        {"a second buy finds the bid taken", {1, 2}, 100, 1},
    };
    const Date bid_date = make_date(2024, 9, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The book outlives the loop, so buys of the previous case would otherwise compete for the
        // bid.
        test::run_sql(book().db, "DELETE FROM tradebook");
        int id = 0;
        for (int days : c.days_after_bid) {
            add({.symbol = "364D110925",
                 .qty = 100,
                 .price = "98.5",
                 .trade_date = iso_date(add_days(bid_date, days)),
                 .segment = "CASH",
                 .exchange = "NSE",
                 .trade_id = std::to_string(++id),
                 .off_market = true});
        }
        // The bid is put into the context afresh for each case, because the stage changes it. It
        // agrees with the rows added above: a 364-day bill maturing on 2025-09-11, and 985000
        // paise for 100 at 98.50.
        const Outcome out = build({}, [&](RebuildContext& context) {
            context.tbill_bids = {TbillBid{std::nullopt, "ZERODHA AB1234", make_date(2025, 9, 11),
                                           364, 1, 985000, 0, 0, bid_date}};
        });
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.bids.size(), 1u);
        EXPECT_EQ(out.bids[0].qty, c.bid_qty);
        ASSERT_EQ(out.notes.size(), c.notes);
        for (const TradeNote& note : out.notes) {
            EXPECT_EQ(note.kind, NoteKind::OffMarket);
            // The bill's ISIN is unknown: the symbol stands in.
            EXPECT_EQ(note.trades.at(0).isin, "364D110925");
        }
    }
}

// Intraday quantity is the smaller of the day's buys and sales in a symbol. Here 100 bought
// against 60 sold gives 60 intraday, so the buy splits into 60 and 40 while the sale stays whole.
TEST_F(TradeBookNotes, FillsSplitTheDaysMatchedQuantityAsIntraday) {
    const std::vector<TradebookTrade> rows = {
        test::tradebook_trade({.symbol = "INFY",
                               .qty = 100,
                               .price = "10.05",
                               .segment = "CASH",
                               .exchange = "NSE",
                               .isin = "INE009A01021"}),
        test::tradebook_trade({.symbol = "INFY",
                               .side = "S",
                               .qty = 60,
                               .price = "11",
                               .segment = "CASH",
                               .exchange = "NSE",
                               .trade_id = "2",
                               .isin = "INE009A01021"}),
        // An auction trade has no fill and leaves the matched quantity alone.
        test::tradebook_trade({.symbol = "INFY",
                               .side = "S",
                               .qty = 40,
                               .price = "12",
                               .segment = "CASH",
                               .exchange = "NSE",
                               .trade_id = "AUCTION1",
                               .isin = "INE009A01021"}),
        test::tradebook_trade({.symbol = "NIFTYBEES",
                               .qty = 10,
                               .price = "250",
                               .segment = "CASH",
                               .exchange = "NSE",
                               .trade_id = "4",
                               .isin = "INF204KB14I2"}),
        test::tradebook_trade({.symbol = "364D110925",
                               .qty = 100,
                               .price = "98.5",
                               .segment = "CASH",
                               .exchange = "NSE",
                               .trade_id = "5"}),
        test::tradebook_trade({.symbol = "NIFTY24MAR22000CE",
                               .side = "S",
                               .qty = 50,
                               .price = "100",
                               .trade_id = "6"}),
        test::tradebook_trade({.symbol = "CRUDEOIL24MARFUT",
                               .qty = 1,
                               .price = "6500",
                               .segment = "COMM",
                               .exchange = "MCX",
                               .trade_id = "7"}),
    };
    Rows fills;
    // The result has one list per input row in the same order, possibly empty, so the index links
    // a fill to its trade.
    const auto lists = collect_tradebook_fills(rows);
    ASSERT_EQ(lists.size(), rows.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        for (const ChargeFill& f : lists[i]) {
            // Fill values are in rupees as decimals, unlike the paise amounts on notes.
            fills.push_back(fmt::format("{} | {} | {} | {} | {} | {} | {}", i, f.order_id,
                                        f.exchange, f.product, f.value.normalized().to_string(),
                                        f.side, segment_code(f.segment)));
        }
    }
    // The buy gives 60 x 10.05 = 603 intraday and 40 x 10.05 = 402 delivery, the sale 60 x 11 =
    // 660. Had the auction sale of 40 counted, all 100 would be intraday. Row 2 is absent because
    // it has no fill. The fund and the treasury bill get products of their own, ETF and GSEC,
    // though both trade in the cash segment.
    EXPECT_EQ(fills, (Rows{
                         "0 | O1 | NSE | INTRA | 603 | B | CASH",
                         "0 | O1 | NSE | DEL | 402 | B | CASH",
                         "1 | O2 | NSE | INTRA | 660 | S | CASH",
                         "3 | O4 | NSE | ETF | 2500 | B | CASH",
                         "4 | O5 | NSE | GSEC | 9850 | B | CASH",
                         "5 | O6 | NFO | OPT | 5000 | S | FNO",
                         "6 | O7 | MCX | FUT | 6500 | B | COMM",
                     }));
}

// One future among the trades is enough to leave out both lines, in any of the three derivative
// segments. The net stored in tb_notes is still the full sum of trade values and charges.
TEST_F(TradeBookNotes, PayInAndNetLinesOnlyWhenNoTradeIsAFuture) {
    use_rates({rate("*", "*", "BROKERAGE", "0.03")});
    struct Case {
        const char* what;
        std::string segment;
        std::string exchange;
        std::string second_symbol;  // empty: options only
        Rows charges;
        std::string tb_note;
    };
    // The option is worth 75 x 100.00 = 7,500.00, and 0.03 % of it is 2.25. The future adds
    // 4,500.00 and 1.35 of brokerage, hence 360 paise in total and a net of 1200000 + 360 =
    // 1200360.
    const Case cases[] = {
        {"options only",
         "FNO",
         "NFO",
         "",
         {"FNO BROKERAGE -225", "FNO PAYIN -750000", "FNO NET -750225"},
         "1 | 2024-03-05 | FNO | 1 | -750225 | BROKERAGE=225 | 0"},
        {"an index future",
         "FNO",
         "NFO",
         "NIFTY24MARFUT",
         {"FNO BROKERAGE -360"},
         "1 | 2024-03-05 | FNO | 2 | -1200360 | BROKERAGE=360 | 0"},
        {"a commodity future",
         "COMM",
         "MCX",
         "CRUDEOIL24MARFUT",
         {"COMM BROKERAGE -360"},
         "1 | 2024-03-05 | COMM | 2 | -1200360 | BROKERAGE=360 | 0"},
        {"a currency future",
         "CDS",
         "CDS",
         "USDINR24MARFUT",
         {"CDS BROKERAGE -360"},
         "1 | 2024-03-05 | CDS | 2 | -1200360 | BROKERAGE=360 | 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::run_sql(book().db, "DELETE FROM tradebook");
        // The same option symbol serves all cases; the segment and exchange come from the row, not
        // from the symbol.
        add({.symbol = "NIFTY24MAR22000CE",
             .qty = 75,
             .price = "100",
             .trade_date = DAY,
             .segment = c.segment,
             .exchange = c.exchange});
        if (!c.second_symbol.empty()) {
            add({.symbol = c.second_symbol,
                 .qty = 1,
                 .price = "4500",
                 .trade_date = DAY,
                 .segment = c.segment,
                 .exchange = c.exchange,
                 .trade_id = "2"});
        }
        const Outcome out = build();
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.notes.size(), 1u);
        Rows charges = describe(out.notes[0]);
        // Removes the header line, then cuts the list to the number of charges the case expects,
        // which drops the trade lines that follow them.
        charges.erase(charges.begin());
        charges.resize(c.charges.size());
        EXPECT_EQ(charges, c.charges);
        EXPECT_EQ(out.tb_notes, Rows{c.tb_note});
        // The trade lines carry their own brokerage, unrounded.
        EXPECT_EQ(out.notes[0].trades.at(0).brokerage, dec("2.25"));
    }
}

// An override is matched by account, date, segment and head. Its amount is stored positive and
// shows up negated on the note, and the net is worked out after it is applied.
TEST_F(TradeBookNotes, OverridesReplaceTheirHeadsAndMarkTheNoteCorrected) {
    // 10,000.00 of delivery: brokerage 20.00 an order, exchange 3.45, GST
    // 18 % of both.
    use_rates({rate("*", "*", "BROKERAGE", "0", "20"), rate("*", "*", "EXCH", "0.0345"),
               rate("*", "*", "GST", "18")});
    add({.symbol = "INFY",
         .qty = 10,
         .price = "1000",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .isin = "INE009A01021"});
    struct Case {
        const char* what;
        // Head and amount in paise; empty means the case stores no override.
        std::optional<std::pair<std::string, Paise>> override_row;
        Rows charges;
        std::string tb_note;
    };
    // GST is 18 % of 20.00 + 3.45 = 23.45, which is 4.221 and rounds to 422 paise. The override
    // head is GST although the note's line is called IGST, so a row naming IGST matches nothing
    // yet still sets the corrected flag. An added STT leaves the GST estimate at 422.
    const Case cases[] = {
        {"none",
         std::nullopt,
         {"CASH BROKERAGE -2000", "CASH EXCH -345", "CASH IGST -422", "CASH PAYIN -1000000",
          "CASH NET -1002767"},
         "1 | 2024-03-05 | CASH | 1 | -1002767 | BROKERAGE=2000;EXCH=345;IGST=422 | 0"},
        {"IGST names no head: nothing changes but the flag",
         std::pair<std::string, Paise>{"IGST", 0},
         {"CASH BROKERAGE -2000", "CASH EXCH -345", "CASH IGST -422", "CASH PAYIN -1000000",
          "CASH NET -1002767"},
         "1 | 2024-03-05 | CASH | 1 | -1002767 | BROKERAGE=2000;EXCH=345;IGST=422 | 1"},
        {"GST of 0 leaves an explicit zero line",
         std::pair<std::string, Paise>{"GST", 0},
         {"CASH BROKERAGE -2000", "CASH EXCH -345", "CASH IGST 0", "CASH PAYIN -1000000",
          "CASH NET -1002345"},
         "1 | 2024-03-05 | CASH | 1 | -1002345 | BROKERAGE=2000;EXCH=345;IGST=0 | 1"},
        {"a head without an estimate is added",
         std::pair<std::string, Paise>{"STT", 1000},
         {"CASH BROKERAGE -2000", "CASH EXCH -345", "CASH IGST -422", "CASH STT -1000",
          "CASH PAYIN -1000000", "CASH NET -1003767"},
         "1 | 2024-03-05 | CASH | 1 | -1003767 | BROKERAGE=2000;EXCH=345;IGST=422;STT=1000 | 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps one override at most in the table, so every case is measured against the plain
        // estimate.
        test::run_sql(book().db, "DELETE FROM charge_overrides");
        if (c.override_row) {
            ASSERT_TRUE(book().db.execute(
                "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,amount) "
                "VALUES(1,?1,'CASH',?2,?3)",
                DAY, c.override_row->first, c.override_row->second));
        }
        const Outcome out = build();
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.notes.size(), 1u);
        Rows lines = describe(out.notes[0]);
        // The note has a single trade, so dropping the first and last lines leaves exactly the
        // charges.
        EXPECT_EQ(Rows(lines.begin() + 1, lines.end() - 1), c.charges);
        EXPECT_EQ(out.tb_notes, Rows{c.tb_note});
    }
}

// Without a ledger line the auction row is worth its own quantity times price, 10 x 100.00. With
// one, the ledger's 1,050.00 replaces that value, and pay-in and net follow: 105000 + 50000 =
// 155000. The ordinary INFY row of the same day keeps its value.
TEST_F(TradeBookNotes, AuctionTradesTakeTheLedgersSettlementWhenThereIsOne) {
    add({.symbol = "INFY",
         .qty = 10,
         .price = "100",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .trade_id = "AUCTION1",
         .isin = "INE009A01021"});
    add({.symbol = "INFY",
         .qty = 5,
         .price = "100",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .trade_id = "2",
         .isin = "INE009A01021"});
    // The unsettled pass has to come first, because the ledger line added in the second pass stays
    // in the book.
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "settled in the ledger" : "no ledger line");
        if (settled) {
            // The amounts are debit, then credit. A debit makes the auction trade a payment by the
            // client, and the line is dated two days after the trade.
            test::LedgerWriter(book(), 1).line("2024-03-07", "Auction settlement value for 2324245",
                                               105000, 0, "NSE-EQ");
        }
        const Outcome out = build();
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.notes.size(), 1u);
        const std::string auction_value = settled ? "-105000" : "-100000";
        EXPECT_EQ(describe(out.notes[0]),
                  (Rows{"1 | Trade book 05-03-2024 CASH | ZERODHA AB1234 | 1 | 2024-03-05",
                        fmt::format("CASH PAYIN {}", settled ? -155000 : -150000),
                        fmt::format("CASH NET {}", settled ? -155000 : -150000),
                        fmt::format("INFY | INE009A01021 | 10 | {} | B | CASH | 0", auction_value),
                        "INFY | INE009A01021 | 5 | -50000 | B | CASH | 0"}));
    }
}

TEST_F(TradeBookNotes, AnAuctionCloseOutCreditedToTheClientIsASaleOfThatValue) {
    // The shares bought were not delivered: the auction row sells them back
    // and the ledger credits the close-out value named by the settlement.
    add({.symbol = "INFY",
         .side = "S",
         .qty = 10,
         .price = "100",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE",
         .trade_id = "REVERSAL",
         .isin = "INE009A01021"});
    test::LedgerWriter ledger(book(), 1);
    // Carries the settlement number that the auction line below refers to, with a token credit of
    // one paisa: 0'01 is simply 1 with a digit separator.
    ledger.line("2024-03-06", "Net settlement for Equity with settlement number: 2324245", 0, 0'01,
                "NSE-EQ", "Book Voucher");
    // A credit of 1,500.00, where the row's own price would give only 10 x 100.00 = 1,000.00. The
    // expected 150000 therefore shows that the ledger's value was taken, with a positive sign.
    ledger.line("2024-03-07", "Auction settlement value for 2324245", 0, 1'500'00, "NSE-EQ");
    const Outcome out = build();
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.notes.size(), 1u);
    EXPECT_EQ(describe(out.notes[0]),
              (Rows{"1 | Trade book 05-03-2024 CASH | ZERODHA AB1234 | 1 | 2024-03-05",
                    "CASH PAYIN 150000", "CASH NET 150000",
                    "INFY | INE009A01021 | 10 | 150000 | S | CASH | 0"}));
}

TEST_F(TradeBookNotes, MutualFundDaysArePricedByTheMutualFundRatesAlone) {
    // A catch-all stamp row would price the fund too; only MF and GST rows
    // apply.
    use_rates({rate("*", "*", "STAMP", "1"), rate("MF", "*", "STAMP", "0.005")});
    // Fund quantities are held in thousandths of a unit: 1,234.567 units at 45.6789 come to
    // 56,393.66.
    add({.symbol = "AXIS BLUECHIP FUND",
         .qty = 1'234'567,
         .price = "45.6789",
         .trade_date = DAY,
         .segment = "MF",
         .exchange = "MF",
         .isin = "INF846K01DP8"});
    const Outcome out = build();
    ASSERT_FALSE(out.error) << *out.error;
    // Stamp at 0.005 % of 56,393.66 is 2.82, or 282 paise; the catch-all 1 % would have charged
    // about 564 rupees. Mutual fund notes have no pay-in or net lines and, as checked next, no
    // tb_notes row.
    EXPECT_EQ(out.described(),
              (std::vector<Rows>{{"3 | Mutual funds 05-03-2024 | ZERODHA AB1234 | 1 | 2024-03-05",
                                  "MF STAMP -282",
                                  "AXIS BLUECHIP FUND | INF846K01DP8 | 1234567 | -5639366 | B | "
                                  "MF | 0"}}));
    EXPECT_EQ(out.tb_notes, Rows{});
}

TEST_F(TradeBookNotes, MissingIsinsComeFromTheTradeBookThenTheContractNotes) {
    // Contract-note trades of other days: the first of a symbol's ISINs by
    // id wins, and the trade book's own ISIN beats them all.
    for (auto [symbol, isin] : {std::pair{"TCS", "INE467B01999"}, std::pair{"TCS", "INE467B01029"},
                                std::pair{"WIPRO", "INE075A01099"}}) {
        test::NoteTrade trade;
        trade.broker = "ZERODHA";
        trade.client_code = "AB1234";
        // The number includes the ISIN, so the two TCS trades land on separate contract notes.
        trade.cn_no = fmt::format("CN-{}-{}", symbol, isin);
        trade.trade_date = "2024-01-10";
        trade.segment = "CASH";
        trade.symbol = symbol;
        trade.isin = isin;
        test::add_contract_note_trade(book(), trade);
    }
    // One row for each source of an ISIN. INFY and WIPRO have it on another trade-book row, even a
    // later one; TCS has it only on contract notes; 91D050625 gets it from the context's bill map.
    // 182D050625 is a bill found nowhere, so its symbol stands in, while NOSUCH stays empty.
    const std::pair<const char*, const char*> rows[] = {
        {"INFY", ""},
        {"INFY", "INE009A01021"},
        {"TCS", ""},
        {"WIPRO", ""},
        {"WIPRO", "INE075A01022"},
        {"91D050625", ""},
        {"182D050625", ""},
        {"NOSUCH", ""},
    };
    int id = 0;
    for (auto [symbol, isin] : rows) {
        add({.symbol = symbol,
             .qty = 1,
             .price = "10",
             .trade_date = DAY,
             .segment = "CASH",
             .exchange = "NSE",
             .trade_id = std::to_string(++id),
             .isin = isin});
    }
    const Outcome out = build(
        {}, [](RebuildContext& context) { context.tbill_isins["91D050625"] = "IN002024X123"; });
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.notes.size(), 1u);
    Rows isins;
    for (const NoteTrade& t : out.notes[0].trades) isins.push_back(t.symbol + " " + t.isin);
    // TCS takes 01999, which was added first, though 01029 sorts lower. WIPRO takes the trade
    // book's 01022 over the contract note's 01099.
    EXPECT_EQ(isins, (Rows{"INFY INE009A01021", "INFY INE009A01021", "TCS INE467B01999",
                           "WIPRO INE075A01022", "WIPRO INE075A01022", "91D050625 IN002024X123",
                           "182D050625 182D050625", "NOSUCH "}));
}

// Two kinds of bad input are told apart: a row whose values do not parse is skipped and the rest
// still make notes, while an error raised by SQLite during the query ends the stage with its
// message.
TEST_F(TradeBookNotes, RowsThatDoNotReadArePassedOverButDatabaseErrorsEndTheStage) {
    // tradebook: id, account, date, segment, exchange, symbol, isin, expiry,
    // side, qty, price, trade id, order id, time, off-market, source file.
    const std::string row_tail = "'B', 1, '10', '9', 'O9', '10:00:00', 0, ''";
    // trades: id, note, segment, order, trade, time, symbol, isin, expiry,
    // side, exchange, qty, brokerage, rate, net total.
    const std::string overflow = "CAST(abs(-9223372036854775807 - 1) AS TEXT)";
    struct Case {
        const char* what;
        const char* table;
        std::string extra_row;
        // Empty when the row is to be passed over, otherwise the message the stage must return.
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a quantity that is not an integer", "tradebook",
         "99, 1, '2024-03-05', 'CASH', 'NSE', 'BAD', '', NULL, 'B', 'x', '10', '9', 'O9', "
         "'10:00:00', 0, ''",
         std::nullopt},
        {"a segment the parser rejects", "tradebook",
         "99, 1, '2024-03-05', 'XYZ', 'NSE', 'BAD', '', NULL, " + row_tail, std::nullopt},
        {"a trade date that fails while stepping", "tradebook",
         "99, 1, " + overflow + ", 'CASH', 'NSE', 'BAD', '', NULL, " + row_tail,
         "integer overflow"},
        {"a contract-note ISIN that fails while stepping", "trades",
         "99, 1, 'CASH', '', '', '', 'TCS', " + overflow + ", NULL, 'B', NULL, 1, '0', '0', 0",
         "integer overflow"},
    };
    add({.symbol = "INFY",
         .qty = 1,
         .price = "10",
         .trade_date = DAY,
         .segment = "CASH",
         .exchange = "NSE"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts a temporary view in front of the real table. SQLite looks up temp names first, so
        // the stage reads the extra row without the table being changed.
        test::shadow_table(book(), c.table, c.extra_row);
        const Outcome out = build();
        // Until the view is dropped it hides the real table, which the next case needs to see.
        test::run_sql(book().db, fmt::format("DROP VIEW temp.{}", c.table));
        EXPECT_EQ(out.error, c.error);
        if (!c.error) {
            ASSERT_EQ(out.notes.size(), 1u);
            // Only the good INFY row is left, which shows that the bad row was skipped without
            // taking its neighbour along.
            EXPECT_EQ(out.notes[0].trades.size(), 1u);
        }
    }
}

// The trades are booked under the main account, but the note goes to the account whose ledger
// shows the day's commodity settlement. Broker account, ledger account and label have to move
// together.
TEST_F(TradeBookNotes, CommodityDaysTheTwinsLedgerShowsMoveToTheTwin) {
    const BrokerAccountIds twin = test::add_broker_account(book(), "ZERODHA", "AB1234-COM");
    add({.symbol = "CRUDEOIL24MARFUT",
         .qty = 1,
         .price = "6500",
         .trade_date = DAY,
         .segment = "COMM",
         .exchange = "MCX"});
    add({.symbol = "CRUDEOIL24MARFUT",
         .side = "S",
         .qty = 1,
         .price = "6550",
         .trade_date = DAY,
         .segment = "COMM",
         .exchange = "MCX",
         .trade_id = "2"});
    for (bool main_ledger_too : {false, true}) {
        SCOPED_TRACE(main_ledger_too ? "both ledgers show the day" : "only the twin's");
        // Written on both passes because the ledger is emptied at the end of each one. The credit
        // of 5000 paise equals the day's result, 6,550.00 less 6,500.00.
        test::LedgerWriter(book(), twin.broker_account_id)
            .line(DAY, "Net settlement for MCX", 0, 5000, "MCX");
        if (main_ledger_too) {
            test::LedgerWriter(book(), 1).line(DAY, "Net settlement for MCX", 0, 5000, "MCX");
        }
        const Outcome out = build();
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.notes.size(), 1u);
        const TradeNote& note = out.notes[0];
        // Both ledgers on the day: no window, and the main ledger's line
        // within 4 days keeps it.
        const BrokerAccountIds& owner = main_ledger_too ? account_ : twin;
        EXPECT_EQ(note.broker_account_id, owner.broker_account_id);
        EXPECT_EQ(note.ledger_account_id, owner.account_id);
        EXPECT_EQ(note.broker_label, main_ledger_too ? "ZERODHA AB1234" : "ZERODHA AB1234-COM");
        EXPECT_EQ(out.tb_notes, Rows{fmt::format("{} | 2024-03-05 | COMM | 2 | 5000 |  | 0",
                                                 owner.broker_account_id)});
        test::run_sql(book().db, "DELETE FROM broker_ledger");
    }
}

TEST_F(TradeBookNotes, ExpiryDaysWithoutTradesGetNotesForTheirClosingAndSettlementTrades) {
    test::LedgerWriter ledger(book(), 1);
    // The deposit and the withdrawal cancel out; they stretch the ledger's dates to both sides of
    // the 26 December expiry.
    ledger.line("2024-12-01", "Funds added", 0, 1'000'000'00, "NSE-EQ", "Bank Receipts");
    ledger.line("2024-12-26", "Net obligation for F&O", 0, 10'162'50, "NSE-F&O");
    ledger.line("2024-12-31", "Funds withdrawn", 1'000'000'00, 0, "NSE-EQ", "Bank Payments");
    // The stage runs alone here, so the ledger date ranges have to be loaded into the context
    // before it starts.
    auto load_ranges = [](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_date_ranges(context));
    };

    // A share future settled by delivery: the expiry day's FNO note holds
    // only its closing trade, and the future leaves out pay-in and net.
    add({.symbol = "RELIANCE24DECFUT",
         .qty = 250,
         .price = "1200",
         .trade_date = "2024-12-20",
         .expiry = "2024-12-26"});
    // The delivery row supplies the price at which the future is closed: 250 x 1,221.50 =
    // 305,375.00, a sale because the future was bought.
    add({.symbol = "RELIANCE",
         .qty = 250,
         .price = "1221.50",
         .trade_date = "2024-12-26",
         .segment = "CASH",
         .exchange = "PHY",
         .trade_id = "3"});
    Outcome out = build({}, load_ranges);
    ASSERT_FALSE(out.error) << *out.error;
    // In order: the purchase on 20 December, the delivered shares on the 26th, and the FNO note
    // made for the expiry day, which has no FNO row in the trade book.
    ASSERT_EQ(out.notes.size(), 3u);
    EXPECT_EQ(describe(out.notes[1]).front(),
              "1 | Trade book 26-12-2024 CASH | ZERODHA AB1234 | 1 | 2024-12-26");
    EXPECT_EQ(describe(out.notes[2]),
              (Rows{"1 | Trade book 26-12-2024 FNO | ZERODHA AB1234 | 1 | 2024-12-26",
                    "RELIANCE24DECFUT |  | 250 | 30537500 | S | FNO | 0"}));
    EXPECT_EQ(out.notes[2].ledger_account_id, account_.account_id);
    EXPECT_EQ(out.tb_notes.at(2), "1 | 2024-12-26 | FNO | 1 | 30537500 |  | 0");

    // A NIFTY call held to expiry, which the ledger's obligation settles at
    // 10,162.50.
    test::run_sql(book().db, "DELETE FROM tradebook");
    add({.symbol = "NIFTY24DEC24000CE",
         .qty = 75,
         .price = "100",
         .trade_date = "2024-12-20",
         .expiry = "2024-12-26",
         .trade_id = "2"});
    out = build({}, load_ranges);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.notes.size(), 2u);
    // An option's expiry note does get pay-in and net lines, unlike the future's above.
    EXPECT_EQ(describe(out.notes[1]),
              (Rows{"1 | Trade book 26-12-2024 FNO | ZERODHA AB1234 | 1 | 2024-12-26",
                    "FNO PAYIN 1016250", "FNO NET 1016250",
                    "NIFTY24DEC24000CE |  | 75 | 1016250 | S | FNO | 0"}));
    EXPECT_EQ(out.tb_notes.at(1), "1 | 2024-12-26 | FNO | 1 | 1016250 |  | 0");
    // A settlement price derived from the ledger is reported as an issue: 10,162.50 over 75 units
    // is 135.5.
    ASSERT_EQ(out.issues.size(), 1u);
    EXPECT_NE(out.issues[0].find("settled at 135.5 a unit"), std::string::npos) << out.issues[0];
}

// The same estimate feeds two forms: positive HEAD=amount texts, as stored in tb_notes, and note
// lines with the sign turned and the given segment attached. Both keep the order of the estimate.
TEST_F(TradeBookNotes, ChargeTextsAndLines) {
    const std::vector<EstimatedCharge> estimate = {
        {ChargeHead::Brokerage, 2000}, {ChargeHead::Exch, 345}, {ChargeHead::Igst, 421}};
    EXPECT_EQ(collect_head_amounts(estimate), (Rows{"BROKERAGE=2000", "EXCH=345", "IGST=421"}));
    const std::vector<NoteCharge> lines = negate_charge_amounts(estimate, Segment::Comm);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].segment, Segment::Comm);
    EXPECT_EQ(lines[2].head, ChargeHead::Igst);
    EXPECT_EQ(lines[2].amount, -421);
}

}  // namespace
}  // namespace qm
