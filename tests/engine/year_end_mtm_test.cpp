/*
 * Seeds year-end positions and settlement prices, runs the posting stage inside a rebuild context
 * and compares the vouchers, futures MTM entries, P&L events and issues it leaves. The helpers
 * share one book and account: add_row supplies the input, ref names the voucher to look up, and
 * futures_mtm flattens the context's list. Rows of kind YE are valued and reversed, rows of kind
 * EXP close a position. The report of open derivatives runs after the posting because it must see
 * what was closed. Amounts are in paise, so 753750 reads 7,537.50 in a narration.
 */
#include "engine/year_end_mtm.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild_context.h"
#include "engine/year_end_fixture.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"

namespace qm {
namespace {

using test::FixedToday;

// The text must be a literal that parses, since the result is dereferenced without a check.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// One seeded position. Quantity and carry share a sign: a short of 50 that brought in 5,000.00 is
// qty -50 with carry -500,000. An empty price leaves the price table without a row, which is how a
// test asks for the missing-price path.
struct Row {
    std::string date;
    std::string segment;
    std::string symbol;
    int64_t qty = 0;
    Paise carry = 0;
    std::string kind = "YE";
    std::optional<std::string> price;  // the deriv_prices row of the same date
};

// GoogleTest builds a new fixture for each test, but the cases inside one test share this book.
// Tests that loop over cases therefore keep their postings inside with_rebuild_context and expect
// to find just the current case's vouchers there.
class YearEndMtm : public ::testing::Test {
  protected:
    Book& book() { return notes_.book(); }

    // The price is stored under the position's own date and symbol, the pair the posting stage has
    // to match. The expiry column is not named in the insert, as valuation here works from date,
    // kind and carry.
    void add_row(const Row& row) {
        test::must(book().db.execute("INSERT INTO year_end_positions(date,broker_account_id,"
                                     "segment,symbol,qty,carry,kind) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                                     row.date, account_, row.segment, row.symbol, row.qty,
                                     row.carry, row.kind),
                   "year-end row");
        if (row.price) {
            test::must(book().db.execute("INSERT INTO deriv_prices(date,symbol,price,source) "
                                         "VALUES(?1,?2,?3,'NSE')",
                                         row.date, row.symbol, *row.price),
                       "price");
        }
    }

    // "date | amount" of the futures MTM list.
    std::vector<std::string> futures_mtm(const RebuildContext& context) const {
        // The account is checked here because the returned text leaves it out; an entry booked to
        // another account would otherwise go unseen.
        std::vector<std::string> entries;
        for (const LedgerMtmEntry& entry : context.futures_mtm) {
            EXPECT_EQ(entry.broker_account_id, account_);
            entries.push_back(fmt::format("{} | {}", iso_date(entry.date), entry.amount));
        }
        return entries;
    }

    // Builds the source_ref by which a voucher is found again: prefix, account, symbol. The date,
    // where there is one, is part of the prefix, so a year-end voucher and its reversal differ by
    // "fv:" against "fv-rev:" while an expiry has plain "exp".
    std::string ref(std::string_view prefix, std::string_view symbol) const {
        return fmt::format("{}:{}:{}", prefix, account_, symbol);
    }

