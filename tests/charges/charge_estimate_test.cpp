/*
 * Prices small hand-made rate lists against a few fills and compares the resulting charge lines to
 * the paisa. Short row descriptions are expanded into full rate rows and run for one broker and
 * one trade date, so a case states just what matters to it. Rates and fill values are decimals in
 * rupees, while the expected lines are whole paise: 15.00 is written 1500. Later tests cover
 * brokerage per trade, the exact head texts, and stored overrides, which are read from the book in
 * one step and replace estimated lines in another.
 */
#include "charges/charge_estimate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "charges/charge_overrides.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {

// GoogleTest finds this through the namespace of the printed type, so it must stand in qm itself;
// inside the unnamed namespace it would not be found and failures would print raw bytes.
static void PrintTo(const EstimatedCharge& charge, std::ostream* os) {
    *os << charge_head_name(charge.head) << "=" << charge.amount;
}

namespace {

// Lies after the start date that make_rates gives its rows, so they are all in force. The override
// test writes the same day as text in its SQL, and the two must stay in step.
const Date TRADE_DATE = make_date(2024, 12, 2);

// A rate row in test terms; the fields nobody names apply to anything.
struct RateSpec {
    // The cases name fields with designated initializers, which must follow the order of
    // declaration, so moving a field here breaks them.
    const char* head;
    const char* pct;
    const char* per_order = "0";
    // Null means no cap at all, which is different from a cap of "0".
    const char* cap = nullptr;
    bool rupee = false;
    const char* broker = "*";
    const char* segment = "*";
    const char* product = "*";
    const char* exchange = "*";
    const char* side = "*";
};

// Reads the result without checking it, so it is meant for literals known to parse.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The rows with ids 1, 2, ... in list order, all effective from 2020-04-01.
std::vector<ChargeRate> make_rates(const std::vector<RateSpec>& wanted) {
    std::vector<ChargeRate> rates;
    for (const RateSpec& s : wanted) {
        ChargeRate rate;
        // Numbers the rows from 1, which lets a test tell which rows a filter kept.
        rate.id = static_cast<int64_t>(rates.size()) + 1;
        rate.broker = s.broker;
        rate.segment = s.segment;
        rate.product = s.product;
        rate.exchange = s.exchange;
        rate.side = s.side;
        rate.head = s.head;
        rate.pct = dec(s.pct);
        rate.per_order = dec(s.per_order);
        // Left unset without a cap, so the row's amount is not limited.
        if (s.cap != nullptr) rate.max_per_order = dec(s.cap);
        rate.rounding = s.rupee ? ChargeRounding::RoundRupee : ChargeRounding::RoundPaise;
        rate.effective_from = make_date(2020, 4, 1);
        rates.push_back(std::move(rate));
    }
    return rates;
}

// The defaults describe an intraday cash purchase on NSE; a case spells out an argument only where
// it differs. Arguments are positional, so naming the exchange means giving product and side too.
ChargeFill fill(const char* order, const char* value, const char* product = "INTRA",
                char side = 'B', const char* exchange = "NSE", Segment segment = Segment::Cash) {
    return ChargeFill{order, exchange, product, dec(value), side, segment};
}

using Charges = std::vector<EstimatedCharge>;
constexpr auto BROKERAGE = ChargeHead::Brokerage;
constexpr auto EXCH = ChargeHead::Exch;
constexpr auto SEBI = ChargeHead::Sebi;
constexpr auto STT = ChargeHead::Stt;
constexpr auto STAMP = ChargeHead::Stamp;
// Rate rows call this head GST, but the estimated line comes out under Igst.
constexpr auto IGST = ChargeHead::Igst;

struct EstimateCase {
    const char* name;
    std::vector<RateSpec> rates;
    std::vector<ChargeFill> fills;
    // Compared as a list, so the order of the lines matters as well as their amounts.
    Charges expected;
};

void check_estimates(const std::vector<EstimateCase>& cases) {
    for (const EstimateCase& c : cases) {
        // Adds the case name to a failure, since the cases share the one comparison below.
        SCOPED_TRACE(c.name);
        const std::vector<ChargeRate> rates = make_rates(c.rates);
        EXPECT_EQ(estimate_note_charges(rates, "ZERODHA", TRADE_DATE, c.fills), c.expected);
    }
}

TEST(ChargeEstimate, PerOrderAmountsCapsAndRupeeRounding) {
    // Fills of 30000 and 20000 in one order make 15.00, under the cap. An order of 200000 would
    // cost 60.00 and stops at 20.00.
    const RateSpec capped{.head = "BROKERAGE", .pct = "0.03", .cap = "20"};
    // With a percentage of 0 the whole charge comes from the per-order amount, which shows whether
    // orders or fills are counted.
    const RateSpec flat{.head = "BROKERAGE", .pct = "0", .per_order = "20"};
    // In the third case order A reaches its cap of 20.00 and B adds 3.00, giving 2300; one cap for
    // the note would give 2000. With two rows, the NSE part is 30 + 5 capped at 20 and the BSE
    // part is 1 + 5, together 26.00. For STT just the sale counts: 41000 at 0.025 percent is
    // 10.25, rounded to 10. In the mixed case 0.345 and 0.375 add up to 0.72 and round to 1 rupee,
    // because one of the rows used asks for it.
    check_estimates({
        {"two fills of one order under the cap",
         {capped},
         {fill("A", "30000.00"), fill("A", "20000.00")},
         {{BROKERAGE, 1500}}},
        {"one order above the cap", {capped}, {fill("A", "200000.00")}, {{BROKERAGE, 2000}}},
        {"the cap applies per order, not per note",
         {capped},
         {fill("A", "150000.00"), fill("B", "10000.00"), fill("A", "50000.00")},
         {{BROKERAGE, 2300}}},
        {"per_order once for one order",
         {flat},
         {fill("A", "10"), fill("A", "20")},
         {{BROKERAGE, 2000}}},
        {"per_order twice for two orders",
         {flat},
         {fill("A", "10"), fill("B", "20")},
         {{BROKERAGE, 4000}}},
        {"one order priced by two rows is two groups, each capped",
         {{.head = "BROKERAGE", .pct = "0.03", .per_order = "5", .cap = "20", .exchange = "NSE"},
          {.head = "BROKERAGE", .pct = "0.01", .per_order = "5", .exchange = "BSE"}},
         {fill("A", "100000"), fill("A", "10000", "INTRA", 'B', "BSE")},
         {{BROKERAGE, 2000 + 600}}},
        {"sell-side STT rounded to the rupee",
         {{.head = "STT", .pct = "0.025", .rupee = true, .side = "S"}},
         {fill("A", "41000.00", "INTRA", 'S'), fill("B", "9000.00", "INTRA", 'B')},
         {{STT, 1000}}},
        {"a RUPEE total of 0.50 rounds up",
         {{.head = "STAMP", .pct = "0.001", .rupee = true}},
         {fill("A", "50000")},
         {{STAMP, 100}}},
        {"a RUPEE total of 0.49 leaves no line",
         {{.head = "STAMP", .pct = "0.001", .rupee = true}},
         {fill("A", "49000")},
         {}},
        {"PAISE rows only: to the paisa",
         {{.head = "EXCH", .pct = "0.00345", .exchange = "NSE"}},
         {fill("A", "10000")},
         {{EXCH, 35}}},
        {"one RUPEE row among those used rounds the whole head",
         {{.head = "EXCH", .pct = "0.00345", .exchange = "NSE"},
          {.head = "EXCH", .pct = "0.00375", .rupee = true, .exchange = "BSE"}},
         {fill("A", "10000"), fill("B", "10000", "INTRA", 'B', "BSE")},
         {{EXCH, 100}}},
        {"no fills, no lines", {flat, {.head = "GST", .pct = "18"}}, {}, {}},
        {"no matching row, no lines",
         {{.head = "BROKERAGE", .pct = "0.03", .per_order = "20", .segment = "FNO"},
          {.head = "GST", .pct = "18"}},
         {fill("A", "10000")},
         {}},
    });
}

TEST(ChargeEstimate, RowsWithoutBookIdsStillGroupApart) {
    // Built-in rows not read from a book all have id 0.
    std::vector<ChargeRate> rates = make_rates(
        {{.head = "BROKERAGE", .pct = "0", .per_order = "20", .exchange = "NSE"},
         {.head = "BROKERAGE", .pct = "0", .per_order = "10", .cap = "5", .exchange = "BSE"}});
    // Grouping by row ID would now merge the two rows into one. Kept apart, they give 20 from the
    // first and 10 capped at 5 from the second, so 25.00.
    for (ChargeRate& rate : rates) rate.id = 0;
    const std::vector<ChargeFill> fills = {fill("A", "100"), fill("A", "100", "INTRA", 'B', "BSE")};
    EXPECT_EQ(estimate_note_charges(rates, "ZERODHA", TRADE_DATE, fills),
              (Charges{{BROKERAGE, 2500}}));
}

TEST(ChargeEstimate, GstOnTheRoundedBaseHeads) {
    const std::vector<RateSpec> heads = {
        {.head = "BROKERAGE", .pct = "0.03", .cap = "20"},  // 15.00
        {.head = "EXCH", .pct = "0.00345", .rupee = true},  // 1.725 -> 2
        {.head = "SEBI", .pct = "0.0001"},                  // 0.05
        {.head = "STT", .pct = "0.1"},                      // 50.00, not in the base
        {.head = "STAMP", .pct = "0.003"},                  // 1.50, not in the base
    };
    // Works on a copy of the base rows, so one case's GST rows do not leak into the next.
    auto with_gst = [&](std::vector<RateSpec> gst_rows) {
        std::vector<RateSpec> rates = heads;
        rates.insert(rates.end(), gst_rows.begin(), gst_rows.end());
        return rates;
    };
    const std::vector<ChargeFill> fills = {fill("A", "30000"), fill("A", "20000", "INTRA", 'S')};
    // The lines without GST, for 50000 in one order. STT and stamp duty are listed but stay out of
    // the GST base, which is 15.00 + 2.00 + 0.05.
    const Charges no_gst = {{BROKERAGE, 1500}, {EXCH, 200}, {SEBI, 5}, {STT, 5000}, {STAMP, 150}};
    // The GST line comes last, after the heads it is computed from.
    auto plus = [&](Paise gst) {
        Charges charges = no_gst;
        charges.push_back({IGST, gst});
        return charges;
    };
    check_estimates({
        // (15.00 + 2.00 + 0.05) x 18 % = 3.069; unrounded EXCH would give 3.0105.
        {"18 % of the rounded base", with_gst({{.head = "GST", .pct = "18"}}), fills, plus(307)},
        {"a GST row naming an exchange, product or side never matches",
         with_gst({{.head = "GST", .pct = "18", .exchange = "NSE"},
                   {.head = "GST", .pct = "18", .product = "INTRA"},
                   {.head = "GST", .pct = "18", .side = "B"}}),
         fills, no_gst},
        {"a GST row for the broker and segment matches and beats the generic one",
         with_gst({{.head = "GST", .pct = "10"},
                   {.head = "GST", .pct = "18", .broker = "ZERODHA", .segment = "CASH"}}),
         fills, plus(307)},
        {"a GST row of another segment does not",
         with_gst({{.head = "GST", .pct = "18", .segment = "FNO"}}), fills, no_gst},
    });
}

TEST(ChargeEstimate, EtfFillsTakeDeliveryRowsUnlessAnEtfRowExists) {
    const RateSpec del{.head = "STT", .pct = "0.1", .product = "DEL"};
    const RateSpec etf{.head = "STT", .pct = "0.001", .product = "ETF"};
    // An ETF fill falls back to the delivery row: 10000 at 0.1 percent is 10.00. With an ETF row
    // present, 0.001 percent gives 0.10 wherever that row stands in the list. The fallback works
    // one way, so a delivery fill finds nothing in a list holding just an ETF row.
    check_estimates({
        {"DEL row", {del}, {fill("A", "10000", "ETF", 'S')}, {{STT, 1000}}},
        {"ETF row wins", {del, etf}, {fill("A", "10000", "ETF", 'S')}, {{STT, 10}}},
        {"ETF row wins in either order", {etf, del}, {fill("A", "10000", "ETF", 'S')}, {{STT, 10}}},
        {"an ETF row does not price delivery", {etf}, {fill("A", "10000", "DEL", 'S')}, {}},
    });
}

TEST(ChargeEstimate, MutualFundNotesArePricedOnlyByMfAndGstRows) {
    // The first row applies to any segment, which is why mutual fund notes need a filtered list.
    // The fourth names another segment and does not price the fund in either run.
    const std::vector<ChargeRate> all = make_rates({
        {.head = "BROKERAGE", .pct = "0.03"},                // 1: generic
        {.head = "STAMP", .pct = "0.005", .segment = "MF"},  // 2
        {.head = "GST", .pct = "18"},                        // 3
        {.head = "STT", .pct = "0.1", .segment = "CASH"},    // 4
    });
    // Keeps the rows of the MF segment and the GST rows, in list order and with their IDs. The
    // caller has to apply this filter; the estimate itself does not.
    const std::vector<ChargeRate> mf = collect_mf_gst_rates(all);
    // Stops the test here on a wrong size, since the next lines index into the result.
    ASSERT_EQ(mf.size(), 2u);
    EXPECT_EQ(mf[0].id, 2);
    EXPECT_EQ(mf[0].pct, dec("0.005"));
    EXPECT_EQ(mf[0].segment, "MF");
    EXPECT_EQ(mf[1].id, 3);

    // At 0.005 percent this fill costs 0.50 in stamp duty. Under the whole list, brokerage adds
    // 3.00, and 18 percent of that is the 0.54 of GST.
    const std::vector<ChargeFill> fills = {
        ChargeFill{"O1", "BSE", "*", dec("10000.00"), 'B', Segment::Mf}};
    // Only the stamp duty; the GST base is 0, so no GST line.
    EXPECT_EQ(estimate_note_charges(mf, "ZERODHA", TRADE_DATE, fills), (Charges{{STAMP, 50}}));
    // The whole list would let the generic brokerage row price it.
    EXPECT_EQ(estimate_note_charges(all, "ZERODHA", TRADE_DATE, fills),
              (Charges{{BROKERAGE, 300}, {STAMP, 50}, {IGST, 54}}));
}

TEST(ChargeEstimate, TradeBrokerageIsUnroundedAndUncapped) {
    // The first row carries a per-order amount, a cap and rupee rounding, and none of them may
    // show in a trade's brokerage: the percentage alone counts here.
    const std::vector<ChargeRate> rates = make_rates({
        {.head = "BROKERAGE",
         .pct = "0.03",
         .per_order = "20",
         .cap = "1",
         .rupee = true,
         .product = "INTRA"},
        {.head = "BROKERAGE", .pct = "0.1", .product = "DEL"},
        {.head = "STT", .pct = "1"},
    });
    TradebookTrade buy;
    buy.symbol = "INFY";
    buy.isin = "INE009A01021";
    buy.exec_time = "09:15:00";
    buy.qty = 10;
    buy.price = dec("1000.00");
    buy.side = 'B';
    TradebookTrade sale = buy;
    sale.side = 'S';
    sale.qty = 3;
    // The purchase stands at both ends, so the third trade can be compared with the first when it
    // has no fills.
    const std::vector<TradebookTrade> trades = {buy, sale, buy};
    // Fill groups belong to trades by position: the first holds the two fills of the first trade,
    // priced by different rows.
    const std::vector<std::vector<ChargeFill>> fills = {
        {fill("A", "3333.33"), fill("A", "6666.67", "DEL")}, {fill("B", "3000.00", "INTRA", 'S')},
        // The third trade has no fill group.
    };

    // The range ends at 5 although there are three trades; it is cut to what exists, and a trade
    // without a fill group still gets its line.
    const std::vector<NoteTrade> lines =
        estimate_trade_brokerage(trades, fills, {0, 5}, rates, "ZERODHA", TRADE_DATE);
    ASSERT_EQ(lines.size(), 3u);
    // 3333.33 x 0.03 % + 6666.67 x 0.1 % = 0.999999 + 6.66667
    EXPECT_EQ(lines[0].brokerage, dec("7.666669"));
    // In paise and negative for a purchase: 10 at 1000.00 is 10,000 rupees going out. Brokerage is
    // not included.
    EXPECT_EQ(lines[0].net_total, -1000000);
    EXPECT_EQ(lines[0].symbol, "INFY");
    EXPECT_EQ(lines[0].trade_time, "09:15:00");
    // 3000 at 0.03 percent. The row's cap of 1 would not bite here, but its 20 per order would
    // show, and rounding would turn this into 1.
    EXPECT_EQ(lines[1].brokerage, dec("0.9"));
    // Positive for a sale: 3 at 1000.00 in paise, with the 0.90 of brokerage not taken off.
    EXPECT_EQ(lines[1].net_total, 300000);
    EXPECT_EQ(lines[1].side, 'S');
    EXPECT_EQ(lines[2].brokerage, Decimal());

    // The range is half open, so {1, 2} is the second trade alone and {2, 2} is empty. Fills are
    // still found by the trade's position in the full list.
    const std::vector<NoteTrade> middle =
        estimate_trade_brokerage(trades, fills, {1, 2}, rates, "ZERODHA", TRADE_DATE);
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].qty, 3);
    EXPECT_TRUE(
        estimate_trade_brokerage(trades, fills, {2, 2}, rates, "ZERODHA", TRADE_DATE).empty());
}

