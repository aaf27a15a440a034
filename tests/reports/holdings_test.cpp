/*
 * Checks the holdings rows, the holdings page built from them and the query for issues against
 * small books filled by hand, with the expected texts written out. The fixture gives each test a
 * book of its own: a test adds lots, then sales that name a lot by the id its insertion returned,
 * and only then reads the book as on a date. held_on gives the bare rows and page the finished
 * table; both turn an error into a failed check and go on with an empty result. Costs are stored
 * in paise, so 100000 shows as 1,000.00.
 */
#include "reports/holdings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reports/report_builder.h"
#include "reports/report_fixtures.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

class Holdings : public ::testing::Test {
  protected:
    // ADD_FAILURE is used because the fatal ASSERT macros of GoogleTest return without a value and
    // do not compile in a function that returns one.
    std::vector<HoldingRow> held_on(Date date) {
        auto rows = holdings_as_on(books_.book(), date);
        if (!rows) ADD_FAILURE() << rows.error();
        return rows.value_or(std::vector<HoldingRow>{});
    }
    ReportTable page(bool details, Date to = make_date(2025, 3, 31)) {
        auto table = build_report_table(books_.book(), Page::Holdings, make_date(2024, 4, 1), to,
                                        std::nullopt, "", details);
        if (!table) ADD_FAILURE() << table.error();
        return table.value_or(ReportTable{});
    }
    test::ReportBook books_;
};

TEST_F(Holdings, OpenLotsAreWhatIsLeftOnTheDatePerInstrumentAndBroker) {
    // Read by symbol, so the renamed lot comes first; the row still takes
    // the symbol of its latest acquisition.
    books_.add_lot({"INE100A01011", "OLDNAME", "2023-05-01", 10, 100000, "CN", "ZERODHA AB1"});
    // Same ISIN and broker as the lot above, so both share a row: 10 + 5 = 15 shares costing
    // 100000 + 60000 = 160000. This lot is the later one, which makes NEWNAME the symbol of the
    // row.
    books_.add_lot({"INE100A01011", "NEWNAME", "2024-01-01", 5, 60000, "CN", "ZERODHA AB1"});
    books_.add_lot({"INE100A01011", "NEWNAME", "2023-08-01", 3, 30000, "CN", "FYERS X1"});
    books_.add_lot({"INE100A01011", "NEWNAME", "2022-01-01", 2, 15000, "OPENING", ""});
    const int64_t sold = books_.add_lot({"INE200A01011", "SOLD", "2023-06-01", 10, 50000});
    // The sale takes all 10 shares before 30 June, so no row is left for this lot.
    books_.add_sale({.lot_id = sold, .sale_date = "2024-06-01", .qty = 10, .cost = 50000});
    const int64_t part = books_.add_lot({"INE500A01011", "PART", "2023-06-01", 10, 100000});
    // A sale on the very date asked for already counts: 10 - 4 = 6 shares and 100000 - 40000 =
    // 60000 of cost remain.
    books_.add_sale({.lot_id = part, .sale_date = "2024-06-30", .qty = 4, .cost = 40000});
    books_.add_lot({"INE300A01011", "MERGED", "2023-01-01", 7, 7000, "MERGER", "ZERODHA AB1", "",
                    "2024-12-01"});
    // Without an ISIN the symbol joins the lots: 1 + 2 = 3 shares for 3000. The later lot goes in
    // first, to test the order of the entries.
    books_.add_lot({"", "NOISIN", "2023-07-01", 1, 1000});
    books_.add_lot({"", "NOISIN", "2023-02-01", 2, 2000});
    // Fund units are held in thousandths, so 12345 with a scale of 1000 means 12.345 units.
    books_.add_lot({"INF400A01011", "FUND", "2023-09-01", 12345, 123450, "MF"});

    const std::vector<HoldingRow> rows = held_on(make_date(2024, 6, 30));
    std::vector<std::string> shown;
    for (const HoldingRow& r : rows) {
        shown.push_back(fmt::format("{}|{}|{}|{}/{}|{}|{} lots", r.symbol, r.broker, r.isin, r.qty,
                                    r.qty_scale, r.cost, r.lots.size()));
    }
    EXPECT_EQ(shown, (Rows{"FUND||INF400A01011|12345/1000|123450|1 lots",
                           "NEWNAME||INE100A01011|2/1|15000|1 lots",
                           "NEWNAME|FYERS X1|INE100A01011|3/1|30000|1 lots",
                           "NEWNAME|ZERODHA AB1|INE100A01011|15/1|160000|2 lots",
                           "NOISIN|||3/1|3000|2 lots", "PART||INE500A01011|6/1|60000|1 lots"}));
    // Entries run by acquisition date whatever order they were read in.
    EXPECT_EQ(rows[4].lots.front().acquired, make_date(2023, 2, 1));
    EXPECT_EQ(rows[3].lots.front().acquired, make_date(2023, 5, 1));

    // The day before the sale the whole lot is still held.
    const std::vector<HoldingRow> before = held_on(make_date(2024, 5, 31));
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const HoldingRow& r) {
        return r.symbol == "SOLD" && r.qty == 10 && r.cost == 50000;
    }));
    // held_from decides, not the acquisition date.
    const std::vector<HoldingRow> later = held_on(make_date(2024, 12, 1));
    EXPECT_TRUE(std::any_of(later.begin(), later.end(),
                            [](const HoldingRow& r) { return r.symbol == "MERGED"; }));
    EXPECT_TRUE(held_on(make_date(2020, 1, 1)).empty());
}

