/*
 * Tests how engine vouchers are written, and the lookups around them: margin held at a date,
 * ledger accounts, lots, narrations and cost centres. The voucher tests open a rebuild context on
 * the fixture's book, resolve account ids by code, collect draft lines with push_voucher_line and
 * hand them to post_engine_voucher. Counters in the context and stored rows are then read inside
 * the same callback. Amounts are paise, and a posted voucher has to add up to zero, if need be
 * through a line on ROUND.
 */
#include "engine/engine_postings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_narration.h"
#include "engine/lots.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "text/text.h"

namespace qm {
namespace {

using std::chrono::year;

class EngineVoucher : public ::testing::Test {
  protected:
    void SetUp() override {
        book_.emplace(test::make_book(test::book_request("Engine", false, "", year{2024} / 4 / 1)));
    }
    Book& book() { return *book_; }

    // Members are destroyed in reverse order, so the book goes before the folder declared ahead of
    // it. The optional lets SetUp make the book once the folder exists.
    test::TempDataFolder data_;
    std::optional<Book> book_;
};

TEST_F(EngineVoucher, ResidualGoesToRoundAndWarnsAbove100Paise) {
    struct Case {
        Paise residual;
        std::optional<std::string> warning;
    };
    // The limit itself is still quiet: a difference of 100 paise in either direction raises no
    // warning, one of 101 does, and the message gives it in rupees with its sign.
    const Case cases[] = {
        {60, std::nullopt},
        {-60, std::nullopt},
        {100, std::nullopt},
        {-100, std::nullopt},
        {101, "Test note: difference of 1.01 posted to Rounding Off"},
        {-101, "Test note: difference of -1.01 posted to Rounding Off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residual);
        // All the cases share one book, yet the queries below expect a single CN voucher and at
        // most one issue. What a case writes must therefore be gone when the next one reads.
        test::with_rebuild_context(book(), [&](RebuildContext& context) {
            const int64_t bank = mapped_account_id(context, "BANK");
            const int64_t capital = mapped_account_id(context, "CAPITAL");
            std::vector<VoucherLineDraft> lines;
            // The bank line carries the residual. For 60 the lines are 50060 and -50000, so a
            // ROUND line of -60 is needed to bring the sum to zero.
            push_voucher_line(lines, bank, 50000 + c.residual, "CASH", "bought");
            push_voucher_line(lines, capital, -50000, "", "paid");
            ASSERT_TRUE(post_engine_voucher(context, year{2024} / 6 / 3, VTYPE_JOURNAL, "Test note",
                                            "CN", "17", std::move(lines)));

            EXPECT_EQ(context.vouchers_posted, 1u);
            EXPECT_EQ(context.warnings_raised, c.warning ? 1u : 0u);
            EXPECT_EQ(test::query_rows(book().db,
                                       "SELECT date, vtype, narration, source, source_ref "
                                       "FROM vouchers WHERE source='CN'"),
                      std::vector<std::string>{"2024-06-03 | Journal | Test note | CN | 17"});
            // The added line comes after the caller's own, has the opposite sign of the residual
            // and leaves the segment empty.
            const std::string round_line = fmt::format(
                "{} | {} |  | rounding", mapped_account_id(context, "ROUND"), -c.residual);
            EXPECT_EQ(test::query_rows(book().db,
                                       "SELECT l.account_id, l.amount, l.segment, l.memo FROM "
                                       "voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
                                       "WHERE v.source='CN' ORDER BY l.id"),
                      (std::vector<std::string>{
                          fmt::format("{} | {} | CASH | bought", bank, 50000 + c.residual),
                          fmt::format("{} | -50000 |  | paid", capital), round_line}));
            std::vector<std::string> issues;
            if (c.warning) issues.push_back("2024-06-03 | WARN | " + *c.warning);
            EXPECT_EQ(test::query_rows(book().db, "SELECT date, severity, message FROM issues"),
                      issues);
        });
    }
}

TEST_F(EngineVoucher, BalancedLinesGetNoRoundLineAndZeroLinesPostNothing) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        const int64_t bank = mapped_account_id(context, "BANK");
        const int64_t capital = mapped_account_id(context, "CAPITAL");

        std::vector<VoucherLineDraft> zeros;
        // Zero amounts are dropped when pushed, so the list stays empty. Posting an empty list
        // succeeds but writes no voucher and leaves the counter alone.
        push_voucher_line(zeros, bank, 0, "", "nothing");
        push_voucher_line(zeros, capital, 0, "", "nothing");
        EXPECT_TRUE(zeros.empty());
        ASSERT_TRUE(post_engine_voucher(context, year{2024} / 6 / 3, VTYPE_JOURNAL, "Empty", "CN",
                                        "1", std::move(zeros)));
        EXPECT_EQ(context.vouchers_posted, 0u);

        std::vector<VoucherLineDraft> balanced;
        push_voucher_line(balanced, bank, 700, "", "in");
        push_voucher_line(balanced, capital, -700, "", "out");
        ASSERT_TRUE(post_engine_voucher(context, year{2024} / 6 / 3, VTYPE_RECEIPT, "Even",
                                        "LEDGER", "9", std::move(balanced)));
        EXPECT_EQ(context.vouchers_posted, 1u);
        // Vouchers with source MANUAL are left out of the count. Two lines mean that the balanced
        // voucher got no ROUND line.
        EXPECT_EQ(test::query_int(book().db,
                                  "SELECT COUNT(*) FROM voucher_lines l JOIN vouchers v "
                                  "ON v.id=l.voucher_id WHERE v.source<>'MANUAL'"),
                  2);
        EXPECT_EQ(context.warnings_raised, 0u);
    });
}