    test::NoteBook notes_;  // books from 1 April 2023, today 30 June 2025
    // Initialised from notes_, so it must stay declared after it: members are initialised in the
    // order of declaration.
    int64_t account_ = notes_.broker_account_id();
};

// Valued at the settlement price on 31 March and back to its carry on 1
// April, once a rebuild runs on or after that day.
TEST_F(YearEndMtm, YearEndValueIsReversedTheNextDay) {
    // The same position is posted under two dates of today. On 1 April both vouchers are due; on
    // 31 March the reversal still lies ahead, so neither its voucher nor its futures MTM entry may
    // appear.
    struct Case {
        Date today;
        std::vector<std::string> vouchers;
        std::vector<std::string> futures_mtm;
    };
    const std::string fv = ref("fv:2024-03-31", "NIFTY24APRFUT");
    const std::string rev = ref("fv-rev:2024-03-31", "NIFTY24APRFUT");
    const std::vector<Case> cases = {
        {make_date(2024, 4, 1),
         {"2024-03-31 | Year end: NIFTY24APRFUT MTM gain 7,537.50 (fair value) | MTM | " + fv,
          "2024-04-01 | Reversal of 31 March MTM gain on NIFTY24APRFUT | MTM | " + rev},
         {"2024-03-31 | 753750", "2024-04-01 | -753750"}},
        {make_date(2024, 3, 31),
         {"2024-03-31 | Year end: NIFTY24APRFUT MTM gain 7,537.50 (fair value) | MTM | " + fv},
         {"2024-03-31 | 753750"}},
    };
    // 50 x 22,150.75 is 1,107,537.50; less the carry of 1,100,000.00 that leaves the gain of
    // 7,537.50. The row is added before the loop because both cases value it.
    add_row({"2024-03-31", "FNO", "NIFTY24APRFUT", 50, 110'000'000, "YE", "22150.75"});
    const std::string memo = "NIFTY24APRFUT qty 50 at 22150.75 (settlement price)";
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.today));
        // Pinned before the context runs, since the stage's choice to post the reversal depends on
        // this date.
        FixedToday today(c.today);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            ASSERT_TRUE(post_year_end_positions(context));
            EXPECT_EQ(notes_.vouchers(), c.vouchers);
            // The two lines must sum to zero: the gain is positive on the position account and
            // negative on the P&L account.
            EXPECT_EQ(notes_.voucher_lines("MTM", fv),
                      (std::vector<std::string>{"FNO_MTM | 753750 | FNO | " + memo,
                                                "FNO_PNL | -753750 | FNO | " + memo}));
            // The reversal enters the list with the opposite sign, so after 1 April the year-end
            // gain nets to nothing there.
            EXPECT_EQ(futures_mtm(context), c.futures_mtm);
            EXPECT_EQ(context.vouchers_posted, c.vouchers.size());
        });
    }
}