TEST_F(Holdings, PageShowsLotsByBrokerOrMergedAcrossBrokers) {
    books_.add_lot({"INE100A01011", "ACME", "2023-05-01", 10, 100000, "CN", "ZERODHA AB1"});
    books_.add_lot({"INE100A01011", "ACME", "2023-06-01", 3, 33333, "CN", "ZERODHA AB1"});
    books_.add_lot({"INE100A01011", "ACME", "2023-07-01", 2, 20000, "CN", "ZERODHA AB1"});
    books_.add_lot({"INE100A01011", "ACME", "2022-01-01", 1, 9000, "OPENING", ""});
    books_.add_lot({"INF400A01011", "FUND", "2023-09-01", 12345, 123450, "MF", "ZERODHA AB1"});

    ReportTable details = page(true);
    // A row with one lot shows its date; a row with several shows their number and lists them
    // below. The fund averages 1000 * 123450 / 12345 = 10000 paise a unit, or 100.00.
    EXPECT_EQ(test::row_texts(details),
              (Rows{"ACME | Opening (any) | INE100A01011 | 01-01-2022 | 1 | 90.00 | 90.00",
                    "ACME | ZERODHA AB1 | INE100A01011 | 3 lots | 15 | 1,533.33 | 102.22",
                    " |  |  | 01-05-2023 | 10 | 1,000.00 | 100.00",
                    " |  |  | 01-06-2023 | 3 | 333.33 | 111.11",
                    " |  |  | 01-07-2023 | 2 | 200.00 | 100.00",
                    "FUND | ZERODHA AB1 | INF400A01011 | 01-09-2023 | 12.345 | 1,234.50 | 100.00",
                    "Total |  |  |  |  | 2,857.83 | "}));
    EXPECT_EQ(details.rows[0].style, RowStyle::Heading);
    EXPECT_EQ(details.rows[2].style, RowStyle::Normal);
    EXPECT_EQ(details.rows.back().style, RowStyle::Total);

    ReportTable merged = page(false);
    // The average is cut, not rounded: 162333 / 16 is 10145.8 paise and shows as 101.45.
    EXPECT_EQ(test::row_texts(merged),
              (Rows{"ACME | Opening (any), ZERODHA AB1 | INE100A01011 | 4 lots | 16 | 1,623.33 | "
                    "101.45",
                    "FUND | ZERODHA AB1 | INF400A01011 | 01-09-2023 | 12.345 | 1,234.50 | 100.00",
                    "Total |  |  |  |  | 2,857.83 | "}));
    // The opening lot has no broker, so only one broker is counted although the row names two
    // labels.
    EXPECT_EQ(test::figure_texts(merged),
              (Rows{"Holdings=2", "Brokers=1", "Total cost=\u20B9 2,857.83"}));
    EXPECT_EQ(merged.note,
              "Open FIFO lots as at 31 Mar 2025. Cost includes buy-side charges for investors.");
}

TEST_F(Holdings, NoHoldingsGiveTheTotalRowFiguresAndNote) {
    ReportTable table = page(false, make_date(2024, 3, 31));
    EXPECT_EQ(test::row_texts(table), (Rows{"Total |  |  |  |  | 0.00 | "}));
    EXPECT_EQ(test::figure_texts(table),
              (Rows{"Holdings=0", "Brokers=0", "Total cost=\u20B9 0.00"}));
    for (const ReportFigure& figure : table.figures) EXPECT_FALSE(figure.signed_amount);
    EXPECT_EQ(table.note,
              "Open FIFO lots as at 31 Mar 2024. Cost includes buy-side charges for investors.");
}

TEST(IssueQueries, UndatedIssuesBelongToEveryPeriodAndWarningsComeFirst) {
    test::ReportBook books;
    books.add_issue("2024-04-02", "INFO", "info dated");
    books.add_issue("2024-04-01", "WARN", "warn on the first day");
    books.add_issue(std::nullopt, "WARN", "warn undated");
    books.add_issue("", "WARN", "warn empty date");
    books.add_issue("2024-03-31", "WARN", "a day before");
    books.add_issue("2025-04-01", "WARN", "a day after");
    // As text this month 13 lies between the two bounds, so the issue is kept, but it has no date
    // to show.
    books.add_issue("2024-13-01", "INFO", "unreadable date");

    auto issues = issues_between(books.book(), make_date(2024, 4, 1), make_date(2025, 3, 31));
    ASSERT_TRUE(issues) << issues.error();
    std::vector<std::string> shown;
    for (const IssueRow& issue : *issues) {
        shown.push_back(fmt::format("{} {} {}", issue.severity,
                                    issue.date ? iso_date(*issue.date) : "-", issue.message));
    }
    EXPECT_EQ(shown, (Rows{"WARN - warn undated", "WARN - warn empty date",
                           "WARN 2024-04-01 warn on the first day", "INFO 2024-04-02 info dated",
                           "INFO - unreadable date"}));
}

// Lot costs are summed wide: two lots of 5e18 paise fail with a clear text
// instead of showing a cost that wrapped around.
TEST_F(Holdings, ACostBeyondTheRangeFails) {
    // Each cost fits in 64 bits, which end near 9.22e18; only their sum of 1e19 does not, so the
    // error has to come from the adding up.
    books_.add_lot({"INE100A01011", "HUGE", "2023-05-01", 1, 5000000000000000000});
    books_.add_lot({"INE100A01011", "HUGE", "2023-06-01", 1, 5000000000000000000});
    auto rows = holdings_as_on(books_.book(), make_date(2024, 6, 30));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "HUGE: the holdings are out of range");
}

}  // namespace
}  // namespace qm