TEST_F(EngineVoucher, AmountsBeyond64BitsFailInsteadOfWrapping) {
    test::with_rebuild_context(book(), [&](RebuildContext& context) {
        // In wrapped 64-bit arithmetic these three amounts would add up to zero: twice the largest
        // value gives -2, and 2 more cancels it. A balance check on a wrapped sum would accept the
        // voucher, so the overflow has to be noticed while adding.
        std::vector<VoucherLineDraft> lines;
        push_voucher_line(lines, mapped_account_id(context, "BANK"), INT64_MAX, "", "");
        push_voucher_line(lines, mapped_account_id(context, "BANK"), INT64_MAX, "", "");
        push_voucher_line(lines, mapped_account_id(context, "CAPITAL"), 2, "", "");
        auto posted = post_engine_voucher(context, year{2024} / 6 / 3, VTYPE_JOURNAL, "Huge", "CN",
                                          "1", std::move(lines));
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error(), "Huge: voucher amounts are out of range");
        EXPECT_EQ(context.vouchers_posted, 0u);
    });
}

TEST_F(EngineVoucher, MarginBlockedAtADate) {
    const BrokerAccountIds first = test::add_broker_account(book(), "ZERODHA", "AB1234");
    const BrokerAccountIds second = test::add_broker_account(book(), "ZERODHA", "CD5678");
    // A block and its release; lines that are no margin narration are left out.
    test::add_ledger_line(book(), first.broker_account_id, 1, "2024-05-10", "Margin blocked", 500,
                          0, 0, 0);
    test::add_ledger_line(book(), first.broker_account_id, 2, "2024-05-12", "Margin money paid",
                          9000, 0, 0, 0);
    test::add_ledger_line(book(), first.broker_account_id, 3, "2024-05-20", "MARGIN-RELEASED", 0,
                          500, 0, 0);
    // Only a release: the margin was held before the ledger starts.
    test::add_ledger_line(book(), second.broker_account_id, 1, "2024-05-20",
                          "Margin reversed for obligation", 0, 300, 0, 0);

    // The through flag decides whether lines dated on the day itself count: false gives the margin
    // before them, true the margin after them.
    struct Case {
        int64_t account;
        Date date;
        bool through;
        Paise margin;
    };
    // On the first account 500 is blocked on 10 May and released on 20 May, so 20 May gives 500 or
    // 0 depending on the flag. On the second, 300 is released with no block before it, so 300 is
    // expected even on 1 April, well before its first line.
    const Case cases[] = {
        {first.broker_account_id, year{2024} / 5 / 9, false, 0},
        {first.broker_account_id, year{2024} / 5 / 15, false, 500},
        {first.broker_account_id, year{2024} / 5 / 20, false, 500},
        {first.broker_account_id, year{2024} / 5 / 20, true, 0},
        {second.broker_account_id, year{2024} / 4 / 1, false, 300},
        {second.broker_account_id, year{2024} / 5 / 20, false, 300},
        {second.broker_account_id, year{2024} / 5 / 20, true, 0},
        {second.broker_account_id, year{2024} / 6 / 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.account, iso_date(c.date), c.through));
        auto margin = margin_blocked_at(book(), c.account, c.date, c.through);
        ASSERT_TRUE(margin) << margin.error();
        EXPECT_EQ(*margin, c.margin);
    }
}