// Options sit on FNO_POS and leave the futures MTM list alone; commodities
// book to COMM_PNL; a value equal to the carry posts nothing.
TEST_F(YearEndMtm, AccountsFollowTheInstrumentAndSegment) {
    // An empty lines list marks the case in which no voucher is expected, and the loop branches on
    // it.
    struct Case {
        Row row;
        std::vector<std::string> lines;  // of the 31 March voucher
        std::string narration;
        std::vector<std::string> futures_mtm;
    };
    // The short option is worth -50 x 120 = -6,000.00 against a carry of -5,000.00, a loss of
    // 1,000.00. Gold is worth 60,500.50 against 60,000.00, a gain of 500.50. The last future is
    // worth its carry exactly: it gets no voucher, yet the futures list still holds one entry of 0
    // for 31 March and none for the next day.
    const std::vector<Case> cases = {
        {{"2024-03-31", "FNO", "NIFTY24APR22000CE", -50, -500'000, "YE", "120"},
         {"FNO_POS | -100000 | FNO | NIFTY24APR22000CE qty -50 at 120 (settlement price)",
          "FNO_PNL | 100000 | FNO | NIFTY24APR22000CE qty -50 at 120 (settlement price)"},
         "Year end: NIFTY24APR22000CE MTM loss 1,000.00 (fair value)",
         {}},
        {{"2024-03-31", "COMM", "GOLD24APRFUT", 1, 6'000'000, "YE", "60500.5"},
         {"FNO_MTM | 50050 | COMM | GOLD24APRFUT qty 1 at 60500.5 (settlement price)",
          "COMM_PNL | -50050 | COMM | GOLD24APRFUT qty 1 at 60500.5 (settlement price)"},
         "Year end: GOLD24APRFUT MTM gain 500.50 (fair value)",
         {"2024-03-31 | 50050", "2024-04-01 | -50050"}},
        {{"2024-03-31", "FNO", "NIFTY24APRFUT", 50, 110'000'000, "YE", "22000.00"},
         {},
         "",
         {"2024-03-31 | 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.symbol);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            // Added inside the context, unlike in the test above, so that the row belongs to this
            // case alone; a row left from an earlier case would be valued again and break the
            // voucher count.
            add_row(c.row);
            ASSERT_TRUE(post_year_end_positions(context));
            EXPECT_EQ(notes_.voucher_lines("MTM", ref("fv:2024-03-31", c.row.symbol)), c.lines);
            const auto vouchers = notes_.vouchers();
            if (c.lines.empty()) {
                EXPECT_TRUE(vouchers.empty());
            } else {
                // The year-end voucher and its reversal: the fixture's today is well past 1 April
                // 2024. The assertion also guards the index below.
                ASSERT_EQ(vouchers.size(), 2u);
                // 13 is the length of "2024-03-31 | ", so the comparison ends with the narration
                // and leaves the source and reference out.
                EXPECT_EQ(vouchers[0].substr(0, 13 + c.narration.size()),
                          "2024-03-31 | " + c.narration);
            }
            EXPECT_EQ(futures_mtm(context), c.futures_mtm);
        });
    }
}

// A future held to expiry is closed at the final settlement price: one
// voucher on the expiry, one P&L event (a short one bought back at the
// price), and the position is no longer open.
TEST_F(YearEndMtm, FutureHeldToExpiryIsClosedAtTheFinalSettlementPrice) {
    // The line field is the voucher's position side in full; the P&L side is checked by account
    // name alone.
    struct Case {
        Row row;
        std::string narration;
        std::string line;
        std::string pnl_event;
    };
    // The short of 50 was sold for 5,000.00 and is bought back at 90 for 4,500.00, a gain of
    // 500.00. Its P&L event shows this as quantity 50 without a sign, buy value 450000 and sell
    // value 500000, whereas the long one has its carry as the buy value.
    const std::vector<Case> cases = {
        {{"2024-04-25", "FNO", "NIFTY24APRFUT", 50, 110'000'000, "EXP", "22150.75"},
         "NIFTY24APRFUT expired: closed at the final settlement price 22150.75, gain 7,537.50",
         "FNO_MTM | 753750 | FNO | NIFTY24APRFUT qty 50 at 22150.75 (settlement price)",
         "2024-04-25 | FNO | NIFTY24APRFUT | 50 | 110000000 | 110753750 | 753750"},
        {{"2024-04-25", "CDS", "USDINR24APRFUT", -50, -500'000, "EXP", "90"},
         "USDINR24APRFUT expired: closed at the final settlement price 90, gain 500.00",
         "FNO_MTM | 50000 | CDS | USDINR24APRFUT qty -50 at 90 (settlement price)",
         "2024-04-25 | CDS | USDINR24APRFUT | 50 | 450000 | 500000 | 50000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.symbol);
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            const Segment segment = *parse_segment_code(c.row.segment);
            const DerivativePositionKey key{account_, segment, c.row.symbol};
            // The key must equal the row's account, segment and symbol, or the closing would miss
            // this queue. The part's price of 1 has no effect on the result: the expected cost of
            // 110000000 is the row's carry, not 50 x 1.
            context.open_positions[key] = {{c.row.qty, dec("1")}};
            add_row(c.row);
            ASSERT_TRUE(post_year_end_positions(context));
            const std::string exp = ref("exp", c.row.symbol);
            EXPECT_EQ(notes_.vouchers(), (std::vector<std::string>{"2024-04-25 | " + c.narration +
                                                                   " | MTM | " + exp}));
            const auto lines = notes_.voucher_lines("MTM", exp);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], c.line);
            // Eight characters, the space included, so that a longer account name beginning with
            // FNO_PNL would not match. The currency future books to this account too.
            EXPECT_EQ(lines[1].substr(0, 8), "FNO_PNL ");
            EXPECT_EQ(test::query_rows(book().db,
                                       "SELECT date, kind, symbol, qty, buy_value, sell_value, "
                                       "pnl FROM pnl_events"),
                      (std::vector<std::string>{c.pnl_event}));
            // A closing at expiry is final, so one entry is expected and no reversal follows it.
            EXPECT_EQ(context.futures_mtm.size(), 1u);
            // Indexing the map gives an empty queue both when the parts were removed and when the
            // whole key was, so either way of closing satisfies this.
            EXPECT_TRUE(context.open_positions[key].empty());
            // An emptied position must not be reported as carried forward, hence no issue at all.
            ASSERT_TRUE(report_open_derivatives(context));
            EXPECT_EQ(notes_.issues(), std::vector<std::string>{});
        });
    }
}

