/*
 * Checks the loading stages that turn broker ledger lines and trade symbols into the rebuild
 * context. Most tests fill a temporary book, run one or two stages on a context made from it and
 * inspect what they left there: treasury bill bids with their refunds and charges, date ranges per
 * account, mutual-fund entries and the ISIN of each bill. The line classifier and the auction row
 * parser are called directly, without a context. The closing tests separate rows a stage skips
 * from errors that end it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using Ledger = test::LedgerWriter;
using test::shadow_ledger;

// Amounts are signed, with debits negative, and the sign decides along with the words: a debit
// naming a bill is a bid, a credit naming one without the word refund is a redemption. The name
// carries tenor and maturity, so 91D050625 is 91 days to 5 June 2025, and 91TB050625 reads the
// same.
TEST(LedgerLoad, ClassifiesTreasuryBillAndGovernmentSecurityLines) {
    struct Case {
        const char* particulars;
        Paise amount;
        std::optional<GsecLineKind> kind;
        int tenor;  // 0: no bill named
    };
    const Case cases[] = {
        {"T-Bill 91D050625 bid", -9'900'000, GsecLineKind::Bid, 91},
        {"refund t-bill 91d050625", 100'000, GsecLineKind::Refund, 91},
        {"brokerage on t-bill", -2'000, GsecLineKind::Charges, 0},
        {"TBILL 91TB050625 charges", -500, GsecLineKind::Charges, 91},
        {"Treasury bill redemption", 10'000'000, GsecLineKind::Redemption, 0},
        {"91D050625 matured", 10'000'000, GsecLineKind::Redemption, 91},
        // Not a G-sec line: no bill word and no bill named; a refund naming
        // no bill; a bill without the bill word; a debit that is neither a
        // charge nor names a bill; a zero amount.
        {"Redemption of 7.26% GS 2033", 5'000'000, std::nullopt, 0},
        {"t-bill refund", 100'000, std::nullopt, 0},
        {"refund 91d050625", 100'000, std::nullopt, 0},
        {"t-bill application", -100'000, std::nullopt, 0},
        {"T-Bill 91D050625 bid", 0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.particulars);
        LedgerLine line;
        line.particulars = c.particulars;
        line.amount = c.amount;
        // Set so that the check at the end of the loop can show that classifying clears the label.
        line.broker_label = "ZERODHA AB1234";
        auto gsec = classify_gsec_ledger_line(line);
        ASSERT_EQ(gsec.has_value(), c.kind.has_value());
        if (!gsec) continue;
        EXPECT_EQ(gsec->kind, *c.kind);
        EXPECT_EQ(gsec->tenor, c.tenor);
        // A maturity is present exactly when a bill is named, which the table marks by a tenor
        // other than 0. The named bills here share one maturity, so a single date serves them all.
        EXPECT_EQ(gsec->maturity.has_value(), c.tenor != 0);
        if (gsec->maturity) {
            EXPECT_EQ(*gsec->maturity, make_date(2025, 6, 5));
        }
        EXPECT_EQ(gsec->line.broker_label, "");
    }
}

// Bids are built per account in ledger order. A refund finds its bid through the bill's name,
// while a charge that names no bill can be joined only by account and nearness in date.
TEST(LedgerLoad, PairsBidsWithTheirRefundsAndCharges) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto b = test::add_broker_account(book, "FYERS", "XY9876");
    Ledger la(book, a.broker_account_id);
    Ledger lb(book, b.broker_account_id);

    const int64_t bid = la.line("2025-03-03", "T-Bill 91D050625 bid", 9'900'000, 0);
    // Names no bill, so it reaches the first bid through the shared account and day.
    const int64_t same_day_charge = la.line("2025-03-03", "brokerage on t-bill", 2'000, 0);
    const int64_t refund = la.line("2025-03-03", "refund t-bill 91d050625", 0, 100'000);
    // A debit for the same bill after its refund starts a new bid.
    const int64_t rebid = la.line("2025-03-10", "T-Bill 91D050625 bid", 500'000, 0);
    // Two days after the second bid and nine after the first, so its 1'000 must land on the second
    // alone.
    const int64_t week_charge = la.line("2025-03-12", "t-bill charges", 1'000, 0);
    la.line("2025-03-18", "t-bill charges", 700, 0);               // 8 days on: unpaired
    la.line("2025-03-20", "refund t-bill 182D010925", 0, 40'000);  // no such bid
    // Names no bill and joins no bid, yet it is still taken as a government security line, unlike
    // the unmatched charge and refund above.
    const int64_t redemption = la.line("2025-06-05", "Treasury bill redemption", 0, 10'000'000);
    la.line("2025-06-06", "Redemption of 7.26% GS 2033", 0, 5'000'000);  // ordinary line
    // The other account's charges never join the first account's bids.
    lb.line("2025-03-03", "brokerage on t-bill", 300, 0);

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_lines(context));

        ASSERT_EQ(context.tbill_bids.size(), 2u);
        const TbillBid& first = context.tbill_bids[0];
        // The ledger shows money but no number of bills, so the quantity stays empty at this
        // stage.
        EXPECT_EQ(first.qty, std::nullopt);
        EXPECT_EQ(first.broker_label, "ZERODHA AB1234");
        EXPECT_EQ(first.maturity, make_date(2025, 6, 5));
        EXPECT_EQ(first.tenor, 91);
        EXPECT_EQ(first.broker_account_id, a.broker_account_id);
        // The bid amount is stored as a positive number although the ledger line is a debit.
        EXPECT_EQ(first.bid_amount, 9'900'000);
        EXPECT_EQ(first.refunds, 100'000);
        EXPECT_EQ(first.charges, 2'000);
        EXPECT_EQ(first.date, make_date(2025, 3, 3));

        const TbillBid& second = context.tbill_bids[1];
        EXPECT_EQ(second.bid_amount, 500'000);
        EXPECT_EQ(second.refunds, 0);
        EXPECT_EQ(second.charges, 1'000);
        EXPECT_EQ(second.date, make_date(2025, 3, 10));

        std::vector<std::pair<int64_t, GsecLineKind>> taken;
        // The list keeps ledger order and leaves out the unpaired charge, the refund without a
        // bid, the ordinary redemption and the other account's charge. The set of ids checked
        // below must name the same lines.
        for (const GsecLedgerLine& g : context.gsec_ledger_lines) {
            taken.emplace_back(g.line.line_id, g.kind);
            EXPECT_EQ(g.line.broker_label, "");
        }
        const std::vector<std::pair<int64_t, GsecLineKind>> expected = {
            {bid, GsecLineKind::Bid},
            {same_day_charge, GsecLineKind::Charges},
            {refund, GsecLineKind::Refund},
            {rebid, GsecLineKind::Bid},
            {week_charge, GsecLineKind::Charges},
            {redemption, GsecLineKind::Redemption},
        };
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(context.gsec_line_ids, (std::set<int64_t>{bid, same_day_charge, refund, rebid,
                                                            week_charge, redemption}));
    });
}

// The two stages read the same lines by different rules. The range spans the dated lines whatever
// their cost centre, so the equity trade on 4 May sets its end. The fund entries leave out bank
// receipts, zero amounts, undated lines and other cost centres.
TEST(LedgerLoad, DateRangesAndMutualFundEntries) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    const auto b = test::add_broker_account(book, "ZERODHA", "CD5678");
    Ledger la(book, a.broker_account_id);
    Ledger lb(book, b.broker_account_id);

    const int64_t sip = la.line("2024-05-02", "SIP purchase", 500'000, 0, "STARMF");
    la.line("2024-05-02", "Funds added", 0, 500'000, "STARMF", "Bank Receipt");
    la.line("2024-05-03", "nothing moved", 0, 0, "STARMF");
    la.line("2024-05-04", "equity trade", 100, 0, "NSE-EQ");
    // Written after the purchase but dated before it, so it shows that fund entries come out in
    // date order and that the range starts at the earliest date.
    const int64_t redeemed = la.line("2024-04-20", "Redeemed", 0, 250'000, "Mutual Fund");
    la.line(std::nullopt, "undated", 1, 0, "STARMF");
    // An unreadable date keeps the account out of the ranges.
    lb.line("2024-06-01", "first", 1, 0);
    // One text that is no date drops the whole account, although its other line reads well; the
    // stage itself still succeeds.
    lb.line("garbage", "second", 2, 0);

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_ledger_date_ranges(context));
        ASSERT_TRUE(collect_mf_ledger_entries(context));

        EXPECT_EQ(context.ledger_date_ranges.size(), 1u);
        auto range = ledger_date_range_of(context, a.broker_account_id);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->first, make_date(2024, 4, 20));
        EXPECT_EQ(range->second, make_date(2024, 5, 4));
        // With a date given, the range is returned only if it covers that date. The last day, 4
        // May, is included and 5 May is not.
        EXPECT_TRUE(ledger_date_range_of(context, a.broker_account_id, make_date(2024, 5, 4)));
        EXPECT_FALSE(ledger_date_range_of(context, a.broker_account_id, make_date(2024, 5, 5)));
        EXPECT_FALSE(ledger_date_range_of(context, b.broker_account_id));

        ASSERT_EQ(context.mf_ledger_entries.size(), 1u);
        const auto& entries = context.mf_ledger_entries[a.broker_account_id];
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].line_id, redeemed);
        EXPECT_EQ(entries[0].amount, 250'000);
        EXPECT_EQ(entries[0].date, make_date(2024, 4, 20));
        EXPECT_EQ(entries[1].line_id, sip);
        EXPECT_EQ(entries[1].amount, -500'000);
    });
}

// The tradebook writes the bill as 364TB110925 and the contract note as 364D110925, each with its
// own ISIN. Both spellings must fold into one key, so one of the two ISINs has to give way.
TEST(LedgerLoad, TreasuryBillIsinMapKeepsTheFirstIsinOfEachBill) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    test::run_sql(book.db, fmt::format(R"(
        INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,side,qty,
                              price,trade_id,order_id)
        VALUES ({0},'2025-03-03','CASH','NSE','364TB110925','IN002024Z111','B',100,'97.5','1','1'),
               ({0},'2025-03-03','CASH','NSE','INFY','INE009A01021','B',1,'1500','2','2');
        INSERT INTO contract_notes(id,broker_account_id,cn_no,trade_date) VALUES (1,{0},'CN1','2025-03-03');
        INSERT INTO trades(cn_id,segment,symbol,isin,side,qty,brokerage,rate,net_total)
        VALUES (1,'CASH','364D110925','IN002024Z222','B',100,'0','0',-975000);)",
                                       a.broker_account_id));
    // The union's order is the database's: the first row it gives wins.
    const std::string first_isin = **book.db.query_one<std::string>(
        "SELECT isin FROM (SELECT symbol, isin FROM tradebook WHERE isin<>'' UNION "
        "SELECT symbol, isin FROM trades WHERE isin<>'') WHERE isin LIKE 'IN0020%'");

    test::with_rebuild_context(book, [&](RebuildContext& context) {
        ASSERT_TRUE(load_symbol_isin_map(context));
        ASSERT_EQ(context.tbill_isins.size(), 1u);  // INFY is not a bill
        // The expected ISIN comes from running the union on this book, because SQL promises no row
        // order without ORDER BY and a fixed value would tie the test to one.
        EXPECT_EQ(context.tbill_isins.at("364D110925"), first_isin);
    });
}

// Reading takes two steps: the mapper copies the columns while the query is stepped, then the
// parser checks the date and lowers the case of the text. A bad date thus drops one row and does
// not fail the query.
TEST(LedgerLoad, AmountRowsOfTheAuctionQuery) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    Ledger la(book, a.broker_account_id);
    const int64_t auction = la.line("2025-03-03", "Auction Settlement Value for 123", 12'000, 500);
    // Passes the query's filter because the date is not null, and is dropped later by the parser
    // since it is not in ISO form.
    la.line("03-03-2025", "Auction Settlement Value for 124", 1, 0);

    // The mapper reads columns by position, so their order must stay in step with it. Debit minus
    // credit is the reverse of the sign used for fund entries: 12'000 - 500 gives 11'500.
    auto st = book.db.prepare(
        "SELECT id, broker_account_id, date, particulars, debit - credit FROM broker_ledger "
        "WHERE is_opening=0 AND date IS NOT NULL");
    ASSERT_TRUE(st);
    auto rows = st->collect_with(map_ledger_amount_row);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<LedgerAmountLine> lines;
    for (const auto& raw : *rows) {
        if (auto line = parse_ledger_amount_row(raw)) lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 1u);  // the other date does not read
    EXPECT_EQ(lines[0].particulars, "auction settlement value for 123");
    EXPECT_EQ(lines[0].id, auction);
    EXPECT_EQ(lines[0].broker_account_id, a.broker_account_id);
    EXPECT_EQ(lines[0].date, make_date(2025, 3, 3));
    EXPECT_EQ(lines[0].amount, 11'500);  // debit - credit
}

TEST(LedgerLoad, RowsThatDoNotReadArePassedOverButDatabaseErrorsEndTheStage) {
    struct Stage {
        const char* name;
        Status (*run)(RebuildContext&);
        // Whether the stage kept the good line that follows the bad row.
        bool (*kept_good_line)(const RebuildContext&);
    };
    // The date ranges have no check for the kept line, so with the unreadable row their outcome is
    // not asserted here; the test after this one covers how that stage treats a date of the wrong
    // type.
    const Stage stages[] = {
        {"date ranges", load_ledger_date_ranges, nullptr},
        {"mutual-fund entries", collect_mf_ledger_entries,
         [](const RebuildContext& c) { return c.mf_ledger_entries.size() == 1; }},
        {"ledger lines", load_ledger_lines,
         [](const RebuildContext& c) { return c.tbill_bids.size() == 1; }},
    };
    // Dated the day before the good line, so it comes first in ledger order.
    const std::string unreadable(test::UNREADABLE_LEDGER_ROW);
    const std::string failing(test::FAILING_LEDGER_ROW);
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        for (const std::string* extra : {&unreadable, &failing}) {
            test::TempDataFolder data;
            Book book = test::make_book();
            const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
            ASSERT_EQ(a.broker_account_id, 1);
            // The text and debit make this a bid for the ledger-line stage, and the cost centre
            // makes it a fund entry, so one line serves both checks.
            Ledger(book, a.broker_account_id)
                .line("2025-03-03", "T-Bill 91D050625 bid", 100, 0, "STARMF");
            shadow_ledger(book, *extra);

            test::with_rebuild_context(book, [&](RebuildContext& context) {
                // The assertions sit inside a lambda, so a failed ASSERT leaves that lambda and
                // the loop goes on to the next case.
                Status done = stage.run(context);
                if (extra == &failing) {
                    ASSERT_FALSE(done);
                    EXPECT_EQ(done.error(), "integer overflow");
                } else if (stage.kept_good_line) {
                    ASSERT_TRUE(done) << done.error();
                    EXPECT_TRUE(stage.kept_good_line(context));
                }
            });
        }
    }
}

// Text that is no date merely leaves the account out of the ranges, but a value of another storage
// type cannot be read as text and ends the stage. The same row does not stop the ledger-line
// loader, which skips it.
TEST(LedgerLoad, DateRangesEndAtARowThatDoesNotRead) {
    test::TempDataFolder data;
    Book book = test::make_book();
    const auto a = test::add_broker_account(book, "ZERODHA", "AB1234");
    Ledger(book, a.broker_account_id).line("2025-03-03", "first", 1, 0);
    // A BLOB date sorts after every text, so it is the account's MAX(date).
    test::run_sql(book.db, fmt::format("INSERT INTO broker_ledger(broker_account_id,line_no,date,"
                                       "particulars,cost_center,vtype,debit,credit,balance) "
                                       "VALUES({},2,X'3230',"
                                       "'second','','',1,0,0)",
                                       a.broker_account_id));
    test::with_rebuild_context(book, [&](RebuildContext& context) {
        Status done = load_ledger_date_ranges(context);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find("holds BLOB where TEXT was expected"), std::string::npos)
            << done.error();
        // The ledger-line loader passes the same row over.
        EXPECT_TRUE(load_ledger_lines(context));
    });
}

}  // namespace
}  // namespace qm