TEST_F(EngineVoucher, BrokerAccountLookupAndLots) {
    const BrokerAccountIds ids = test::add_broker_account(book(), "FYERS", "XY0001");
    auto account = ledger_account_of_broker_account(book(), ids.broker_account_id);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(*account, ids.account_id);
    // An id without a row is reported as an error and not as account 0, which a caller could
    // mistake for a real result.
    auto missing = ledger_account_of_broker_account(book(), ids.broker_account_id + 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no row to read column 0 from");

    EXPECT_EQ(lot_queue_key(7, "INE002A01018"), "7|INE002A01018");
    EXPECT_EQ(lot_queue_key(0, "INE002A01018"), "*|INE002A01018");

    // The returned id must be that of the new row. The fmv_2018 figure is passed as text and comes
    // back unchanged, trailing zero included.
    auto lot = insert_lot(book(), "INE002A01018", "RELIANCE", year{2024} / 7 / 1, 15, 4500000, 450,
                          "1200.50", "CN", "FYERS XY0001");
    ASSERT_TRUE(lot) << lot.error();
    EXPECT_EQ(
        test::query_rows(book().db,
                         "SELECT id, isin, symbol, acq_date, qty, cost, stt, fmv_2018, source, "
                         "broker FROM lots"),
        std::vector<std::string>{fmt::format("{} | INE002A01018 | RELIANCE | 2024-07-01 | "
                                             "15 | 4500000 | 450 | 1200.50 | CN | FYERS XY0001",
                                             *lot)});
}

TEST(EngineHelpers, MarginNarrationAndCostCentres) {
    struct Narration {
        const char* text;
        bool margin;
    };
    const Narration narrations[] = {
        {"margin-blocked for obligation", true},
        {"Margin Released", true},
        {"MARGIN REVERSED", true},
        {"margin money", false},
        {"margin-block", true},
        {"", false},
    };
    for (const Narration& n : narrations) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(is_margin_narration(to_lower_unicode(n.text)), n.margin);
    }

    struct CostCentre {
        const char* text;
        std::optional<Segment> segment;
    };
    // Some names fit more than one segment, so precedence matters: MCX-FO is Comm and not Fno, and
    // equity fo is Fno and not Cash. A name that settles nothing, such as BSE or an empty one,
    // gives no segment instead of a default.
    const CostCentre centres[] = {
        {"STARMF", Segment::Mf},   {"nse mutual fund", Segment::Mf},
        {"MCX-FO", Segment::Comm}, {"Commodity", Segment::Comm},
        {"NSE CDS", Segment::Cds}, {"currency", Segment::Cds},
        {"NSE F&O", Segment::Fno}, {"NSE-FO", Segment::Fno},
        {"NSE EQ", Segment::Cash}, {"BSE", std::nullopt},
        {"", std::nullopt},        {"equity fo", Segment::Fno},
    };
    for (const CostCentre& c : centres) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(segment_of_cost_center(c.text), c.segment);
    }
}

TEST(EngineHelpers, UnicodeLowerCase) {
    EXPECT_EQ(to_lower_unicode("MARGIN Block"), "margin block");
    // Sigma has a separate small form at the end of a word, so the last letter of the result
    // differs from the first letter of that word.
    EXPECT_EQ(to_lower_unicode("ÀÉÎ ΣΑΣ"), "àéî σας");
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD, and the letter
    // after it is still lowered. The literals are split because A and a are hex digits and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(to_lower_unicode("\xff"
                               "A"),
              "\xEF\xBF\xBD"
              "a");
}

}  // namespace
}  // namespace qm