// Without a price nothing is posted: a WARN tells where to enter it, and a
// future held to expiry stays open. Rows whose date or segment do not read
// are passed over without a word.
TEST_F(YearEndMtm, MissingPriceWarnsAndLeavesThePositionAtCost) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        add_row({"2024-03-31", "FNO", "NIFTY24APRFUT", 50, 110'000'000, "YE", std::nullopt});
        add_row({"2024-04-25", "FNO", "BANKNIFTY24APRFUT", -15, -7'000'000, "EXP", std::nullopt});
        // This row and the next do have a price, and 10.00 against a carry of 1.00 would be a
        // gain. Their silence therefore comes from the unreadable date and segment, not from a
        // missing price or a zero difference.
        add_row({"31-03-2024", "FNO", "BADDATEFUT", 1, 100, "YE", "10"});
        add_row({"2024-03-31", "EQ", "BADSEGMENTFUT", 1, 100, "YE", "10"});
        const DerivativePositionKey bank{account_, Segment::Fno, "BANKNIFTY24APRFUT"};
        // 15 x 4,666.6666 is 69,999.999, which rounds to the 70,000.00 of the row above.
        // NIFTY24APRFUT is given no open queue, so the report mentions BANKNIFTY alone.
        context.open_positions[bank] = {{-15, dec("4666.6666")}};
        // Supplies both the date of the INFO issue and the date in its text; the two WARN issues
        // are dated by their year-end rows instead.
        context.last_traded[bank] = make_date(2024, 4, 10);

        // Posting comes first, as in the tests of expiry: what it cannot close for want of a price
        // must still be there for the report.
        ASSERT_TRUE(post_year_end_positions(context));
        ASSERT_TRUE(report_open_derivatives(context));
        EXPECT_EQ(
            notes_.issues(),
            (std::vector<std::string>{
                "2024-03-31 | WARN | ZERODHA AB1234: NIFTY24APRFUT (FNO) qty 50 was open on "
                "31-03-2024; enter its settlement price that day under Setup \u2192 Year-end "
                "prices to value it (left at cost).",
                "2024-04-25 | WARN | ZERODHA AB1234: BANKNIFTY24APRFUT (FNO) qty -15 expired on "
                "25-04-2024 with no closing trade (held to expiry). Enter its final settlement "
                "price under Setup \u2192 Year-end prices to close it; until then its MTM cash "
                "stays in Futures MTM.",
                "2024-04-10 | INFO | Open derivative position carried forward: FNO "
                "BANKNIFTY24APRFUT qty -15 (last traded 10-04-2024)",
            }));
        // The INFO issue is not counted, so three issues make two warnings.
        EXPECT_EQ(context.warnings_raised, 2u);
        EXPECT_EQ(notes_.vouchers(), std::vector<std::string>{});
        EXPECT_TRUE(context.futures_mtm.empty());
    });
}

// Issues are ordered by date, those without one first, and by their text within a day. The text
// starts with the segment, so on 20 March COMM ZGOLDFUT precedes FNO ANIFTYFUT although its symbol
// sorts later.
TEST_F(YearEndMtm, OpenPositionsAreReportedUndatedFirstThenByDateAndText) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        auto open = [&](Segment segment, std::string symbol, int64_t qty,
                        std::optional<Date> traded) {
            const DerivativePositionKey key{account_, segment, symbol};
            // Two parts of the same quantity, so the reported figure must be their sum: 1 is
            // reported as 2, 3 as 6 and -1 as -2.
            context.open_positions[key] = {{qty, dec("1")}, {qty, dec("2")}};
            if (traded) context.last_traded[key] = *traded;
        };
        open(Segment::Fno, "ZNIFTYFUT", 1, std::nullopt);
        open(Segment::Fno, "ANIFTYFUT", 2, make_date(2024, 3, 20));
        open(Segment::Comm, "ZGOLDFUT", -1, make_date(2024, 3, 20));
        open(Segment::Fno, "YNIFTYFUT", 3, make_date(2024, 2, 1));
        // A queue without parts is a closed position and must yield no line.
        context.open_positions[{account_, Segment::Fno, "CLOSEDFUT"}] = {};
        ASSERT_TRUE(report_open_derivatives(context));
        EXPECT_EQ(notes_.issues(),
                  (std::vector<std::string>{
                      "NULL | INFO | Open derivative position carried forward: FNO ZNIFTYFUT qty 2",
                      "2024-02-01 | INFO | Open derivative position carried forward: FNO "
                      "YNIFTYFUT qty 6 (last traded 01-02-2024)",
                      "2024-03-20 | INFO | Open derivative position carried forward: COMM "
                      "ZGOLDFUT qty -2 (last traded 20-03-2024)",
                      "2024-03-20 | INFO | Open derivative position carried forward: FNO "
                      "ANIFTYFUT qty 4 (last traded 20-03-2024)",
                  }));
        EXPECT_EQ(context.warnings_raised, 0u);
    });
}

