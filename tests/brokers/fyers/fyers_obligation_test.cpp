/*
 * Checks how the obligation table of a contract note becomes signed charges by segment. Header
 * codes name the segments, row labels pick a charge head, DR and CR markers sign the amounts, and
 * the table parser then works out which column is which. A row that fits has one figure more than
 * the header has codes, the total, whose place is not given. Amounts are whole paise, negative for
 * DR.
 */
#include "brokers/fyers/fyers_obligation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using H = ChargeHead;
using Col = std::optional<Segment>;
constexpr Segment CASH = Segment::Cash;
constexpr Segment FNO = Segment::Fno;
constexpr Segment COMM = Segment::Comm;
constexpr Segment CDS = Segment::Cds;

// Both parsers match the whole text exactly, so lower case or a trailing space gives nullopt. The
// segment parser also takes NSEFNO and NSEFO, which are no clearing codes.
TEST(FyersObligation, ClearingCodesAndHeaderCodes) {
    const struct {
        std::string_view text;
        Col clearing;
        Col section;
    } codes[] = {
        {"NCLCM", CASH, CASH},
        {"ICCLCM", CASH, CASH},
        {"NCLFO", FNO, FNO},
        {"ICCLFO", FNO, FNO},
        {"NSE_FNO", FNO, FNO},
        {"NCLCO", COMM, COMM},
        {"MCX", COMM, COMM},
        {"NCLCD", CDS, CDS},
        {"ICCLCD", CDS, CDS},
        {"CD_NSE", CDS, CDS},
        {"NSEFNO", std::nullopt, FNO},
        {"NSEFO", std::nullopt, FNO},
        {"nclcm", std::nullopt, std::nullopt},
        {"NCLCM ", std::nullopt, std::nullopt},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_fyers_clearing_code(c.text), c.clearing);
        EXPECT_EQ(parse_fyers_segment_code(c.text), c.section);
    }

    using Codes = std::vector<std::string>;
    // A repeated code stays in the list, since each one stands for a column. NSE and BSE alone are
    // no codes and give an empty list.
    const struct {
        std::string_view line;
        Codes codes;
    } headers[] = {
        // Header order, not the order the codes are looked for in.
        {"Description NCLFO NCLCM Total", {"NCLFO", "NCLCM"}},
        {"Description NCLCM NCLCM Total", {"NCLCM", "NCLCM"}},
        {"Description ICCLCM NCLCD ICCLFO Total", {"ICCLCM", "NCLCD", "ICCLFO"}},
        // CD_NSE starts before the NSE_FNO found inside the same letters.
        {"Description CD_NSE_FNO Total", {"CD_NSE", "NSE_FNO"}},
        {"Description NSE BSE Total", {}},
    };
    for (const auto& h : headers) {
        SCOPED_TRACE(std::string(h.line));
        EXPECT_EQ(parse_fyers_column_codes(h.line), h.codes);
    }
}

