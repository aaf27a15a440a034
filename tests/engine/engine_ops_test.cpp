/*
 * Checks small engine helpers directly with hand-made values, without a book or a database. They
 * cover narration and symbol tests, the matching of lot queues, walks over trades and ledger line
 * groups, option payoffs, and the scaling and ordering of quantities. The text and lot queue
 * helpers run over tables of cases, where SCOPED_TRACE names the row that went wrong. Several
 * helpers report failure through an empty result or false, and the tests check that next to the
 * normal outcome.
 */
#include "engine/engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "engine/ledger_narration.h"
#include "engine/ledger_records.h"
#include "engine/rebuild_context.h"

namespace qm {
namespace {

// The parse result is dereferenced without a check, so pass only text that is a valid decimal.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

LedgerLine ledger_line(std::string vtype, std::string particulars, Paise amount) {
    LedgerLine line;
    line.vtype = std::move(vtype);
    line.particulars = std::move(particulars);
    line.amount = amount;
    return line;
}

// Storing each check as a function lets one table cover helpers with different parameters. The
// narration helpers get text already in lower case, while is_ledger_obligation_line is given raw
// ledger text and has to fold the case itself.
TEST(EngineOps, NarrationAndSymbolTests) {
    struct Case {
        const char* what;
        std::function<bool()> test;
        bool expected;
    };
    const Case cases[] = {
        {"margin-blocked: the hyphen reads as a blank",
         [] { return is_margin_narration("margin-blocked for obligation"); }, true},
        {"margin released", [] { return is_margin_narration("nse margin released"); }, true},
        {"margin reversed", [] { return is_margin_narration("margin reversed"); }, true},
        {"margin money", [] { return is_margin_narration("margin money"); }, false},

        {"book voucher", [] { return is_obligation_narration("book voucher", "anything"); }, true},
        {"net obligation", [] { return is_obligation_narration("journal", "net obligation x"); },
         true},
        {"auction settlement value",
         [] { return is_obligation_narration("", "auction settlement value for 123"); }, true},
        {"obligation not at the start",
         [] { return is_obligation_narration("journal", "the net obligation"); }, false},

        {"Book Voucher with Net obligation",
         [] {
             return is_ledger_obligation_line(ledger_line("Book Voucher", "Net obligation", -5));
         },
         true},
        {"margin comes before the book voucher",
         [] { return is_ledger_obligation_line(ledger_line("Book Voucher", "Margin block", -5)); },
         false},
        {"bank payment",
         [] {
             return is_ledger_obligation_line(ledger_line("Bank Payment", "Net obligation", -5));
         },
         false},
        {"delivery voucher",
         [] {
             return is_ledger_obligation_line(
                 ledger_line("Delivery Voucher", "Bill entry for x", 5));
         },
         false},
        {"zero amount",
         [] { return is_ledger_obligation_line(ledger_line("Book Voucher", "Net obligation", 0)); },
         false},
        // The Kelvin sign lower-cases to an ASCII k only under full Unicode
        // case mapping.
        {"Unicode lower case",
         [] { return is_ledger_obligation_line(ledger_line("BOO\u212A VOUCHER", "x", 5)); }, true},

        {"OPTIDX", [] { return is_option_symbol("OPTIDX"); }, true},
        {"NIFTY24DEC24000CE", [] { return is_option_symbol("NIFTY24DEC24000CE"); }, true},
        {"PE", [] { return is_option_symbol("PE"); }, true},
        {"trailing blanks", [] { return is_option_symbol("BANKNIFTY24DEC50000PE  "); }, true},
        {"OP", [] { return is_option_symbol("OP"); }, false},
        {"NIFTYFUT", [] { return is_option_symbol("NIFTYFUT"); }, false},
        {"lower-case ce", [] { return is_option_symbol("NIFTY24DEC24000ce"); }, false},

        {"text after the marker, trimmed",
         [] {
             // The earlier words "settlement no." must not be taken for the marker, and the two
             // blanks before S12 are dropped.
             return text_after_marker("auction settlement no. settlement number:  S12",
                                      "settlement number:") == std::optional<std::string>("S12");
         },
         true},
        {"marker at the very end",
         [] { return text_after_marker("settlement number:  ", "settlement number:").has_value(); },
         false},
        {"no marker", [] { return text_after_marker("auction", "settlement number:").has_value(); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.test(), c.expected);
    }
}

TEST(EngineOps, SiblingIsinQueues) {
    LotQueue same_symbol{Lot{1, "ACME", make_date(2024, 4, 1), 10, 1000, 0}};
    LotQueue other_symbol{Lot{2, "ACMEPP", make_date(2024, 4, 1), 10, 1000, 0}};
    const LotQueue empty;
    // The third field is the first nine characters of the ISIN, the part a sibling shares; the
    // last three may differ, as in INE123A01028 against INE123A01036.
    const SiblingSale sale{7, "INE123A01036", "INE123A01", "ACME"};
    // Account 0 means that the account is unknown. Its queue keys start with a star, so a key with
    // a literal 0 does not match.
    const SiblingSale unknown_account{0, "INE123A01036", "INE123A01", "ACME"};
    struct Case {
        const SiblingSale* sale;
        const char* key;
        const LotQueue* queue;
        bool expected;
    };
    // A match needs the same account, the same prefix, a full twelve-character ISIN other than the
    // sale's own, and a filled queue holding the sale's symbol. The key with account 17 makes sure
    // that the account is compared whole and not by its last digit.
    const Case cases[] = {
        {&sale, "7|INE123A01028", &same_symbol, true},
        {&sale, "*|INE123A01028", &same_symbol, false},
        {&sale, "7|INE123A01036", &same_symbol, false},  // the sale's own ISIN
        {&sale, "7|INE123B01028", &same_symbol, false},  // another prefix
        {&sale, "17|INE123A01028", &same_symbol, false},
        {&sale, "7|INE123A0102", &same_symbol, false},  // eleven characters
        {&sale, "7|INE123A01028", &other_symbol, false},
        {&sale, "7|INE123A01028", &empty, false},
        {&sale, "INE123A01028", &same_symbol, false},  // no account part
        {&unknown_account, "*|INE123A01028", &same_symbol, true},
        {&unknown_account, "0|INE123A01028", &same_symbol, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(is_sibling_isin_lot_queue(*c.sale, c.key, *c.queue), c.expected);
    }
}

TEST(EngineOps, TradesOfASegmentAndCandidateLineGroups) {
    std::vector<NoteTrade> trades(4);
    trades[0].symbol = "INFY";
    trades[1].symbol = "NIFTYFUT";
    trades[1].segment = Segment::Fno;
    trades[2].symbol = "TCS";
    trades[3].symbol = "BANKNIFTYFUT";
    trades[3].segment = Segment::Fno;
    // Each call moves the cursor on, so the loop sees a match once, and a further call after the
    // end still returns nothing.
    size_t cursor = 0;
    std::vector<std::string> fno;
    while (auto trade = next_trade_of_segment(trades, cursor, Segment::Fno)) {
        fno.push_back(trade->symbol);
    }
    EXPECT_EQ(fno, (std::vector<std::string>{"NIFTYFUT", "BANKNIFTYFUT"}));
    EXPECT_FALSE(next_trade_of_segment(trades, cursor, Segment::Fno));

    const Date day = make_date(2024, 6, 3);
    // Against account 1, Comm and 3 June, the first group fits because Comm is one of its two
    // segments. The second has another segment, the third another account, and the fourth another
    // day besides being marked as used.
    const std::vector<LedgerLineGroup> groups = {
        {{}, {Segment::Fno, Segment::Comm}, 10, 1, -5'000, day},
        {{}, {Segment::Cash}, 11, 1, 2'000, day},
        {{}, {Segment::Comm}, 12, 2, 700, day},
        {{}, {Segment::Comm}, 13, 1, 300, make_date(2024, 6, 4)},
    };
    const std::vector<bool> used = {false, false, false, true};
    const SettlementTarget comm{1, Segment::Comm};
    std::vector<size_t> free;
    // The loop runs one index past the last group, where the helper must answer false instead of
    // reading outside the lists.
    for (size_t i = 0; i < groups.size() + 1; ++i) {
        if (is_unused_candidate_line(used, groups, comm, day, i)) free.push_back(i);
    }
    EXPECT_EQ(free, (std::vector<size_t>{0}));
    EXPECT_FALSE(is_unused_candidate_line(used, groups, comm, make_date(2024, 6, 4), 3));  // used
    const std::vector<size_t> picked = {0, 1, 2};
    EXPECT_EQ(sum_line_amounts(picked, groups), -2'300);
}

TEST(EngineOps, SettlementArithmetic) {
    // The flag selects a call or a put: a call pays level less strike, a put strike less level,
    // and a negative difference counts as zero.
    EXPECT_EQ(*positive_difference(dec("100"), dec("120"), true), dec("0"));
    EXPECT_EQ(*positive_difference(dec("100"), dec("120"), false), dec("20"));

    // At 220 the call struck at 219 pays 1 x 50 and the put struck at 221 pays 1 x 25, together
    // 75.
    const std::vector<OptionLeg> legs = {{dec("219"), true, 50}, {dec("221"), false, 25}};
    EXPECT_EQ(*option_payoff_at_level(dec("220"), legs), dec("75"));
    EXPECT_EQ(*option_payoff_at_level(dec("230"), legs), dec("550"));  // 11 x 50, the put pays 0

    // Totals 300, 200, 200 against one leg of quantity 1: the earlier of
    // the two lowest.
    const std::vector<OptionLeg> one = {{dec("0"), true, 1}};
    // Each candidate carries its payoff per leg already worked out, so its total is payoff times
    // quantity. The result is an index into this list, or nothing when the list is empty.
    const std::vector<SettlementCandidate> candidates = {
        {dec("1"), {dec("300")}}, {dec("2"), {dec("200")}}, {dec("3"), {dec("200")}}};
    EXPECT_EQ(lowest_settlement_candidate(candidates, one), 1u);
    EXPECT_EQ(lowest_settlement_candidate({}, one), std::nullopt);
    // Pairs taken in step as far as the shorter list reaches.
    const std::vector<Decimal> payoffs = {dec("1.5"), dec("2"), dec("9")};
    EXPECT_EQ(*sum_level_payoffs(payoffs, legs), dec("125"));  // 1.5 x 50 + 2 x 25
}

TEST(EngineOps, CarryScaledQuantitiesAndFractionOrder) {
    // 75 x 101.005 is 7575.375, or 757537.5 paise. The half paisa is rounded away from zero to
    // 757538, and the short quantity makes it a deduction.
    EXPECT_EQ(add_position_carry(1'000, PositionPart{-75, dec("101.005")}), 1'000 - 757'538);
    // One unit at 1.00 would add 100 paise to the largest 64-bit value, so the helper gives no
    // result instead of wrapping.
    EXPECT_EQ(add_position_carry(INT64_MAX, PositionPart{1, dec("1")}), std::nullopt);

    CorporateAction bonus;
    bonus.kind = CorporateActionKind::Bonus;
    bonus.a = dec("2");
    bonus.b = dec("3");
    std::vector<Decimal> scaled;
    ASSERT_TRUE(push_scaled_qty(scaled, 10, bonus));
    ASSERT_TRUE(push_scaled_qty(scaled, 3, bonus));
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_EQ(scaled[0], *dec("20").checked_div(dec("3")));  // not rounded to a whole share
    EXPECT_EQ(scaled[1], dec("2"));
    // A ratio with a zero divisor is refused and nothing is appended, so the list keeps its two
    // values.
    CorporateAction no_ratio = bonus;
    no_ratio.b = Decimal();
    EXPECT_FALSE(push_scaled_qty(scaled, 10, no_ratio));
    EXPECT_EQ(scaled.size(), 2u);

    // The largest fraction comes first and the lower index wins a tie: .75 at 1 and 2, .25 at 0,
    // .00 at 3. As the index settles each tie, std::sort gives a fixed order although it is not
    // stable.
    const std::vector<Decimal> values = {dec("2.25"), dec("1.75"), dec("3.75"), dec("4.0")};
    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](size_t i, size_t j) { return cmp_decimal_key_then_index(values, i, j); });
    EXPECT_EQ(order, (std::vector<size_t>{1, 2, 0, 3}));
    // The fraction of a negative value is taken above its floor: -0.25 -> 0.75.
    const std::vector<Decimal> negative = {dec("-0.25"), dec("0.5")};
    EXPECT_TRUE(cmp_decimal_key_then_index(negative, 0, 1));
}

}  // namespace
}  // namespace qm