// The whole road in one rebuild: a future bought in March is valued at the
// year end, reversed the next day, and closed at its final settlement price
// after expiring unclosed.
TEST_F(YearEndMtm, RebuildValuesAndClosesAFutureHeldThroughTheYearEnd) {
    // The note states 50 bought for 1,100,000.00, which is the carry that both later valuations
    // start from.
    notes_.add_note("1", make_date(2024, 3, 20),
                    {{"NIFTY24APRFUT", "", 'B', 50, 110'000'000, "0", Segment::Fno}});
    // The expiry and both prices have to be in place before the rebuild, which records the
    // positions and values them in one run.
    test::run_sql(book().db,
                  "UPDATE trades SET expiry='2024-04-25';"
                  "INSERT INTO deriv_prices(date,symbol,price,source) VALUES"
                  "('2024-03-31','NIFTY24APRFUT','22150.75','NSE'),"
                  "('2024-04-25','NIFTY24APRFUT','22300','NSE')");
    notes_.rebuild();
    // The gain at expiry is 50 x 22,300 less the original 1,100,000.00, so 15,000.00 and not the
    // rise since 31 March: the reversal has put the position back to its cost. MTM vouchers whose
    // reference starts with "flat:" are filtered out, as this test is about the year-end ones.
    EXPECT_EQ(
        test::query_rows(book().db,
                         "SELECT date, narration FROM vouchers WHERE source='MTM' AND "
                         "source_ref NOT LIKE 'flat:%' ORDER BY date, id"),
        (std::vector<std::string>{
            "2024-03-31 | Year end: NIFTY24APRFUT MTM gain 7,537.50 (fair value)",
            "2024-04-01 | Reversal of 31 March MTM gain on NIFTY24APRFUT",
            "2024-04-25 | NIFTY24APRFUT expired: closed at the final settlement price 22300, gain "
            "15,000.00",
        }));
    // Both rows hold the same carry, so the valuation on 31 March did not alter the recorded cost.
    EXPECT_EQ(test::year_end_rows(book()),
              (std::vector<std::string>{
                  "2024-03-31 | FNO | NIFTY24APRFUT | 2024-04-25 | 50 | 110000000 | YE",
                  "2024-04-25 | FNO | NIFTY24APRFUT | 2024-04-25 | 50 | 110000000 | EXP"}));
    EXPECT_EQ(test::query_rows(book().db,
                               "SELECT date, kind, symbol, qty, buy_value, sell_value, pnl FROM "
                               "pnl_events"),
              (std::vector<std::string>{
                  "2024-04-25 | FNO | NIFTY24APRFUT | 50 | 110000000 | 111500000 | 1500000"}));
    // Closed at expiry, so not reported as carried forward.
    EXPECT_EQ(notes_.issues(), std::vector<std::string>{});
}

// A failed statement must come back as an error from the stage instead of being passed over. The
// row is an expired future with a price, since only a closing writes a P&L event.
TEST_F(YearEndMtm, DatabaseErrorsEndTheStage) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        add_row({"2024-04-25", "FNO", "NIFTY24APRFUT", 50, 110'000'000, "EXP", "22150.75"});
        // This table goes first because prices must still be readable for the stage to get as far
        // as the P&L event. Dropping deriv_prices afterwards makes the reading itself fail, for
        // the stage and for the loader alike.
        test::run_sql(book().db, "DROP TABLE pnl_events;");
        auto posted = post_year_end_positions(context);
        ASSERT_FALSE(posted);
        EXPECT_NE(posted.error().find("pnl_events"), std::string::npos) << posted.error();
        test::run_sql(book().db, "DROP TABLE deriv_prices;");
        EXPECT_FALSE(post_year_end_positions(context));
        EXPECT_FALSE(load_year_end_prices(book()));
    });
}

}  // namespace
}  // namespace qm