TEST(ChargeEstimate, ParsesOnlyTheExactHeadTexts) {
    // GST is the text that stands for the Igst head; IGST, CGST and SGST, the names of lines, are
    // not accepted. Case and spaces must match exactly. The overrides depend on this, because a
    // head that does not parse is ignored there.
    const std::pair<const char*, std::optional<ChargeHead>> cases[] = {
        {"BROKERAGE", ChargeHead::Brokerage},
        {"EXCH", ChargeHead::Exch},
        {"CLEARING", ChargeHead::Clearing},
        {"GST", ChargeHead::Igst},
        {"STT", ChargeHead::Stt},
        {"CTT", ChargeHead::Ctt},
        {"SEBI", ChargeHead::Sebi},
        {"STAMP", ChargeHead::Stamp},
        {"OTHER", ChargeHead::Other},
        {"IGST", std::nullopt},
        {"CGST", std::nullopt},
        {"SGST", std::nullopt},
        {"PAYIN", std::nullopt},
        {"NET", std::nullopt},
        {"brokerage", std::nullopt},
        {"Stt", std::nullopt},
        {" STT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, head] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_charge_head(text), head);
    }
}

TEST(ChargeEstimate, OverridesReplaceTheirHeadsAndUnknownHeadsAreIgnored) {
    Charges charges = {{BROKERAGE, 1500}, {STT, 1000}, {IGST, 270}};
    // Three of these heads do not parse, so their 999 must not appear anywhere. The zero for GST
    // checks that an override of 0 keeps its line, where an estimate of 0 would leave none.
    const std::vector<ChargeOverride> overrides = {
        {"IGST", 999}, {"CGST", 999}, {"brokerage", 999}, {"STT", 1234}, {"GST", 0}, {"STAMP", 77},
    };
    apply_charge_overrides(charges, overrides);
    // A replaced line moves to the end: STT goes behind IGST, then GST replaces the IGST line and
    // goes behind STT. STAMP had no line before and is simply added.
    EXPECT_EQ(charges, (Charges{{BROKERAGE, 1500}, {STT, 1234}, {IGST, 0}, {STAMP, 77}}));

    // Every line of the head goes, not only the first.
    Charges doubled = {{STT, 1}, {EXCH, 2}, {STT, 3}};
    apply_charge_overrides(doubled, std::vector<ChargeOverride>{{"STT", 5}});
    EXPECT_EQ(doubled, (Charges{{EXCH, 2}, {STT, 5}}));
}

TEST(ChargeEstimate, LoadsTheOverridesOfOneAccountDayAndSegment) {
    // Declared before the book, so it is destroyed after it and the folder outlives the open
    // database.
    test::TempDataFolder data;
    Book book = test::make_book();
    // The last three rows each differ from the wanted key in one part: the day, the segment or the
    // account. A query that forgot one of these conditions would return an extra row.
    test::run_sql(book.db,
                  "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,amount) "
                  "VALUES (7,'2024-12-02','CASH','STT',1234), (7,'2024-12-02','CASH','IGST',5), "
                  "(7,'2024-12-02','CASH','GST',-20), (7,'2024-12-03','CASH','STT',1), "
                  "(7,'2024-12-02','FNO','STT',2), (8,'2024-12-02','CASH','STT',3)");

    auto rows = test::must(load_charge_overrides(book, 7, TRADE_DATE, Segment::Cash), "load");
    // Sorted by head so that the comparison does not depend on the order in which the database
    // returns rows.
    std::ranges::sort(rows, {}, &ChargeOverride::head);
    // Loading hands back the stored heads and amounts as they are, the negative one and IGST
    // included; unusable heads are dropped later, when the overrides are applied.
    EXPECT_EQ(rows, (std::vector<ChargeOverride>{{"GST", -20}, {"IGST", 5}, {"STT", 1234}}));
    EXPECT_EQ(test::must(load_charge_overrides(book, 7, TRADE_DATE, Segment::Fno), "load"),
              (std::vector<ChargeOverride>{{"STT", 2}}));
    // No stored rows is a normal result, an empty list and not an error.
    EXPECT_TRUE(
        test::must(load_charge_overrides(book, 7, TRADE_DATE, Segment::Mf), "load").empty());

    // Makes the query itself fail. This has to come last, since the checks above need the table.
    test::run_sql(book.db, "DROP TABLE charge_overrides");
    auto failed = load_charge_overrides(book, 7, TRADE_DATE, Segment::Cash);
    ASSERT_FALSE(failed);
    // The database's own message reaches the caller unchanged, so a failed load cannot be mistaken
    // for a day without overrides.
    EXPECT_EQ(failed.error(), "no such table: charge_overrides");
}

}  // namespace
}  // namespace qm
