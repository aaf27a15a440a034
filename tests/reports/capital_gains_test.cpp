/*
 * Checks the Capital Gains page: the tax cost and taxable gain of each disposal, the totals per
 * term and the figures above the table. A test adds lots with their sales and then builds the page
 * for the year, reading cells by column position. Two gains stand side by side. The taxable one
 * leaves securities transaction tax out of both the cost and the transfer expenses, while the
 * books' one is stored with the sale and shown as recorded.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/investment_views.h"
#include "reports/report_builder.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

const Date FROM = make_date(2024, 4, 1);
const Date TO = make_date(2025, 3, 31);

// Positions of the cells within a row. They must follow the page's column order, or a check would
// silently read the neighbouring cell.
enum Column {
    SYMBOL,
    BROKER,
    TERM,
    BOUGHT,
    SOLD,
    QTY,
    SALE,
    TRANSFER,
    COST_TAX,
    TAXABLE,
    STT,
    BOOKS
};

// On failure the test is marked failed and an empty table comes back; callers that need a row use
// at(), which throws then instead of reading past the end.
ReportTable gains_page(test::ReportBook& books) {
    auto table =
        build_report_table(books.book(), Page::CapitalGains, FROM, TO, std::nullopt, "", false);
    if (!table) ADD_FAILURE() << table.error();
    return table.value_or(ReportTable{});
}

// Filled by position in the tests, so the field order matters. Amounts are paise for the whole
// lot, while fmv is the text of a rupee price per share and empty when there is none. The charges
// include the STT, as does the cost its cost_stt.
struct Disposal {
    std::string symbol;
    std::string acq_date;
    std::string term;
    std::string fmv;
    int64_t qty;
    Paise cost, cost_stt, gross, charges, stt;
    std::string source = "CN";
};

// One lot and its sale in the period; the books' gain as the engine records
// it for an investor (sale value less charges less cost).
void add_disposal(test::ReportBook& books, const Disposal& d) {
    // The whole lot is sold, so quantity and cost are the same in the lot and in its sale.
    const int64_t lot = books.add_lot(
        {"INE" + d.symbol, d.symbol, d.acq_date, d.qty, d.cost, d.source, "ZERODHA", d.fmv});
    books.add_sale({.lot_id = lot,
                    .sale_date = "2024-06-03",
                    .qty = d.qty,
                    .gross = d.gross,
                    .charges = d.charges,
                    .stt = d.stt,
                    .cost = d.cost,
                    .cost_stt = d.cost_stt,
                    .term = d.term,
                    .gain = d.gross - d.charges - d.cost});
}

// The tax cost is the higher of the actual cost less its STT and the fair value, the latter capped
// at the sale value. A star marks a row where this raised the cost.
TEST(CapitalGains, GrandfatheredCostAppliesToLongTermEquityBoughtByTheEndOfJanuary2018) {
    struct Case {
        Disposal disposal;
        std::string symbol_cell, cost_for_tax, taxable;
    };
    const Case cases[] = {
        // Bought 1,000 at 200.00, fair value 250.00, sold at 300.00.
        {{"GRAND", "2017-06-01", "LT", "250", 1000, 20000000, 0, 30000000, 0, 0},
         "GRAND *",
         "2,50,000.00",
         "50,000.00"},
        // Fair value 1,500.00 capped at the sale value 1,400.00; transfer
        // expenses 3.60 (charges less STT).
        {{"CAPPED", "2018-01-15", "LT", "150", 10, 100000, 100, 140000, 500, 140},
         "CAPPED *",
         "1,400.00",
         "-3.60"},
        {{"LASTDAY", "2018-01-31", "LT", "150", 10, 100000, 100, 140000, 500, 140},
         "LASTDAY *",
         "1,400.00",
         "-3.60"},
        {{"FEB", "2018-02-01", "LT", "150", 10, 100000, 100, 140000, 500, 140},
         "FEB",
         "999.00",
         "397.40"},
        {{"MFLT", "2017-06-01", "MF_LT", "150", 10, 100000, 100, 140000, 500, 140},
         "MFLT",
         "999.00",
         "397.40"},
        {{"NOFMV", "2017-06-01", "LT", "", 10, 100000, 100, 140000, 500, 140},
         "NOFMV",
         "999.00",
         "397.40"},
        {{"BADFMV", "2017-06-01", "LT", "n/a", 10, 100000, 100, 140000, 500, 140},
         "BADFMV",
         "999.00",
         "397.40"},
        // Not above cost less its STT: unchanged. White space around is fine.
        {{"LOWFMV", "2017-06-01", "LT", " 99.9 ", 10, 100000, 100, 140000, 500, 140},
         "LOWFMV",
         "999.00",
         "397.40"},
        // An unreadable acquisition date counts as 1970-01-01.
        {{"BADDATE", "someday", "LT", "150", 10, 100000, 100, 140000, 500, 140},
         "BADDATE *",
         "1,400.00",
         "-3.60"},
    };
    test::ReportBook books;
    for (const Case& c : cases) add_disposal(books, c.disposal);
    ReportTable table = gains_page(books);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposal.symbol);
        // Both spellings are accepted so that a wrong star fails the comparison below with a clear
        // message instead of the row not being found.
        auto row = std::find_if(table.rows.begin(), table.rows.end(), [&](const ReportRow& r) {
            return r.cells[SYMBOL] == c.disposal.symbol ||
                   r.cells[SYMBOL] == c.disposal.symbol + " *";
        });
        // Must stop the test, as the end iterator cannot be dereferenced.
        ASSERT_NE(row, table.rows.end());
        EXPECT_EQ(row->cells[SYMBOL], c.symbol_cell);
        EXPECT_EQ(row->cells[COST_TAX], c.cost_for_tax);
        EXPECT_EQ(row->cells[TAXABLE], c.taxable);
    }
    EXPECT_EQ(test::row_starting(table, "BADDATE *")[BOUGHT], "01-01-1970");
}

TEST(CapitalGains, DisposalRowsThenTermTotalsInTermOrderWithTheirFigures) {
    test::ReportBook books;
    // Taxable: 1,200.00 - 3.80 - 1,002.00 = 194.20, where 3.80 is 5.00 less 1.20 STT and 1,002.00
    // is the cost less 1.00 STT. In the books: 1,200.00 - 5.00 - 1,003.00 = 192.00.
    add_disposal(books, {"BBB", "2024-01-10", "ST", "", 10, 100300, 100, 120000, 500, 120});
    add_disposal(books, {"AAA", "2024-02-10", "ST", "", 5, 50000, 50, 45000, 200, 45});
    add_disposal(books, {"CCC", "2024-03-10", "BUS", "", 2, 20000, 0, 30000, 0, 30});
    // Closing rows of corporate actions and T-bill redemptions are no disposals.
    for (const char* term : {"SPLIT", "MERGER", "INT"}) {
        const int64_t lot = books.add_lot({"INEX", term, "2023-01-01", 10, 1000});
        books.add_sale(
            {.lot_id = lot, .sale_date = "2024-07-01", .qty = 10, .cost = 1000, .term = term});
    }
    // Sold on the day before the period, so its gain of 4.00 must appear nowhere.
    const int64_t early = books.add_lot({"INEE", "EARLY", "2023-01-01", 1, 100});
    books.add_sale({.lot_id = early,
                    .sale_date = "2024-03-31",
                    .qty = 1,
                    .gross = 500,
                    .cost = 100,
                    .term = "ST",
                    .gain = 400});

    ReportTable table = gains_page(books);
    // Rows go by term, then AAA precedes BBB although it was added later. The short-term total
    // nets the loss: 194.20 - 51.05 = 143.15.
    EXPECT_EQ(test::row_texts(table),
              (Rows{"CCC | ZERODHA | BUS | 10-03-2024 | 03-06-2024 | 2 | 300.00 | 0.00 | 200.00 | "
                    "100.00 | 0.30 | 100.00",
                    "AAA | ZERODHA | ST | 10-02-2024 | 03-06-2024 | 5 | 450.00 | 1.55 | 499.50 | "
                    "-51.05 | 0.45 | -52.00",
                    "BBB | ZERODHA | ST | 10-01-2024 | 03-06-2024 | 10 | 1,200.00 | 3.80 | "
                    "1,002.00 | 194.20 | 1.20 | 192.00",
                    "Business (delivery) |  | BUS |  |  |  | 300.00 | 0.00 | 200.00 | 100.00 | "
                    "0.30 | 100.00",
                    "Short term (111A) |  | ST |  |  |  | 1,650.00 | 5.35 | 1,501.50 | 143.15 | "
                    "1.65 | 140.00"}));
    EXPECT_EQ(table.rows[0].style, RowStyle::Normal);
    EXPECT_EQ(table.rows[3].style, RowStyle::Total);
    // There is no long-term figure, because no disposal has such a term.
    EXPECT_EQ(test::figure_texts(table),
              (Rows{"Disposals=3", "Sale value=\u20B9 1,950.00", "Short-term gain=\u20B9 143.15",
                    "Business (delivery)=\u20B9 100.00", "Taxable gain=\u20B9 243.15",
                    "STT=\u20B9 1.95"}));
    // Only the gain figures carry their amount for colouring.
    std::vector<bool> signed_flags;
    for (const ReportFigure& f : table.figures) signed_flags.push_back(f.signed_amount.has_value());
    EXPECT_EQ(signed_flags, (std::vector<bool>{false, false, true, true, true, false}));
    EXPECT_EQ(table.figures[2].signed_amount, 14315);
}

// The term doubles as the symbol, which lets a row be found by it. An underscore sorts after
// capital letters, but here the first letters already decide the order.
TEST(CapitalGains, SectionLabelsFollowTheTermsInByteOrder) {
    test::ReportBook books;
    for (const char* term : {"ST", "MF_ST", "LT", "GS_ST", "MF_LT", "GS_LT", "BUS"}) {
        // Fund terms get the source MF, which makes the page read the quantity of 1 as a
        // thousandth of a unit.
        add_disposal(books, {term, "2020-01-01", term, "", 1, 100, 0, 200, 0, 0,
                             std::string(term).starts_with("MF") ? "MF" : "CN"});
    }
    ReportTable table = gains_page(books);
    Rows totals;
    for (const ReportRow& row : table.rows) {
        if (row.style == RowStyle::Total) totals.push_back(row.cells[0] + " / " + row.cells[2]);
    }
    EXPECT_EQ(totals, (Rows{"Business (delivery) / BUS", "Long term, govt securities (112) / GS_LT",
                            "Short term, govt securities (slab) / GS_ST", "Long term (112A) / LT",
                            "Long term, mutual funds (112) / MF_LT",
                            "Short term, mutual funds (slab) / MF_ST", "Short term (111A) / ST"}));
    // Mutual-fund quantities are thousandths of a unit.
    EXPECT_EQ(test::row_starting(table, "MF_LT")[QTY], "0.001");
    // Each disposal gains 1.00, and LT, MF_LT and GS_LT all count as long term.
    EXPECT_EQ(test::figure_texts(table)[3], "Long-term gain=\u20B9 3.00");
}

TEST(CapitalGains, TradersTaxableGainEqualsTheGainInTheBooks) {
    // A trader's delivery sale carries its STT share but no charges: the
    // charges were expensed when the note was posted. Transfer expenses must
    // not go below zero, or the STT would be added back to the gain.
    test::ReportBook trader(true);
    const int64_t lot = trader.add_lot({"INE777", "TRADE", "2024-05-01", 100, 1000000});
    trader.add_sale({.lot_id = lot,
                     .sale_date = "2024-07-01",
                     .qty = 100,
                     .gross = 1200000,
                     .charges = 0,
                     .stt = 1200,
                     .cost = 1000000,
                     .cost_stt = 0,
                     .term = "BUS",
                     .gain = 200000});
    ReportTable table = gains_page(trader);
    const std::vector<std::string>& cells = table.rows.at(0).cells;
    EXPECT_EQ(cells[TRANSFER], "0.00");
    // 12,000.00 - 0.00 - 10,000.00. With transfer expenses of -12.00 it would have been 2,012.00.
    EXPECT_EQ(cells[TAXABLE], "2,000.00");
    EXPECT_EQ(cells[BOOKS], "2,000.00");
    EXPECT_EQ(cells[STT], "12.00");
    // Third place, because without short-term and long-term disposals their figures are absent.
    EXPECT_EQ(test::figure_texts(table)[2], "Business (delivery)=\u20B9 2,000.00");

    // The investor's figures: charges include the STT, which is left out.
    test::ReportBook investor;
    add_disposal(investor,
                 {"INVEST", "2024-01-10", "ST", "", 100, 1003000, 1000, 1200000, 5000, 1200});
    // Copied by value, since the table is a temporary that is gone after this statement.
    const std::vector<std::string> row = gains_page(investor).rows.at(0).cells;
    EXPECT_EQ(row[TRANSFER], "38.00");
    EXPECT_EQ(row[COST_TAX], "10,020.00");
    // 12,000.00 - 38.00 - 10,020.00. It exceeds the books' 1,920.00 by 22.00, which is the STT of
    // the sale, 12.00, plus that of the purchase, 10.00.
    EXPECT_EQ(row[TAXABLE], "1,942.00");
    EXPECT_EQ(row[BOOKS], "1,920.00");
}

// The gain figures per term disappear, while the four general ones stay with zeros.
TEST(CapitalGains, NoDisposalsGiveZeroFiguresAndTheNote) {
    test::ReportBook books;
    ReportTable table = gains_page(books);
    EXPECT_TRUE(table.rows.empty());
    EXPECT_EQ(table.columns.size(), 12u);
    EXPECT_EQ(test::figure_texts(table), (Rows{"Disposals=0", "Sale value=\u20B9 0.00",
                                               "Taxable gain=\u20B9 0.00", "STT=\u20B9 0.00"}));
    EXPECT_EQ(
        table.note,
        "FIFO basis. Taxable gain excludes STT (not deductible). * = cost stepped up to "
        "31-Jan-2018 FMV. Long term = held more than 12 months; 112A LTCG is exempt up to "
        "\u20B91.25 lakh. Mutual funds are treated as non-equity: long term after 24 months.");
}

// Business is what remains: an unknown or empty term is neither short nor long and lands there, so
// exactly one predicate holds for each term listed.
TEST(CapitalGains, TermPredicatesSplitTheTaxSections) {
    struct Case {
        std::string_view term;
        bool is_short, is_long, is_business;
    };
    for (const Case& c : {Case{"ST", true, false, false}, Case{"GS_ST", true, false, false},
                          Case{"LT", false, true, false}, Case{"MF_LT", false, true, false},
                          Case{"BUS", false, false, true}, Case{"T", false, false, true},
                          Case{"", false, false, true}}) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(term_is_short(c.term), c.is_short);
        EXPECT_EQ(term_is_long(c.term), c.is_long);
        EXPECT_EQ(term_is_business(c.term), c.is_business);
    }
}

}  // namespace
}  // namespace qm