// Narrow wording must win over wide. Taxable Value of Supply is Other by itself but Brokerage with
// that word in brackets, and a leading Total makes it no charge, so a sum row is not counted
// beside its parts. UTT shares the head of SGST, so two rows of a table can have the same head.
TEST(FyersObligation, ClassifiesRowLabels) {
    const struct {
        std::string_view line;
        std::optional<ChargeHead> head;
    } cases[] = {
        {"Pay In/Pay Out Obligation 1,000.00 DR", H::Payin},
        {"NET AMOUNT RECEIVABLE/(PAYABLE BY CLIENT)", H::Net},
        {"Total taxable value of supply 20.00 DR", std::nullopt},
        {"Taxable value of Supply (Brokerage)", H::Brokerage},
        {"Exchange Transaction Charges (Exchange)", H::Exch},
        {"IPFT Charges", H::Exch},
        {"TOC NSE Exchange", H::Exch},
        {"SEBITOC", H::Sebi},
        {"SEBI Turnover Fees", H::Sebi},
        {"CMCharges", H::Clearing},
        {"Clearing Charges", H::Clearing},
        {"IGST @18%", H::Igst},
        {"CGST @9%", H::Cgst},
        {"SGST @9%", H::Sgst},
        {"UTT @9%", H::Sgst},
        {"Securities Transactions Tax", H::Stt},
        {"Securities Transaction Tax", H::Stt},
        {"Charges) (Rs.)", H::Exch},
        {"Commodity Transaction Tax", H::Ctt},
        {"Commodities Transaction Tax", H::Ctt},
        {"Stamp Duty", H::Stamp},
        {"Taxable Value of Supply", H::Other},
        {"Brokerage", std::nullopt},
        {"Toc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(classify_obligation_label(c.line), c.head);
    }
}

// A single unmarked amount takes the sign that makes the last amount the sum of those before it.
// In 10.00 CR 20.00 10.00 DR, minus fits because 1000 - 2000 = -1000. Taking the first amount as
// the total would have picked plus, as 2000 - 1000 = 1000, so the direction of the sum matters.
TEST(FyersObligation, SignsAmountsByTheirMarkers) {
    using P = std::vector<Paise>;
    // A marker may be glued to the front of the next amount, as in DR1,000.00. An unmarked 0.00
    // stays in the list as 0, which keeps the row at its full width for the table parser.
    const struct {
        std::string_view line;
        P amounts;
    } cases[] = {
        {"Pay In/Pay Out Obligation 1,000.00 DR 1,000.00 DR", {-100000, -100000}},
        {"Pay In/Pay Out Obligation 1,000.00 DR1,000.00 DR", {-100000, -100000}},
        {"Pay In/Pay Out Obligation 1,000.00 CR 1,000.00 CR", {100000, 100000}},
        // A marker glued to its own amount spoils the word.
        {"Stamp Duty 1,000.00DR 5.00 CR", {500}},
        // One unmarked amount among several takes the sign that balances.
        {"x 10.00 CR 20.00 30.00 CR", {1000, 2000, 3000}},
        {"x 10.00 CR 20.00 10.00 DR", {1000, -2000, -1000}},
        {"x 10.00 DR 20.00 DR 30.00", {-1000, -2000, -3000}},
        {"x 0.00 20.00 DR 20.00 DR", {0, -2000, -2000}},
        // Neither sign balances: the printed one stands.
        {"x 10.00 CR 5.00 30.00 CR", {1000, 500, 3000}},
        // Unmarked amounts are otherwise dropped; words without a point too.
        {"x 10.00 20.00 30.00 CR", {3000}},
        {"Total 12.00", {}},
        {"CGST @9% 18 2.00 DR", {-200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        EXPECT_EQ(parse_obligation_amounts(c.line), c.amounts);
    }
}

// Orderings follow the positions in the input, the input itself first, so 3 columns give 3! = 6.
// Equal columns are not merged, and an empty input gives one empty ordering, not none.
TEST(FyersObligation, ListsEveryColumnOrdering) {
    using L = std::vector<Col>;
    const Col none = std::nullopt;
    EXPECT_EQ(segment_column_permutations({none, CASH, FNO}), (std::vector<L>{{none, CASH, FNO},
                                                                              {none, FNO, CASH},
                                                                              {CASH, none, FNO},
                                                                              {CASH, FNO, none},
                                                                              {FNO, none, CASH},
                                                                              {FNO, CASH, none}}));
    EXPECT_EQ(segment_column_permutations({CASH}), (std::vector<L>{{CASH}}));
    EXPECT_EQ(segment_column_permutations({}), (std::vector<L>{{}}));
    EXPECT_EQ(segment_column_permutations({CASH, CASH}),
              (std::vector<L>{{CASH, CASH}, {CASH, CASH}}));
}

// Fills only what the table tests use. The symbol matters because it tells options from futures,
// and the net total is signed like a DR or CR amount.
ContractNoteTrade trade(Segment segment, std::string symbol, Paise net) {
    ContractNoteTrade t;
    t.segment = segment;
    t.symbol = std::move(symbol);
    t.net_total = net;
    return t;
}

// The header says cash then F&O, the rows hold them the other way round:
// the pay-in row's arithmetic and the trades put each figure in its segment.
TEST(FyersObligation, FindsTheColumnOrderByItsArithmetic) {
    // The last pay-in figure is the total: 602'500 + 2'500'000 = 3'102'500. That leaves cash and
    // F&O open, and the trades settle it, as the option nets to -602'500 and the cash trade to
    // -2'500'000. The order found is then used for the other rows.
    const std::vector<std::string> codes = {"NCLCM", "NCLFO"};
    // A zero figure gives no charge, so STT yields one for cash alone. A row of the wrong width is
    // skipped without a warning while others fit.
    const std::vector<ObligationRow> rows = {
        {H::Payin, parse_obligation_amounts("6,025.00 DR 25,000.00 DR 31,025.00 DR")},
        {H::Stt, parse_obligation_amounts("0.00 25.00 DR 25.00 DR")},
        {H::Brokerage, parse_obligation_amounts("20.00 DR 20.00 CR")},  // too short: left out
        {H::Net, parse_obligation_amounts("6,025.00 DR 25,025.00 DR 31,050.00 DR")},
    };
    const std::vector<ContractNoteTrade> trades = {
        trade(CASH, "RELIANCE", -2'500'000),
        trade(FNO, "OPTIDX NIFTY 27JUN2024 23000.00 CE", -602'500),
    };
    // The layout kind only breaks ties, so both kinds must give the same result here.
    for (ObligationLayoutKind kind :
         {ObligationLayoutKind::LayoutText, ObligationLayoutKind::PlainText}) {
        std::vector<std::string> warnings;
        // Charges follow the rows and, within a row, the printed columns, which puts F&O first.
        EXPECT_EQ(parse_fyers_obligation_table(codes, rows, trades, kind, warnings),
                  (std::vector<ContractNoteCharge>{{FNO, H::Payin, -602'500},
                                                   {CASH, H::Payin, -2'500'000},
                                                   {CASH, H::Stt, -2'500},
                                                   {FNO, H::Net, -602'500},
                                                   {CASH, H::Net, -2'502'500}}));
        EXPECT_TRUE(warnings.empty());
    }
}

// One code, rows of a column and a total that are alike: nothing tells the
// two orders apart, so the layout the text is known for decides.
TEST(FyersObligation, TiesGoToThePreferredLayout) {
    // Layout text takes the last figure as the total and plain text the first. The pay-in figures
    // are equal and cannot show which was used, so the STT figures differ by one paisa.
    const std::vector<std::string> codes = {"NCLCM"};
    const std::vector<ObligationRow> rows = {
        {H::Payin, {-2'500'000, -2'500'000}},
        {H::Stt, {-2'500, -2'501}},
    };
    std::vector<std::string> warnings;
    EXPECT_EQ(
        parse_fyers_obligation_table(codes, rows, {}, ObligationLayoutKind::LayoutText, warnings),
        (std::vector<ContractNoteCharge>{{CASH, H::Payin, -2'500'000}, {CASH, H::Stt, -2'500}}));
    EXPECT_EQ(
        parse_fyers_obligation_table(codes, rows, {}, ObligationLayoutKind::PlainText, warnings),
        (std::vector<ContractNoteCharge>{{CASH, H::Payin, -2'500'000}, {CASH, H::Stt, -2'501}}));
    EXPECT_TRUE(warnings.empty());
}

// Futures settle daily, so an F&O pay-in never has to match their trades:
// the F&O figure earns its bonus wherever it stands, and the preferred
// layout wins where an option's trades would have moved it.
TEST(FyersObligation, FuturesAlwaysEarnTheTradeBonus) {
    // In both cases -650'000 + -100'000 = -750'000 puts the total last. The option nets to
    // -650'000, so F&O moves to the first column. With the future either order earns the bonus,
    // and the header order, cash first, stays.
    const std::vector<std::string> codes = {"NCLCM", "NCLFO"};
    const std::vector<ObligationRow> rows = {
        {H::Payin, {-650'000, -100'000, -750'000}},
        {H::Stt, {-100, -200, -300}},
    };
    const struct {
        std::string symbol;
        std::vector<ContractNoteCharge> charges;
    } cases[] = {
        {"OPTIDX NIFTY 27JUN2024 23000.00 CE",
         {{FNO, H::Payin, -650'000},
          {CASH, H::Payin, -100'000},
          {FNO, H::Stt, -100},
          {CASH, H::Stt, -200}}},
        {"FUTIDX NIFTY 27JUN2024",
         {{CASH, H::Payin, -650'000},
          {FNO, H::Payin, -100'000},
          {CASH, H::Stt, -100},
          {FNO, H::Stt, -200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const std::vector<ContractNoteTrade> trades = {trade(FNO, c.symbol, -650'000),
                                                       trade(CASH, "RELIANCE", -12'345)};
        std::vector<std::string> warnings;
        EXPECT_EQ(parse_fyers_obligation_table(codes, rows, trades,
                                               ObligationLayoutKind::LayoutText, warnings),
                  c.charges);
    }
}

TEST(FyersObligation, WarnsWhenNoRowFitsTheHeader) {
    // Two codes need three figures and the only row has two, so no charge can be placed; the
    // caller gets an empty list and one warning.
    std::vector<std::string> warnings;
    EXPECT_TRUE(parse_fyers_obligation_table({"NCLCM", "NCLFO"}, {{H::Payin, {-100, -100}}}, {},
                                             ObligationLayoutKind::PlainText, warnings)
                    .empty());
    EXPECT_EQ(warnings, std::vector<std::string>{"obligation table not found"});
}

// Beyond the searched width the table is read in its preferred layout at
// once, even where the arithmetic would have chosen otherwise; a header
// of thousands of codes is no more than a long row.
TEST(FyersObligation, AWideHeaderIsReadInThePreferredLayout) {
    std::string header = "Description";
    const size_t k = MAX_SEARCHED_COLUMN_CODES + 1;
    for (size_t i = 0; i < k; ++i) header += i == 0 ? " NCLFO" : " NCLCM";
    header += " Total";
    const std::vector<std::string> codes = parse_fyers_column_codes(header);
    ASSERT_EQ(codes.size(), k);
    // The F&O figure printed last: a search would move it to the F&O column.
    std::vector<Paise> payin(k + 1, 0);
    payin[k - 1] = -602'500;
    payin[k] = -602'500;
    const std::vector<ContractNoteTrade> trades = {trade(FNO, "OPTIDX X", -602'500)};
    std::vector<std::string> warnings;
    // In header order the last code is NCLCM, so the figure counts as cash although the trade says
    // F&O. The zeros under the other codes give no charge.
    EXPECT_EQ(parse_fyers_obligation_table(codes, {{H::Payin, payin}}, trades,
                                           ObligationLayoutKind::LayoutText, warnings),
              (std::vector<ContractNoteCharge>{{CASH, H::Payin, -602'500}}));

    // One code and one zero less leaves exactly MAX_SEARCHED_COLUMN_CODES codes, which are still
    // searched, so the limit is inclusive and the same figure goes to F&O.
    std::vector<std::string> within(codes.begin(), codes.end() - 1);
    std::vector<Paise> fits(payin.begin() + 1, payin.end());
    EXPECT_EQ(parse_fyers_obligation_table(within, {{H::Payin, fits}}, trades,
                                           ObligationLayoutKind::LayoutText, warnings),
              (std::vector<ContractNoteCharge>{{FNO, H::Payin, -602'500}}));

    std::string huge = "Description";
    // The orderings of n columns grow as n!, so a header this long can be read only if they are
    // not listed.
    for (int i = 0; i < 20'000; ++i) huge += " NCLCM";
    const std::vector<std::string> many = parse_fyers_column_codes(huge + " Total");
    ASSERT_EQ(many.size(), 20'000u);
    std::vector<Paise> wide(many.size() + 1, 0);
    wide.front() = -100;
    wide.back() = -100;
    EXPECT_EQ(parse_fyers_obligation_table(many, {{H::Payin, wide}}, trades,
                                           ObligationLayoutKind::LayoutText, warnings),
              (std::vector<ContractNoteCharge>{{CASH, H::Payin, -100}}));
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace qm
